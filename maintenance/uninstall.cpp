#include "maintenance/uninstall.h"

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/library_folders.h"
#include "platform/file_change.h"
#include "platform/interrupt.h"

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

void CollectExamples(Program& program, const std::string& folderName, size_t noted) {
  const std::string& examples = program.compilerFolders[5];
  if (IsLinkedFolder(program.fs, examples, folderName)) return;
  const std::string folder = examples + folderName + "\\";
  ScanDirectory(program.fs, folder, "*.*", program.fileList);
  if (program.fileList.size() > noted) program.fileList.push_back(folder);
}

}  // namespace

std::string ReduceLibraryName(const std::string& name) {
  std::string reduced;
  for (char c : name)
    if (static_cast<unsigned char>(c) >= 0x39) reduced += c;
  return reduced;
}

void CollectLibraryFiles(Program& program, const std::string& name) {
  auto& list = program.fileList;
  list.clear();
  program.fs.forgetCachedLookups();
  LibraryFolderView folders(program);
  for (size_t row = 0; row < 4; ++row)
    if (folders.exists(row)) ScanDirectory(program.fs, program.compilerFolders[row], name, list);
  for (size_t row = 1; row < 4; ++row)
    if (folders.exists(row, true)) ScanDirectory(program.fs, program.compilerFolders[row] + "UserLibraries\\", name, list);
  ScanDirectory(program.fs, program.compilerFolders[4], name + "*.res", list);

  const size_t noted = list.size();
  CollectExamples(program, name, noted);
  // The shortened name is a guess for libraries whose examples folder has
  // none of the digits of their name; it is never taken when the library has
  // a folder of its own, even one skipped as a link or with nothing to list.
  if (!HasExamplesFolder(program.fs, program.compilerFolders[5], name)) {
    const std::string reduced = ReduceLibraryName(name);
    if (!reduced.empty() && reduced != name) CollectExamples(program, reduced, noted);
  }
  ScanDirectory(program.fs, program.compilerFolders[6], name + "*.*", list);
}

std::string UninstallConfirmation(const std::vector<std::string>& paths) {
  std::string text = "The following file(s) will be erased :\n";
  for (const std::string& path : paths) text += "- " + path + "\n";
  text += "Continue ?\n";
  return text;
}

UninstallOutcome UninstallFiles(Program& program, const std::string& name) {
  CollectLibraryFiles(program, name);
  std::vector<std::string> confirmed = std::move(program.fileList);
  program.fileList.clear();
  if (confirmed.empty()) return UninstallOutcome::NothingFound;
  if (!program.ui.askYesNo("Uninstall " + name, UninstallConfirmation(confirmed), MessageIcon::Warning))
    return UninstallOutcome::Declined;

  InterruptGuard guard;
  auto lock = TakeInstallationLock(program.fs, program.compilerHome, program.ui);
  if (!lock) {
    program.ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, lock.error().reason);
    return UninstallOutcome::Failed;
  }
  // What the user confirmed was seen before the lock: it must still be what
  // is there.
  for (;;) {
    CollectLibraryFiles(program, name);
    std::vector<std::string> current = std::move(program.fileList);
    program.fileList.clear();
    if (current == confirmed) break;
    if (current.empty()) {
      program.ui.message("Information", "The files of " + name + " were removed by another program meanwhile.",
                         MessageIcon::Information);
      return UninstallOutcome::NothingFound;
    }
    program.ui.message("Information",
                       "The files of " + name + " changed while this program waited; please confirm again.",
                       MessageIcon::Information);
    if (!program.ui.askYesNo("Uninstall " + name, UninstallConfirmation(current), MessageIcon::Warning))
      return UninstallOutcome::Declined;
    confirmed = std::move(current);
  }
  if (InterruptRequested()) return UninstallOutcome::Interrupted;

  const std::string& home = program.compilerHome;
  auto change = FileChange::Begin(**lock, ChangeKind::Uninstall);
  if (!change) {
    program.ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, change.error().reason);
    return UninstallOutcome::Failed;
  }
  std::vector<bool> outside(confirmed.size(), false);
  for (size_t i = 0; i < confirmed.size(); ++i) {
    const std::string& path = confirmed[i];
    // Every collected path lies below the compiler folder; one that does not
    // is never deleted.
    outside[i] = path.size() <= home.size() || path.compare(0, home.size(), home) != 0;
    (*change)->remove(outside[i] ? std::string("..\\") : path.substr(home.size()));
  }
  bool failures = false;
  const Status done = (*change)->commit([&](size_t i, const Error& why) {
    failures = true;
    const std::string& path = confirmed[i];
    const bool folder = !path.empty() && path.back() == '\\';
    program.ui.message("WARNING", std::string(folder ? "Could not delete directory\n" : "Could not delete file\n") + path,
                       MessageIcon::Warning, outside[i] ? std::string() : why.reason);
  });
  if (!done) {
    program.ui.message("WARNING", "Nothing was deleted.", MessageIcon::Warning, done.error().reason);
    return UninstallOutcome::Failed;
  }
  // Deleting began: it is complete now, whatever stop came meanwhile.
  AbsorbInterrupt();
  if (program.refreshCatalogue) program.refreshCatalogue(0);
  program.librariesChanged = 1;
  return failures ? UninstallOutcome::PartlyDeleted : UninstallOutcome::Deleted;
}

void UninstallLibrary(Program& program, const std::string& name) { UninstallFiles(program, name); }

}  // namespace kestrel
