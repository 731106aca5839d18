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

enum class UninstallOutcome { NothingFound, Declined, Deleted, PartlyDeleted, Failed, Interrupted };

// Collects, asks, deletes what the user confirmed and refreshes. The
// deletion holds the installation's lock, checks first that what was
// confirmed is still what is there (asking again when not), and is journalled:
// once begun it is completed, even after a crash. A stop asked for before
// it begins deletes nothing.
UninstallOutcome UninstallFiles(Program& program, const std::string& name);
void UninstallLibrary(Program& program, const std::string& name);

}  // namespace kestrel
