#include "catalogue/catalogue.h"

#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "catalogue/library_file.h"
#include "catalogue/library_folders.h"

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
        if (entry.link) {
          // Only a link can lead out of the tree, or back into it.
          auto key = fs.folderKey(full);
          if (!key || !inside(key->realPath) || !visited.insert({key->device, key->inode}).second) continue;
        } else if (!visited.insert({entry.device, entry.inode}).second) {
          continue;
        }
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

std::string SubsystemMembership(Program& program, LibraryFolderView& folders, const std::string& name) {
  std::string tags;
  auto add = [&tags](const std::string& tag) {
    if (!tags.empty()) tags += ' ';
    tags += tag;
  };
  for (size_t row = 1; row <= 3; ++row) {
    const std::string& tag = program.libraryFolders[row].tag;
    if (folders.holdsFile(row, false, name)) add(tag);
    if (folders.holdsFile(row, true, name)) add(tag);
  }
  return tags;
}

std::string SubsystemMembership(Program& program, const std::string& name) {
  LibraryFolderView folders(program);
  return SubsystemMembership(program, folders, name);
}

void ScanLibraryFolder(Program& program, const std::string& folder) {
  LibraryFolderView folders(program);
  ScanLibraryFolder(program, folders, folder);
}

void ScanLibraryFolder(Program& program, LibraryFolderView& folders, const std::string& folder) {
  program.fileList.clear();
  ScanDirectory(program.fs, folder, "*.", program.fileList);
  for (const std::string& path : program.fileList) {
    const size_t first = program.functions.functions.size();
    const size_t firstHidden = program.hiddenFunctions.functions.size();
    auto info = ReadLibraryFile(program.fs, program.ui, path, &program.functions, &program.hiddenFunctions);
    if (!info) continue;
    LibraryEntry entry;
    entry.path = path;
    entry.usedLibs = std::move(info->usedLibs);
    entry.usedDlls = std::move(info->usedDlls);
    entry.helpFile = std::move(info->helpFile);
    entry.pbVersion = std::move(info->pbVersion);
    entry.status = std::move(info->status);
    entry.subsystems = SubsystemMembership(program, folders, FileNamePart(path));
    program.catalogue.push_back(std::move(entry));
    program.functionRuns.emplace_back(first, program.functions.functions.size() - first);
    program.hiddenRuns.emplace_back(firstHidden, program.hiddenFunctions.functions.size() - firstHidden);
  }
  program.fileList.clear();
}

void RebuildCatalogue(Program& program) {
  program.functions = {};
  program.functionRuns.clear();
  program.hiddenFunctions = {};
  program.hiddenRuns.clear();
  program.catalogue.clear();
  program.currentEntry = 0;
  // What the disk holds now, not what the last refresh saw.
  program.fs.forgetCachedLookups();
  LibraryFolderView folders(program);
  ScanLibraryFolder(program, folders, program.libraryFolders[0].path);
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

void ForEachLibraryInfoLine(const Program& program, const std::string& name,
                            const std::function<void(std::string_view)>& emit) {
  std::string line;
  for (const LibraryEntry& entry : program.catalogue) {
    if (FileNamePart(entry.path) != name) continue;
    emit("Library " + name);
    emit("");
    emit("Status : " + entry.status);
    emit("");
    if (!entry.usedDlls.empty()) emit("Used DLLs : " + entry.usedDlls);
    if (!entry.usedLibs.empty()) emit("Used LIBs : " + entry.usedLibs);
    if (!entry.helpFile.empty()) emit("Help file : " + entry.helpFile);
    emit("");
    emit("PB Version : " + entry.pbVersion);
    if (!entry.subsystems.empty()) emit("Subsystems : " + SubsystemWords(entry.subsystems));
  }
  emit("");
  emit("Available functions :");
  emit("");
  const FunctionTable& table = program.functions;
  for (size_t i = 0; i < program.catalogue.size() && i < program.functionRuns.size(); ++i) {
    if (FileNamePart(program.catalogue[i].path) != name) continue;
    const auto [first, count] = program.functionRuns[i];
    for (size_t k = first; k < first + count && k < table.functions.size(); ++k) {
      const LibraryFunction& function = table.functions[k];
      // One buffer for every line: a library may have a million functions.
      line.clear();
      line.push_back('.');
      line += table.name(function);
      line += table.parameters(function);
      emit(line);
      if (function.descriptionSize != 0) {
        line.clear();
        line.push_back(' ');
        line.push_back('\'');
        line += table.description(function);
        line += '\'';
        emit(line);
      }
      emit("");
    }
  }
}

std::vector<std::string> LibraryInfoLines(const Program& program, const std::string& name) {
  std::vector<std::string> lines;
  ForEachLibraryInfoLine(program, name, [&lines](std::string_view line) { lines.emplace_back(line); });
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
