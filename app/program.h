// Start-up helpers of the program-wide state.
#pragma once

#include <string>

#include "common/program.h"

namespace kestrel {

// "1.16." followed by the build number.
std::string FormProgramVersion();

// Fills the library folder table and CompilerFolders from compilerHome.
void BuildFolderTable(Program& program);

}  // namespace kestrel
