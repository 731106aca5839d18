#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

// A piece of a text store, by position.
struct TextRange {
  uint32_t offset = 0;
  uint32_t size = 0;
};

inline std::string_view TextOf(const std::string& store, TextRange range) {
  return std::string_view(store).substr(range.offset, range.size);
}

// One public function of a library. Its texts lie one after another in a
// text store (a library may hold a million tiny records: one string each
// would cost many times their bytes); the function refers to its library
// by number instead of carrying its path.
struct LibraryFunction {
  uint32_t library = 0;  // the catalogue entry it belongs to
  TextRange name;
  TextRange parameters;
  TextRange description;
};

// What reading one user library file yields.
struct LibraryInfo {
  std::string status;     // "Enabled" or "Disabled"
  std::string usedDlls;   // joined by ", "
  std::string helpFile;
  std::string pbVersion;  // empty until the LIB count was reached, then a label
  std::string usedLibs;   // joined by ", "
  std::vector<LibraryFunction> functions;
  std::string functionTexts;  // the store of the functions' texts

  std::string_view name(const LibraryFunction& f) const { return TextOf(functionTexts, f.name); }
  std::string_view parameters(const LibraryFunction& f) const { return TextOf(functionTexts, f.parameters); }
  std::string_view description(const LibraryFunction& f) const { return TextOf(functionTexts, f.description); }
};

// One installed library in the catalogue.
struct LibraryEntry {
  std::string path;
  std::string usedLibs;
  std::string usedDlls;
  std::string helpFile;
  std::string pbVersion;
  std::string status;
  std::string subsystems;
};

// The file name of a path: the part after its last backslash.
inline std::string FileNamePart(const std::string& path) {
  const auto cut = path.rfind('\\');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace kestrel
