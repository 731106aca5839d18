#include "maintenance/uninstall.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>

#include "catalogue/catalogue.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "maintenance/recorded_owners.h"
#include "record/recording.h"
#include "platform/interrupt.h"
#include "platform/files/windows_path.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// What Examples holds under name: its own examples folder, a link (not the
// library's, and never followed), or nothing.
enum class ExamplesEntry { None, Folder, Link };

Result<ExamplesEntry> ExamplesFolderOf(Folder& home, const Installation& installation, const std::string& name) {
  auto examples = OpenFolderBelow(home, installation.examples().substr(installation.home().size()));
  if (!examples) {
    if (examples.error().code == ENOENT || examples.error().code == 0) return ExamplesEntry::None;
    return examples.error();
  }
  const auto found = (*examples)->findName(name);
  if (!found) return found.error();
  if (!*found) return ExamplesEntry::None;
  const auto attributes = (*examples)->attributes(**found);
  if (!attributes) return attributes.error();
  if (!*attributes) return ExamplesEntry::None;
  if (**attributes & AttrReparsePoint) return ExamplesEntry::Link;
  return (**attributes & AttrDirectory) ? ExamplesEntry::Folder : ExamplesEntry::None;
}

Status CollectExamples(Folder& home, const Installation& installation, const std::string& folderName, size_t noted,
                       std::vector<std::string>& list, const std::function<void(size_t)>& found) {
  auto entry = ExamplesFolderOf(home, installation, folderName);
  if (!entry) return entry.error();
  // A link to elsewhere is not the library's: its target's files must not go.
  if (*entry != ExamplesEntry::Folder) return {};
  const std::string folder = installation.examples() + folderName + "\\";
  if (Status walked = ScanBelow(home, installation.home(), folder, "*.*", list, found); !walked) return walked;
  if (list.size() > noted) list.push_back(folder);
  return {};
}

// Whether a file is at path below the installation folder; a folder that
// cannot be looked into is an error.
Result<bool> IsFileBelow(Folder& home, const std::string& homePath, const std::string& path) {
  if (path.compare(0, homePath.size(), homePath) != 0) return false;
  const std::string relative = path.substr(homePath.size());
  auto parent = OpenFolderBelow(home, FolderPart(relative));
  if (!parent) {
    if (parent.error().code == ENOENT || parent.error().code == 0) return false;
    return parent.error();
  }
  const auto attributes = (*parent)->attributes(FileNamePart(relative));
  if (!attributes) return attributes.error();
  return *attributes && (**attributes & AttrDirectory) == 0;
}

// found is told how many files were found so far, as they are.
Result<std::vector<std::string>> CollectByName(Folder& home, const Installation& installation, const std::string& name,
                                               const std::vector<std::string>& otherCopies,
                                               const std::function<void(size_t)>& found) {
  std::vector<std::string> list;
  const std::string& homePath = installation.home();
  const auto scan = [&](const std::string& folder, const std::string& pattern) {
    return ScanBelow(home, homePath, folder, pattern, list, found);
  };
  for (size_t row = 0; row < 4; ++row) {
    if (Status s = scan(installation.libraryFolders()[row].path, name); !s) return s.error();
    if (row != 0) continue;
    // Copies in sub-folders of the main folder, which the list shows too.
    for (const std::string& copy : otherCopies) {
      if (std::find(list.begin(), list.end(), copy) != list.end()) continue;
      auto there = IsFileBelow(home, homePath, copy);
      if (!there) return there.error();
      if (*there) list.push_back(copy);
    }
  }
  for (size_t row = 1; row < 4; ++row)
    if (Status s = scan(installation.subsystemUserLibraries(row), name); !s) return s.error();
  if (Status s = scan(installation.residents(), name + "*.res"); !s) return s.error();

  const size_t noted = list.size();
  if (Status s = CollectExamples(home, installation, name, noted, list, found); !s) return s.error();
  // The shortened name is a guess for libraries whose examples folder has
  // none of the digits of their name; it is never taken when the library has
  // a folder of its own, even one skipped as a link or with nothing to list.
  auto own = ExamplesFolderOf(home, installation, name);
  if (!own) return own.error();
  if (*own == ExamplesEntry::None) {
    const std::string reduced = ReduceLibraryName(name);
    if (!reduced.empty() && reduced != name)
      if (Status s = CollectExamples(home, installation, reduced, noted, list, found); !s) return s.error();
  }
  if (Status s = scan(installation.help(), name + "*.*"); !s) return s.error();
  return list;
}

