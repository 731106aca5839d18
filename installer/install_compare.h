// What installing an archive changes in the installation: which files are
// new, which replace others and which are there already, and for each
// library that replaces an installed one, how the two differ.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "installer/install_plan.h"
#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

enum class ItemAction {
  New,      // nothing of that name is there
  Replace,  // a different file is there
  Same,     // the same bytes are there
};

// "new", "replace", "same".
const char* ItemActionName(ItemAction action);

// A library of the archive that replaces an installed one of its name.
struct LibraryUpdate {
  std::string name;
  std::string installedName;     // its spelling may differ
  std::string installedVersion;  // the PB version labels, as the list shows them
  std::string newVersion;
  std::vector<std::string> added;    // its public functions the installed one lacks
  std::vector<std::string> removed;  // the installed one's that it lacks
};

struct InstallComparison {
  std::vector<ItemAction> actions;  // one per item of the plan
  std::vector<LibraryUpdate> updates;
};

// Compares the plan's items with what is at their destinations. A library
// item is compared with the library at its destination, or else with the
// first installed library of its name. An entry that cannot be read counts
// as different; an installed library that cannot be opened is reported
// through ui. progress is told how far the comparison has come.
InstallComparison CompareWithInstalled(FileSystem& fs, Interaction& ui, const Installation& installation,
                                       const Catalogue& catalogue, const InstallPlan& plan,
                                       const std::string& archive, const CountProgress& progress = {});

// "NAME replaces the installed INSTALLED: PB version "A" -> "B", N
// functions added, M removed".
std::string LibraryUpdateText(const LibraryUpdate& update);

}  // namespace kestrel
