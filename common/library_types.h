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

// One public function of a library. Its texts lie one after another in the
// text store of its library's functions (a library may hold a million tiny
// records: one string each would cost many times their bytes).
struct LibraryFunction {
  TextRange name;
  TextRange parameters;
  TextRange description;
};

// The functions of one library, in file order, with the store of their texts.
struct FunctionTable {
  std::vector<LibraryFunction> functions;
  std::string texts;

  std::string_view name(const LibraryFunction& f) const { return TextOf(texts, f.name); }
  std::string_view parameters(const LibraryFunction& f) const { return TextOf(texts, f.parameters); }
  std::string_view description(const LibraryFunction& f) const { return TextOf(texts, f.description); }
};

// What reading one user library file yields.
struct LibraryInfo {
  std::string status;     // "Enabled" or "Disabled"
  std::string usedDlls;   // joined by ", "
  std::string helpFile;
  std::string pbVersion;  // empty until the LIB count was reached, then a label
  std::string usedLibs;   // joined by ", "
  FunctionTable table;    // its functions, unless they went into another table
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
