#include "maintenance/uninstall.h"

#include "catalogue/catalogue.h"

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
  for (size_t row = 0; row < 4; ++row) ScanDirectory(program.fs, program.compilerFolders[row], name, list);
  for (size_t row = 1; row < 4; ++row)
    ScanDirectory(program.fs, program.compilerFolders[row] + "UserLibraries\\", name, list);
  ScanDirectory(program.fs, program.compilerFolders[4], name + "*.res", list);

  const size_t noted = list.size();
  CollectExamples(program, name, noted);
  if (list.size() == noted) {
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
  for (const std::string& path : list) {
    switch (program.fs.kind(path)) {
      case PathKind::Folder:
        if (!program.fs.removeEmptyFolder(path))
          program.ui.message("WARNING", "Could not delete directory\n" + path, MessageIcon::Warning);
        break;
      case PathKind::File:
        if (!program.fs.deleteFile(path))
          program.ui.message("WARNING", "Could not delete file\n" + path, MessageIcon::Warning);
        break;
      case PathKind::Missing:
        break;
    }
  }
  if (program.refreshCatalogue) program.refreshCatalogue(0);
  program.librariesChanged = 1;
  list.clear();
}

}  // namespace kestrel
