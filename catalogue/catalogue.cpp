#include "catalogue/catalogue.h"

#include <set>
#include <utility>

#include "catalogue/library_file.h"

namespace kestrel {

namespace {

struct Walk {
  FileSystem& fs;
  const std::string& pattern;
  std::vector<std::string>& fileList;
  std::string rootReal;
  std::set<std::pair<uint64_t, uint64_t>> visited;

  bool inside(const std::string& real) const {
    return real == rootReal || rootReal == "/" ||
           (real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
            real[rootReal.size()] == '/');
  }

  void scan(const std::string& folder) {
    auto entries = fs.list(folder, pattern);
    if (!entries) return;
    const std::string base = (!folder.empty() && folder.back() == '\\') ? folder : folder + "\\";
    for (const DirEntry& entry : *entries) {
      std::string full = base + entry.name;
      if (entry.kind == PathKind::Folder) {
        auto key = fs.folderKey(full);
        if (!key || !inside(key->realPath) || !visited.insert({key->device, key->inode}).second) continue;
        scan(full);
      } else if (entry.kind == PathKind::File) {
        fileList.push_back(std::move(full));
      }
    }
  }
};

}  // namespace

void ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern,
                   std::vector<std::string>& fileList) {
  auto root = fs.folderKey(folder);
  if (!root) return;
  Walk walk{fs, pattern, fileList, root->realPath, {}};
  walk.visited.insert({root->device, root->inode});
  walk.scan(folder);
}

std::string SubsystemMembership(Program& program, const std::string& name) {
  std::string tags;
  auto add = [&tags](const std::string& tag) {
    if (!tags.empty()) tags += ' ';
    tags += tag;
  };
  for (size_t row = 1; row <= 3; ++row) {
    const LibraryFolder& folder = program.libraryFolders[row];
    if (program.fs.kind(folder.path + name) == PathKind::File) add(folder.tag);
    if (program.fs.kind(folder.path + "UserLibraries\\" + name) == PathKind::File) add(folder.tag);
  }
  return tags;
}

void ScanLibraryFolder(Program& program, const std::string& folder) {
  program.fileList.clear();
  ScanDirectory(program.fs, folder, "*.", program.fileList);
  for (const std::string& path : program.fileList) {
    auto info = ReadLibraryFile(program.fs, program.ui, path);
    if (!info) continue;
    LibraryEntry entry;
    entry.path = path;
    entry.usedLibs = std::move(info->usedLibs);
    entry.usedDlls = std::move(info->usedDlls);
    entry.helpFile = std::move(info->helpFile);
    entry.pbVersion = std::move(info->pbVersion);
    entry.status = std::move(info->status);
    entry.subsystems = SubsystemMembership(program, FileNamePart(path));
    program.catalogue.push_back(std::move(entry));
    for (LibraryFunction& function : info->functions) program.functions.push_back(std::move(function));
  }
  program.fileList.clear();
}

void RebuildCatalogue(Program& program) {
  program.functions.clear();
  program.catalogue.clear();
  program.currentEntry = 0;
  ScanLibraryFolder(program, program.libraryFolders[0].path);
}

std::string SubsystemWords(const std::string& subsystems) {
  std::string words;
  auto add = [&words](const char* word) {
    if (!words.empty()) words += ',';
    words += word;
  };
  if (subsystems.find("[TS]") != std::string::npos) add("Threadsafe");
  if (subsystems.find("[UC]") != std::string::npos) add("Unicode");
  if (subsystems.find("[TS+UC]") != std::string::npos) add("Thread+Unicode");
  return words;
}

std::vector<std::string> LibraryInfoLines(const Program& program, const std::string& name) {
  std::vector<std::string> lines;
  for (const LibraryEntry& entry : program.catalogue) {
    if (FileNamePart(entry.path) != name) continue;
    lines.push_back("Library " + name);
    lines.emplace_back();
    lines.push_back("Status : " + entry.status);
    lines.emplace_back();
    if (!entry.usedDlls.empty()) lines.push_back("Used DLLs : " + entry.usedDlls);
    if (!entry.usedLibs.empty()) lines.push_back("Used LIBs : " + entry.usedLibs);
    if (!entry.helpFile.empty()) lines.push_back("Help file : " + entry.helpFile);
    lines.emplace_back();
    lines.push_back("PB Version : " + entry.pbVersion);
    if (!entry.subsystems.empty()) lines.push_back("Subsystems : " + SubsystemWords(entry.subsystems));
  }
  lines.emplace_back();
  lines.push_back("Available functions :");
  lines.emplace_back();
  for (const LibraryFunction& function : program.functions) {
    if (FileNamePart(function.libraryPath) != name) continue;
    lines.push_back("." + function.name + function.parameters);
    if (!function.description.empty()) lines.push_back(" '" + function.description + "'");
    lines.emplace_back();
  }
  return lines;
}

bool FindCatalogueEntry(Program& program, const std::string& name) {
  for (size_t i = 0; i < program.catalogue.size(); ++i) {
    if (FileNamePart(program.catalogue[i].path) == name) {
      program.currentEntry = i;
      return true;
    }
  }
  return false;
}

}  // namespace kestrel
