#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/installation.h"
#include "platform/files/files.h"
#include "platform/interaction.h"
#include "platform/result.h"

namespace kestrel {

// name without the characters below "9" (codes 0x01 to 0x38).
std::string ReduceLibraryName(const std::string& name);

// Every file of library name in the order of the confirmation: library
// copies (those in sub-folders of the main folder that the catalogue lists,
// otherCopies, after the main copy), subsystem copies, residents, examples
// (then their folder), help files. A folder that cannot be looked into is an
// error: a list without its files would be confirmed as complete.
// found, when given, is told how many files were found so far.
Result<std::vector<std::string>> CollectLibraryFiles(FileSystem& fs, const Installation& installation,
                                                     const std::string& name,
                                                     const std::vector<std::string>& otherCopies = {},
                                                     const std::function<void(size_t)>& found = {});

// The confirmation text for the collected paths, then the warnings (the
// libraries the uninstall leaves without a library they use), if any.
std::string UninstallConfirmation(const std::vector<std::string>& paths,
                                  const std::vector<std::string>& warnings = {});

enum class UninstallOutcome { NothingFound, Declined, Deleted, PartlyDeleted, Failed, Interrupted };

// Collects, asks and deletes what the user confirmed. The deletion holds
// the installation's lock, checks first that what was confirmed is still
// what is there (asking again when not), and is journalled: once begun it is
// completed, even after a crash. A stop asked for before it begins deletes
// nothing. How far it has come goes to ui.progress as files deleted of all
// (none while the deletion is prepared, when a stop still undoes it), after
// the files found so far while they are looked for (of a total of 0); what
// it is doing goes to ui.working.
// Deleted and PartlyDeleted mean the library set changed: the caller reads
// the catalogue again.
UninstallOutcome UninstallLibrary(FileSystem& fs, const Installation& installation, Interaction& ui,
                                  const std::string& name, const std::vector<std::string>& warnings = {},
                                  const std::vector<std::string>& otherCopies = {});

}  // namespace kestrel