// Where a path stands in the confirmation: copies, residents, example
// files, the examples folder, help files, then anything else a recorded
// change put elsewhere.
int KindRank(const Installation& installation, const std::string& path) {
  const auto under = [&path](const std::string& folder) {
    return path.size() > folder.size() && NamesEqualNoCase(std::string_view(path).substr(0, folder.size()), folder);
  };
  if (!path.empty() && path.back() == '\\') return 3;
  if (under(installation.residents())) return 1;
  if (under(installation.examples())) return 2;
  if (under(installation.help() + "\\")) return 4;
  if (under(installation.userLibraries())) return 0;
  for (size_t row = 1; row < 4; ++row)
    if (under(installation.libraryFolders()[row].path)) return 0;
  return 5;
}

// The files the name patterns find, less those the record gives other
// libraries, with those the record gives name that the patterns miss, each
// among its kind.
Result<std::vector<std::string>> CollectBelow(FileSystem& fs, Folder& home, const Installation& installation,
                                              const std::string& name, const std::vector<std::string>& otherCopies,
                                              const std::function<void(size_t)>& found) {
  auto owners = RecordedOwners::Read(fs, installation);
  if (!owners) return owners.error();
  auto byName = CollectByName(home, installation, name, otherCopies, found);
  if (!byName) return byName.error();
  std::vector<std::string> list;
  std::vector<std::string> left;  // files another library keeps
  for (const std::string& path : *byName) {
    if (!path.empty() && path.back() == '\\') {
      // The examples folder goes only when all its files go.
      const bool keeps = std::any_of(left.begin(), left.end(),
                                     [&path](const std::string& file) { return file.rfind(path, 0) == 0; });
      if (!keeps && !list.empty() && list.back().rfind(path, 0) == 0) list.push_back(path);
      continue;
    }
    if (owners->goesWith(path, name, true))
      list.push_back(path);
    else
      left.push_back(path);
  }
  const std::vector<std::string> recorded = owners->filesOf(name);
  if (recorded.empty()) return list;
  std::set<std::string> seen;
  for (const std::string& path : *byName) seen.insert(FoldCase(path));
  std::vector<std::string> missed;
  for (const std::string& path : recorded) {
    if (!seen.insert(FoldCase(path)).second) continue;
    auto there = IsFileBelow(home, installation.home(), path);
    if (!there) return there.error();
    if (*there) missed.push_back(path);
  }
  if (missed.empty()) return list;
  std::vector<std::pair<int, std::string>> ranked;
  ranked.reserve(list.size() + missed.size());
  for (std::string& path : list) ranked.emplace_back(KindRank(installation, path), std::move(path));
  for (std::string& path : missed) ranked.emplace_back(KindRank(installation, path), std::move(path));
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  list.clear();
  for (auto& [rank, path] : ranked) list.push_back(std::move(path));
  return list;
}

UninstallOutcome NothingDeleted(Interaction& ui, const Error& why) {
  ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, why.reason);
  return UninstallOutcome::Failed;
}

// The files noted in change deleted, each failure told as the file the user
// confirmed; outside: the paths that lay outside the compiler folder.
UninstallOutcome DeleteNoted(FileChange& change, Interaction& ui, const std::string& name,
                             const std::vector<std::string>& confirmed, const std::vector<bool>& outside) {
  change.setProgress([&](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  bool failures = false;
  const Status done = change.commit([&](size_t i, const Error& why) {
    failures = true;
    const std::string& path = confirmed[i];
    const bool folder = !path.empty() && path.back() == '\\';
    ui.message("WARNING", std::string(folder ? "Could not delete directory\n" : "Could not delete file\n") + DisplayPath(path),
               MessageIcon::Warning, outside[i] ? std::string() : why.reason);
  });
  if (!done) {
    if (change.pending()) {
      ui.message("WARNING", "The uninstall of " + name + " could not be settled now; the next start settles it.",
                 MessageIcon::Warning,
                 change.problems().empty() ? done.error().reason : change.problems().front());
      return UninstallOutcome::Failed;
    }
    return NothingDeleted(ui, done.error());
  }
  // Deleting began: it is complete now, whatever stop came meanwhile.
  AbsorbInterrupt();
  return failures ? UninstallOutcome::PartlyDeleted : UninstallOutcome::Deleted;
}

}  // namespace

std::string ReduceLibraryName(const std::string& name) {
  std::string reduced;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x39) reduced += c;
  return reduced;
}

