/*
 * Turns the installation's record into lookup tables once, then answers from them which library a
 * file belongs to. Read fills all three tables in one pass over the recorded libraries, keyed by
 * case-folded names and by folded paths cut to start below the installation folder. goesWith cuts
 * and folds its argument the same way before the lookup, and filesOf sends its own list through
 * goesWith. Tables left empty make goesWith repeat the pattern's answer and filesOf return
 * nothing.
 */
#include "maintenance/recorded_owners.h"

#include <algorithm>

#include "platform/files/windows_path.h"
#include "platform/text.h"
#include "record/record_reading.h"
#include "record/recording.h"

namespace kestrel {

namespace {

std::string Below(const std::string& home, const std::string& path) {
  return path.compare(0, home.size(), home) == 0 ? path.substr(home.size()) : std::string();
}

}  // namespace

Result<RecordedOwners> RecordedOwners::Read(FileSystem& fs, const Installation& installation) {
  RecordedOwners owners(installation.home());
  if (!RecordsKept() || installation.empty()) return owners;
  auto record = Record::OpenForReading(fs, installation.home());
  if (!record) return record.error();
  if (!*record) return owners;
  auto changes = (*record)->changes(true);
  if (!changes) return changes.error();

  const std::string& home = installation.home();
  const std::string mainFolder = FoldCase(Below(home, installation.userLibraries()));
  std::vector<std::string> subsystemFolders;
  for (size_t row = 1; row < 4; ++row) {
    subsystemFolders.push_back(FoldCase(Below(home, installation.libraryFolders()[row].path)));
    subsystemFolders.push_back(FoldCase(Below(home, installation.subsystemUserLibraries(row))));
  }
  // name must arrive folded. The main folder is matched by prefix, so copies in its sub-folders
  // count too, while a subsystem folder has to match exactly.
  const auto isCopyOf = [&](const std::string& folded, const std::string& name) {
    if (FileNamePart(folded) != name) return false;
    const std::string folder = FolderPart(folded);
    return folder.rfind(mainFolder, 0) == 0 ||
           std::find(subsystemFolders.begin(), subsystemFolders.end(), folder) != subsystemFolders.end();
  };
  for (const auto& [name, library] : RecordedLibraries(*changes)) {
    std::vector<std::string>& files = owners.files_[name];
    for (const OwnedFile& file : library.files) {
      const std::string folded = FoldCase(file.path);
      owners.owners_[folded].push_back(name);
      files.push_back(file.path);
      if (isCopyOf(folded, name)) owners.installed_.insert(name);
    }
  }
  return owners;
}

bool RecordedOwners::goesWith(const std::string& path, const std::string& name, bool found) const {
  const auto at = owners_.find(FoldCase(Below(home_, path)));
  if (at == owners_.end()) return found;
  const std::string me = FoldCase(name);
  const std::vector<std::string>& owners = at->second;
  if (std::find(owners.begin(), owners.end(), me) == owners.end()) return false;
  const std::string file = FoldCase(FileNamePart(path));
  bool shared = false;
  for (const std::string& other : owners) {
    if (other == me || !installed_.contains(other)) continue;
    shared = true;
    if (other.size() > me.size() && file.rfind(other, 0) == 0) return false;
  }
  // Say Foo and Bar both own Data.res: while Bar is installed the pattern's answer decides; once
  // it is gone, Foo gets the file even if no pattern found it.
  return found || !shared;
}

std::vector<std::string> RecordedOwners::filesOf(const std::string& name) const {
  std::vector<std::string> paths;
  const auto at = files_.find(FoldCase(name));
  if (at == files_.end()) return paths;
  for (const std::string& file : at->second) {
    const std::string path = home_ + file;
    // Passing false means no pattern vouches for the file, so one shared with a library still
    // installed is left out.
    if (goesWith(path, name, false)) paths.push_back(path);
  }
  return paths;
}

}  // namespace kestrel
