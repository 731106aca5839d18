#include "maintenance/enable.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "catalogue/catalogue.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "maintenance/recorded_owners.h"
#include "record/recording.h"
#include "platform/files/windows_path.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr uint32_t kEnabledTag = 0x50555245;   // "ERUP"
constexpr uint32_t kDisabledTag = 0x4241434B;  // "KCAB"

uint32_t FromBytes(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

std::optional<LibraryStatus> StatusOfTag(uint32_t tag) {
  if (tag == kEnabledTag) return LibraryStatus::Enabled;
  if (tag == kDisabledTag) return LibraryStatus::Disabled;
  return std::nullopt;
}

// Bytes a shorter file does not have read as 0, so it never matches a tag.
Result<uint32_t> ReadTag(File& file) {
  unsigned char head[4] = {0, 0, 0, 0};
  if (const auto read = ReadAt(file, 0, head, sizeof head); !read) return read.error();
  return FromBytes(head);
}

// An existing file below the installation folder, reached without following
// a link. Nothing and no reason when nothing (or a folder) is there; lookup
// is set when the folder could not be looked into at all, which is no
// answer to whether the file is there.
struct Opened {
  std::unique_ptr<File> file;
  Error why;
  bool lookup = false;
};

Opened OpenBelow(Folder& home, const std::string& homePath, const std::string& path, bool write) {
  if (path.size() <= homePath.size() || path.compare(0, homePath.size(), homePath) != 0)
    return {nullptr, Error::Because("the path leads out of the installation folder")};
  const std::string relative = path.substr(homePath.size());
  auto parent = OpenFolderBelow(home, FolderPart(relative));
  if (!parent) {
    if (parent.error().code == ENOENT) return {};
    // A link or a file on the way leads nowhere the library could be.
    if (parent.error().code == 0) return {};
    return {nullptr, parent.error(), true};
  }
  const auto name = (*parent)->findName(FileNamePart(relative));
  if (!name) return {nullptr, name.error(), true};
  if (!*name) return {};
  const auto attributes = (*parent)->attributes(**name);
  if (!attributes) return {nullptr, attributes.error(), true};
  if (!*attributes || (**attributes & AttrDirectory)) return {};
  // Switching a linked file would change a file outside the installation.
  if (**attributes & AttrReparsePoint) return {nullptr, Error::Because(path + " is a symbolic link")};
  auto file = write ? (*parent)->openReadWrite(**name) : (*parent)->openRead(**name);
  if (!file) return {nullptr, file.error()};
  return {std::move(*file), {}};
}

const char* StatusWord(LibraryStatus status) { return status == LibraryStatus::Enabled ? "enabled" : "disabled"; }

// The library's copies, then its residents; a copy in a sub-folder of the
// main folder counts with its main copy. A resident the record gives
// another library is not this one's; one the record gives this library is,
// whatever its name.
Status FilesToSwitch(Folder& home, const Installation& installation, const RecordedOwners& owners,
                     const std::string& name, const std::vector<std::string>& otherCopies,
                     std::vector<std::string>& paths, std::vector<bool>& resident) {
  for (const LibraryFolder& folder : installation.libraryFolders()) {
    paths.push_back(folder.path + name);
    if (&folder == &installation.libraryFolders().front()) paths.insert(paths.end(), otherCopies.begin(), otherCopies.end());
  }
  for (size_t row = 1; row < 4; ++row) paths.push_back(installation.subsystemUserLibraries(row) + name);
  resident.assign(paths.size(), false);
  std::vector<std::string> residents;
  if (Status listed = ScanBelow(home, installation.home(), installation.residents(), name + "*.res", residents); !listed)
    return listed;
  std::set<std::string> seen;
  for (const std::string& path : residents) {
    seen.insert(FoldCase(path));
    if (owners.goesWith(path, name, true)) paths.push_back(path);
  }
  const std::string& folder = installation.residents();
  for (const std::string& path : owners.filesOf(name))
    if (path.size() > folder.size() && NamesEqualNoCase(std::string_view(path).substr(0, folder.size()), folder) &&
        seen.insert(FoldCase(path)).second)
      paths.push_back(path);
  resident.resize(paths.size(), true);
  return {};
}

// What each file of a library holds, looked at before anything is said: a
// library wholly in the wished state is said to be so once, not as a bad
// header per file. The files to switch go into the change.
struct Survey {
  struct Said {
    std::string text;
    std::string reason;
    bool inState = false;
  };
  std::vector<Said> said;
  std::vector<std::string> switching;
  std::vector<const char*> switchingKind;
  bool unopened = false;

  // An error when a folder could not be looked into, or the change refused.
  Status take(Folder& home, const std::string& homePath, const std::vector<std::string>& paths,
              const std::vector<bool>& resident, uint32_t expected, uint32_t replacement, FileChange& change) {
    for (size_t i = 0; i < paths.size(); ++i) {
      const std::string& path = paths[i];
      const char* kind = resident[i] ? "resident" : "library";
      Opened opened = OpenBelow(home, homePath, path, true);
      if (opened.lookup) return opened.why;
      if (!opened.file) {
        if (!opened.why.reason.empty()) unopenedFile(kind, path, opened.why);
        continue;
      }
      const auto tag = ReadTag(*opened.file);
      if (!tag) {
        unopenedFile(kind, path, tag.error());
        continue;
      }
      if (*tag != expected) {
        said.push_back({std::string("Bad header for ") + kind + " '" + path + "'!", {}, *tag == replacement});
        continue;
      }
      if (Status noted = change.switchTag(path.substr(homePath.size()), expected, replacement); !noted) return noted;
      switching.push_back(path);
      switchingKind.push_back(kind);
    }
    return {};
  }

  // Every file found is in the wished state already.
  bool inState() const {
    return switching.empty() && !unopened && !said.empty() &&
           std::all_of(said.begin(), said.end(), [](const Said& s) { return s.inState; });
  }

 private:
  void unopenedFile(const char* kind, const std::string& path, const Error& why) {
    said.push_back({std::string("Could not open ") + kind + " '" + path + "'!", why.reason});
    unopened = true;
  }
};

}  // namespace

