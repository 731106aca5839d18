// Function clashes an installation would bring: the functions of an
// archive's user libraries that an installed library of another name
// declares already.
#pragma once

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "installer/install_plan.h"
#include "platform/interaction.h"

namespace kestrel {

struct InstallConflict {
  std::string function;         // as the archive's library spells it
  std::string library;          // the archive's library that declares it
  std::vector<size_t> entries;  // the installed libraries that declare it, in catalogue order
};

// For the libraries of the plan, read from the archive as the
// installation would take them, against the catalogue as it stands (hidden
// functions included on both sides). A library the archive replaces (one of
// the same name, compared as Windows compares file names) is left out. In the
// order the archive declares the functions, one for each archive library
// that declares it; an entry that cannot be read adds nothing. progress is
// told how far the reading has come.
std::vector<InstallConflict> FindInstallConflicts(FileSystem& fs, const Catalogue& catalogue, const InstallPlan& plan,
                                                 const std::string& archive, const CountProgress& progress = {});

// "Function Foo of NewLib is already declared by Old (Enabled)".
std::string InstallConflictText(const Catalogue& catalogue, const InstallConflict& conflict);

}  // namespace kestrel
