/*
 * Forms the version text and builds folder paths by plain concatenation, so compilerHome must be
 * set beforehand and end in a backslash.
 */
#include "app/program.h"

namespace kestrel {

namespace {
constexpr int kBuildNumber = 39;
}

std::string FormProgramVersion() { return "1.16." + std::to_string(kBuildNumber); }

void BuildFolderTable(Program& program) {
  const std::string& home = program.compilerHome;
  program.libraryFolders = {{
      {home + "PureLibraries\\UserLibraries\\", ""},
      {home + "SubSystems\\UserLibThreadSafe\\PureLibraries\\", "[TS]"},
      {home + "SubSystems\\UserLibUnicode\\PureLibraries\\", "[UC]"},
      {home + "SubSystems\\UserLibUnicodeThreadSafe\\PureLibraries\\", "[TS+UC]"},
  }};
  // Entries 0 to 3 repeat the library rows in order; another row would shift the fixed indexes
  // below.
  for (size_t row = 0; row < 4; ++row) program.compilerFolders[row] = program.libraryFolders[row].path;
  program.compilerFolders[4] = home + "Residents\\";
  program.compilerFolders[5] = home + "Examples\\";
  program.compilerFolders[6] = home + "Help";
}

}  // namespace kestrel
