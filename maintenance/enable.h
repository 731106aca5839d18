#pragma once

#include <string>

#include "common/installation.h"
#include "platform/files.h"
#include "platform/interaction.h"

namespace kestrel {

enum class SwitchOutcome { Switched, NothingSwitched, Changed };

// Rewrites the state tag of every copy and resident file of library name:
// "KCAB" to "ERUP" when enable is not 0, "ERUP" to "KCAB" when it is 0;
// Switched when at least one file was rewritten (the library set changed). Holds the installation's
// lock meanwhile, and reaches every file from the installation folder down
// without following a link: a linked file is not switched. With shownStatus
// (the status the user saw), nothing is done and Changed comes back when the
// library's main copy no longer has that status.
SwitchOutcome SwitchLibrary(FileSystem& fs, const Installation& installation, Interaction& ui, const std::string& name,
                            int enable, const std::string& shownStatus = {});

}  // namespace kestrel
