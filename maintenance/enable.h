#pragma once

#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

enum class SwitchOutcome {
  Switched,        // every file found in the other state was rewritten
  PartlySwitched,  // so, but a file could not be opened and keeps its state
  NothingSwitched,
  AlreadyInState,  // every file of the library is in the wished state already
  Changed,         // the library's state is no longer the one shown
  Failed,          // nothing was switched: the disk failed or the change could not be made
};

// The library's copies in sub-folders of the main library folder, which the
// catalogue lists with the others (their paths from the catalogue).
std::vector<std::string> SubfolderCopies(const Catalogue& catalogue, const Installation& installation,
                                         const std::string& name);

// Rewrites the state tag of every copy and resident file of library name to
// the one of status wanted: "KCAB" to "ERUP" to enable, "ERUP" to "KCAB" to disable;
// Switched when at least one file was rewritten (the library set changed).
// All the rewrites are one change, journalled under the installation's lock:
// every file is switched or none, also across a crash. Every file is reached
// from the installation folder down without following a link: a linked file
// is not switched. otherCopies are copies in sub-folders of the main folder,
// switched with the main copy. With shown (the status the user saw),
// nothing is done and Changed comes back when the library's main copy no
// longer has that status.
SwitchOutcome SwitchLibrary(FileSystem& fs, const Installation& installation, Interaction& ui, const std::string& name,
                            LibraryStatus wanted, std::optional<LibraryStatus> shown = {},
                            const std::vector<std::string>& otherCopies = {});

// The question before switching library name when the switch has warnings
// (the libraries a disable leaves without one they use, the clashes an
// enable brings): the warnings, one a line, then "Continue ?".
std::string SwitchQuestion(const std::vector<std::string>& warnings);

}  // namespace kestrel
