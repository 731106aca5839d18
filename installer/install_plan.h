// The installation scheme: which entries of an archive are installed, and
// into which folder below the compiler folder each one goes.
#pragma once

#include <string>

#include "common/program.h"

namespace kestrel {

// The values of InstallItem::Kind.
enum class InstallKind : int32_t {
  Library = 0,
  Resident = 1,
  Help = 2,
  Example = 3,
};

// Analyses the archive into program.installPlan. 1 when it holds a user
// library, 0 otherwise (also when it is no ZIP archive).
int BuildInstallPlan(Program& program, const std::string& archive);

// The destination of a user library stored under name (its whole path in the
// archive); empty when the folder it names would lead outside the compiler
// folder.
std::string LibraryDestination(const std::string& name);

// The line the scheme shows for an item: "FileName -> Destination".
std::string InstallPlanRow(const InstallItem& item);

}  // namespace kestrel
