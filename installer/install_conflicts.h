// Function clashes an installation would bring: the functions of an
// archive's user libraries that an installed library of another name
// declares already.
#pragma once

#include <string>
#include <vector>

#include "common/program.h"

namespace kestrel {

struct InstallConflict {
  std::string function;         // as the archive's library spells it
  std::string library;          // the archive's library that declares it
  std::vector<size_t> entries;  // the installed libraries that declare it, in catalogue order
};

// For the libraries of program.installPlan, read from the archive as the
// installation would take them, against the catalogue as it stands (hidden
// functions included on both sides). A library the archive replaces (one of
// the same name, compared as Windows compares file names) is left out. In the
// order the archive declares the functions, one for each archive library
// that declares it; an entry that cannot be read adds nothing.
std::vector<InstallConflict> FindInstallConflicts(Program& program, const std::string& archive);

// "Function Foo of NewLib is already declared by Old (Enabled)".
std::string InstallConflictText(const Program& program, const InstallConflict& conflict);

}  // namespace kestrel
