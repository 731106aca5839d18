// The installation scheme: which entries of an archive are installed, and
// into which folder below the compiler folder each one goes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestrel {

// One entry of the archive to install and where it goes.
struct InstallItem {
  std::string ArchiveName;  // the entry's normalised name in the archive
  std::string FileName;     // the file it becomes, as Windows stores the name
  int32_t Kind = 0;         // an InstallKind
  std::string Destination;  // the folder below the compiler folder, "\" at the end
};

// The items in the order of the archive's directory.
struct InstallPlan {
  std::vector<InstallItem> items;
};

// The values of InstallItem::Kind.
enum class InstallKind : int32_t {
  Library = 0,
  Resident = 1,
  Help = 2,
  Example = 3,
};

// The scheme of the archive; nothing when it holds no user library (also
// when it is no ZIP archive).
std::optional<InstallPlan> AnalyseArchive(FileSystem& fs, const std::string& archive);

// The destination of a user library stored under name (its whole path in the
// archive); empty when the folder it names would lead outside the compiler
// folder.
std::string LibraryDestination(const std::string& name);

// The line the scheme shows for an item: "FileName -> Destination".
std::string InstallPlanRow(const InstallItem& item);

}  // namespace kestrel
