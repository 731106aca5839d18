#pragma once

#include <string>
#include <vector>

namespace kestrel {

// One public function of a library.
struct LibraryFunction {
  std::string libraryPath;
  std::string name;
  std::string parameters;
  std::string description;
};

// What reading one user library file yields.
struct LibraryInfo {
  std::string status;     // "Enabled" or "Disabled"
  std::string usedDlls;   // joined by ", "
  std::string helpFile;
  std::string pbVersion;  // empty until the LIB count was reached, then a label
  std::string usedLibs;   // joined by ", "
  std::vector<LibraryFunction> functions;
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
