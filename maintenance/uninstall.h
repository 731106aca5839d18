#pragma once

#include <string>
#include <vector>

#include "common/program.h"

namespace kestrel {

// name without the characters below "9" (codes 0x01 to 0x38).
std::string ReduceLibraryName(const std::string& name);

// Collects every file of library name in the order of the confirmation:
// library copies, subsystem copies, residents, examples (then their folder),
// help files. Uses and fills the program's file list.
void CollectLibraryFiles(Program& program, const std::string& name);

// The confirmation text for the collected paths.
std::string UninstallConfirmation(const std::vector<std::string>& paths);

// Collects, asks, deletes what the user confirmed and refreshes.
void UninstallLibrary(Program& program, const std::string& name);

}  // namespace kestrel
