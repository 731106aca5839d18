#pragma once

#include <string>

#include "common/program.h"

namespace kestrel {

enum class SwitchOutcome { Switched, NothingSwitched, Changed };

// Rewrites the state tag of every copy and resident file of library name:
// "KCAB" to "ERUP" when enable is not 0, "ERUP" to "KCAB" when it is 0;
// Switched when at least one file was rewritten. Holds the installation's
// lock meanwhile, and reaches every file from the installation folder down
// without following a link: a linked file is not switched. With shownStatus
// (the status the user saw), nothing is done and Changed comes back when the
// library's main copy no longer has that status.
SwitchOutcome SwitchLibrary(Program& program, const std::string& name, int enable, const std::string& shownStatus);

// The same without a status to check: 1 when at least one file was rewritten.
int SetLibraryEnabled(Program& program, const std::string& name, int enable);

}  // namespace kestrel
