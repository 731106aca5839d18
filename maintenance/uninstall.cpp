#include "maintenance/uninstall.h"

#include <memory>

#include "catalogue/catalogue.h"
#include "catalogue/library_folders.h"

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

enum class Deletion { Done, Missing, Failed };

// Deletes one confirmed path as careful "rm -r" implementations do: from the
// installation folder down, every folder on the way opened without following
// a link, so a link put in place after the confirmation leads nowhere. A path
// ending in a separator names a folder, which must be a real, empty one.
Deletion DeleteBelow(Folder& home, const std::string& relative) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    const size_t end = relative.find_first_of("\\/", start);
    const std::string part = relative.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "..") return Deletion::Failed;
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.empty()) return Deletion::Failed;
  const bool folder = !relative.empty() && (relative.back() == '\\' || relative.back() == '/');

  std::unique_ptr<Folder> owned;
  Folder* current = &home;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto name = current->findName(parts[i]);
    if (!name) return Deletion::Missing;
    owned = current->openFolder(*name, false);
    if (!owned) return Deletion::Failed;
    current = owned.get();
  }
  auto name = current->findName(parts.back());
  if (!name) return Deletion::Missing;
  const bool removed = folder ? current->removeFolder(*name) : current->deleteFile(*name);
  return removed ? Deletion::Done : Deletion::Failed;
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

void UninstallLibrary(Program& program, const std::string& name) {
  CollectLibraryFiles(program, name);
  auto& list = program.fileList;
  if (list.empty()) return;
  if (!program.ui.askYesNo("Uninstall " + name, UninstallConfirmation(list), MessageIcon::Warning)) {
    list.clear();
    return;
  }
  const std::string& home = program.compilerHome;
  auto homeFolder = program.fs.openFolder(home);
  for (const std::string& path : list) {
    const bool folder = !path.empty() && path.back() == '\\';
    Deletion result = Deletion::Failed;
    if (homeFolder && !home.empty() && path.size() > home.size() && path.compare(0, home.size(), home) == 0)
      result = DeleteBelow(*homeFolder, path.substr(home.size()));
    if (result == Deletion::Failed)
      program.ui.message("WARNING", std::string(folder ? "Could not delete directory\n" : "Could not delete file\n") + path,
                         MessageIcon::Warning);
  }
  if (program.refreshCatalogue) program.refreshCatalogue(0);
  program.librariesChanged = 1;
  list.clear();
}

}  // namespace kestrel
