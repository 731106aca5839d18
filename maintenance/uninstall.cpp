#include "maintenance/uninstall.h"

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/library_folders.h"
#include "platform/file_change.h"
#include "platform/interrupt.h"
#include "platform/windows_path.h"

namespace kestrel {

namespace {

// An examples folder that is a link to elsewhere is not the library's: its
// target's files must not be collected.
bool IsLinkedFolder(FileSystem& fs, const std::string& parent, const std::string& name) {
  auto entries = fs.list(parent, name);
  if (!entries) return false;
  for (const DirEntry& e : *entries)
    if (e.link) return true;
  return false;
}

// Whether Examples holds a folder, or a link, of that name: the library's
// own examples folder, even when nothing in it could be collected.
bool HasExamplesFolder(FileSystem& fs, const std::string& examples, const std::string& name) {
  auto entries = fs.list(examples, name);
  if (!entries) return false;
  for (const DirEntry& e : *entries)
    if (e.kind == PathKind::Folder || e.link) return true;
  return false;
}

void CollectExamples(FileSystem& fs, const Installation& installation, const std::string& folderName, size_t noted,
                     std::vector<std::string>& list) {
  const std::string& examples = installation.examples();
  if (IsLinkedFolder(fs, examples, folderName)) return;
  const std::string folder = examples + folderName + "\\";
  ScanDirectory(fs, folder, "*.*", list);
  if (list.size() > noted) list.push_back(folder);
}

}  // namespace

std::string ReduceLibraryName(const std::string& name) {
  std::string reduced;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x39) reduced += c;
  return reduced;
}

std::vector<std::string> CollectLibraryFiles(FileSystem& fs, const Installation& installation, const std::string& name) {
  std::vector<std::string> list;
  fs.forgetCachedLookups();
  LibraryFolderView folders(fs, installation);
  for (size_t row = 0; row < 4; ++row)
    if (folders.exists(row)) ScanDirectory(fs, installation.libraryFolders()[row].path, name, list);
  for (size_t row = 1; row < 4; ++row)
    if (folders.exists(row, true)) ScanDirectory(fs, installation.subsystemUserLibraries(row), name, list);
  ScanDirectory(fs, installation.residents(), name + "*.res", list);

  const size_t noted = list.size();
  CollectExamples(fs, installation, name, noted, list);
  // The shortened name is a guess for libraries whose examples folder has
  // none of the digits of their name; it is never taken when the library has
  // a folder of its own, even one skipped as a link or with nothing to list.
  if (!HasExamplesFolder(fs, installation.examples(), name)) {
    const std::string reduced = ReduceLibraryName(name);
    if (!reduced.empty() && reduced != name) CollectExamples(fs, installation, reduced, noted, list);
  }
  ScanDirectory(fs, installation.help(), name + "*.*", list);
  return list;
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
                                  const std::string& name, const std::vector<std::string>& warnings) {
  std::vector<std::string> confirmed = CollectLibraryFiles(fs, installation, name);
  if (confirmed.empty()) return UninstallOutcome::NothingFound;
  if (!ui.askYesNo("Uninstall " + name, UninstallConfirmation(confirmed, warnings), MessageIcon::Warning))
    return UninstallOutcome::Declined;

  InterruptGuard guard;
  auto lock = TakeInstallationLock(fs, installation.home(), ui);
  if (!lock) {
    ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, lock.error().reason);
    return UninstallOutcome::Failed;
  }
  // What the user confirmed was seen before the lock: it must still be what
  // is there.
  for (;;) {
    std::vector<std::string> current = CollectLibraryFiles(fs, installation, name);
    if (current == confirmed) break;
    if (current.empty()) {
      ui.message("Information", "The files of " + name + " were removed by another program meanwhile.",
                 MessageIcon::Information);
      return UninstallOutcome::NothingFound;
    }
    ui.message("Information", "The files of " + name + " changed while this program waited; please confirm again.",
               MessageIcon::Information);
    if (!ui.askYesNo("Uninstall " + name, UninstallConfirmation(current, warnings), MessageIcon::Warning))
      return UninstallOutcome::Declined;
    confirmed = std::move(current);
  }
  if (InterruptRequested()) return UninstallOutcome::Interrupted;

  const std::string& home = installation.home();
  auto change = FileChange::Begin(**lock, ChangeKind::Uninstall);
  if (!change) {
    ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, change.error().reason);
    return UninstallOutcome::Failed;
  }
  // Noting each file costs a moment with many: nothing is deleted yet, and a
  // stop now leaves everything as it was.
  std::vector<bool> outside(confirmed.size(), false);
  for (size_t i = 0; i < confirmed.size(); ++i) {
    ui.progress(0, confirmed.size(), 0, 0);
    if (InterruptRequested()) return UninstallOutcome::Interrupted;
    const std::string& path = confirmed[i];
    // Every collected path lies below the compiler folder; one that does not
    // is never deleted.
    outside[i] = path.size() <= home.size() || path.compare(0, home.size(), home) != 0;
    (*change)->remove(outside[i] ? std::string("..\\") : path.substr(home.size()));
  }
  if (InterruptRequested()) return UninstallOutcome::Interrupted;
  (*change)->setProgress([&](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  bool failures = false;
  const Status done = (*change)->commit([&](size_t i, const Error& why) {
    failures = true;
    const std::string& path = confirmed[i];
    const bool folder = !path.empty() && path.back() == '\\';
    ui.message("WARNING", std::string(folder ? "Could not delete directory\n" : "Could not delete file\n") + DisplayPath(path),
               MessageIcon::Warning, outside[i] ? std::string() : why.reason);
  });
  if (!done) {
    ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, done.error().reason);
    return UninstallOutcome::Failed;
  }
  // Deleting began: it is complete now, whatever stop came meanwhile.
  AbsorbInterrupt();
  return failures ? UninstallOutcome::PartlyDeleted : UninstallOutcome::Deleted;
}

}  // namespace kestrel