Result<std::vector<std::string>> CollectLibraryFiles(FileSystem& fs, const Installation& installation,
                                                     const std::string& name,
                                                     const std::vector<std::string>& otherCopies,
                                                     const std::function<void(size_t)>& found) {
  fs.forgetCachedLookups();
  if (installation.empty()) return std::vector<std::string>();
  auto home = fs.openFolder(installation.home());
  if (!home) return Error::Because(installation.home() + ": " + home.error().reason);
  return CollectBelow(fs, **home, installation, name, otherCopies, found);
}

std::string UninstallConfirmation(const std::vector<std::string>& paths, const std::vector<std::string>& warnings) {
  std::string text = "The following file(s) will be erased :\n";
  for (const std::string& path : paths) text += "- " + DisplayPath(path) + "\n";
  text += "Continue ?\n";
  if (!warnings.empty()) text += "\n";
  for (const std::string& warning : warnings) text += warning + "\n";
  return text;
}

UninstallOutcome UninstallLibrary(FileSystem& fs, const Installation& installation, Interaction& ui,
                                  const std::string& name, const std::vector<std::string>& warnings,
                                  const std::vector<std::string>& otherCopies) {
  const auto nothingDeleted = [&ui](const Error& why) { return NothingDeleted(ui, why); };
  // The files are looked for twice, before the question and under the
  // lock: a library with many examples takes a while each time.
  const auto found = [&ui](size_t files) { ui.progress(files, 0, 0, 0); };
  ui.working("Looking for the files of " + name + " ...");
  bool stopped = false;
  auto collected = [&] {
    // A stop asked for while they are looked for ends the uninstall unasked.
    InterruptGuard guard;
    auto files = CollectLibraryFiles(fs, installation, name, otherCopies, found);
    stopped = InterruptRequested();
    return files;
  }();
  if (stopped) return UninstallOutcome::Interrupted;
  if (!collected) return nothingDeleted(collected.error());
  std::vector<std::string> confirmed = std::move(*collected);
  if (confirmed.empty()) return UninstallOutcome::NothingFound;
  if (!ui.askYesNo("Uninstall " + name, UninstallConfirmation(confirmed, warnings), MessageIcon::Warning))
    return UninstallOutcome::Declined;

  InterruptGuard guard;
  auto lock = TakeInstallationLock(fs, installation.home(), ui);
  if (!lock) {
    if (InterruptRequested()) {
      ui.notice("Stopped while waiting for another program: nothing was deleted.");
      return UninstallOutcome::Interrupted;
    }
    return nothingDeleted(lock.error());
  }
  // What the user confirmed was seen before the lock: it must still be what
  // is there.
  for (;;) {
    ui.working("Looking for the files of " + name + " ...");
    auto current = CollectBelow(fs, (*lock)->home(), installation, name, otherCopies, found);
    if (!current) return nothingDeleted(current.error());
    if (*current == confirmed) break;
    if (current->empty()) {
      ui.message("Information", "The files of " + name + " were removed by another program meanwhile.",
                 MessageIcon::Information);
      return UninstallOutcome::NothingFound;
    }
    ui.message("Information", "The files of " + name + " changed while this program waited; please confirm again.",
               MessageIcon::Information);
    if (!ui.askYesNo("Uninstall " + name, UninstallConfirmation(*current, warnings), MessageIcon::Warning))
      return UninstallOutcome::Declined;
    confirmed = std::move(*current);
  }
  if (InterruptRequested()) return UninstallOutcome::Interrupted;

  const std::string& home = installation.home();
  auto change = FileChange::Begin(**lock, ChangeKind::Uninstall);
  if (!change) return nothingDeleted(change.error());
  if (Status recorded = RecordChange(**lock, **change, {RecordedAction::Uninstall, {name}, {}, {}, {}}); !recorded)
    return nothingDeleted(recorded.error());
  // Noting each file costs a moment with many: nothing is deleted yet, and a
  // stop now leaves everything as it was.
  ui.working("Deleting the files of " + name + " ...");
  std::vector<bool> outside(confirmed.size(), false);
  for (size_t i = 0; i < confirmed.size(); ++i) {
    ui.progress(0, confirmed.size(), 0, 0);
    if (InterruptRequested()) return UninstallOutcome::Interrupted;
    const std::string& path = confirmed[i];
    // Every collected path lies below the compiler folder; one that does not
    // is never deleted.
    outside[i] = path.size() <= home.size() || path.compare(0, home.size(), home) != 0;
    if (Status noted = (*change)->remove(outside[i] ? std::string("..\\") : path.substr(home.size())); !noted)
      return nothingDeleted(Error::Because(DisplayPath(path) + ": " + noted.error().reason));
  }
  if (InterruptRequested()) return UninstallOutcome::Interrupted;
  return DeleteNoted(**change, ui, name, confirmed, outside);
}

}  // namespace kestrel