std::vector<std::string> SubfolderCopies(const Catalogue& catalogue, const Installation& installation,
                                         const std::string& name) {
  std::vector<std::string> copies;
  const std::string direct = installation.userLibraries() + name;
  for (const LibraryEntry& entry : catalogue.entries)
    if (FileNamePart(entry.path) == name && entry.path != direct) copies.push_back(entry.path);
  return copies;
}

SwitchOutcome SwitchLibrary(FileSystem& fs, const Installation& installation, Interaction& ui, const std::string& name,
                            LibraryStatus wanted, std::optional<LibraryStatus> shown,
                            const std::vector<std::string>& otherCopies) {
  const bool enable = wanted == LibraryStatus::Enabled;
  const uint32_t expected = enable ? kDisabledTag : kEnabledTag;
  const uint32_t replacement = enable ? kEnabledTag : kDisabledTag;
  const std::string& home = installation.home();
  const auto nothing = [&ui](const Error& why) {
    ui.message("Error", "Nothing was switched.", MessageIcon::Error, why.reason);
    return SwitchOutcome::Failed;
  };

  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) return nothing(lock.error());
  Folder& homeFolder = (*lock)->home();
  fs.forgetCachedLookups();

  // The window decided from what it showed before the lock was had.
  if (shown) {
    Opened main = OpenBelow(homeFolder, home, installation.userLibraries() + name, false);
    if (main.lookup) return nothing(main.why);
    const auto tag = main.file ? ReadTag(*main.file) : Result<uint32_t>(0u);
    if (!tag || StatusOfTag(*tag) != shown) return SwitchOutcome::Changed;
  }

  auto owners = RecordedOwners::Read(fs, installation);
  if (!owners) return nothing(owners.error());
  std::vector<std::string> paths;
  std::vector<bool> resident;
  if (Status found = FilesToSwitch(homeFolder, installation, *owners, name, otherCopies, paths, resident); !found)
    return nothing(found.error());

  auto change = FileChange::Begin(**lock, ChangeKind::Switch);
  if (!change) return nothing(change.error());
  const RecordedAction action = enable ? RecordedAction::Enable : RecordedAction::Disable;
  if (Status recorded = RecordChange(**lock, **change, {action, {name}, {}, {}, {}}); !recorded)
    return nothing(recorded.error());
  Survey survey;
  if (Status looked = survey.take(homeFolder, home, paths, resident, expected, replacement, **change); !looked)
    return nothing(looked.error());

  if (survey.inState()) {
    ui.message("Information", name + " is already " + StatusWord(wanted) + ".", MessageIcon::Information);
    return SwitchOutcome::AlreadyInState;
  }
  for (const Survey::Said& s : survey.said) ui.message("Error", s.text, MessageIcon::Error, s.reason);
  if (survey.switching.empty()) return SwitchOutcome::NothingSwitched;

  const Status done = (*change)->commit([&](size_t j, const Error& why) {
    if (j < survey.switching.size())
      ui.message("Error", std::string("Could not write ") + survey.switchingKind[j] + " '" + survey.switching[j] + "'!",
                 MessageIcon::Error, why.reason);
  });
  if (!done) {
    if ((*change)->pending()) {
      ui.message("Error", "The switch of " + name + " could not be settled now; the next start settles it.",
                 MessageIcon::Error, (*change)->problems().empty() ? done.error().reason : (*change)->problems().front());
      return SwitchOutcome::Failed;
    }
    return nothing(done.error());
  }
  return survey.unopened ? SwitchOutcome::PartlySwitched : SwitchOutcome::Switched;
}

std::string SwitchQuestion(const std::vector<std::string>& warnings) {
  std::string text;
  for (const std::string& warning : warnings) text += warning + "\n";
  return text + "Continue ?\n";
}

}  // namespace kestrel
