/*
 * Turns the library files on disk into catalogue rows, and renders the information text for one
 * library name. ReadCatalogue lists the paths, lets worker threads fill one slot per file, retries
 * failed opens by path, and finally drops the slots that hold no library. Throughout, a file is
 * known by its position in the path list, so that list must keep its order until the rows are
 * taken. Of the two folder walks, ScanDirectory passes over a folder it cannot list, while
 * ScanBelow returns an error. Rows carry no functions; ForEachLibraryInfoLine reads those from the
 * files when asked.
 */
#include "catalogue/catalogue.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <set>
#include <string_view>
#include <utility>

#include "catalogue/library_file.h"
#include "catalogue/library_folders.h"
#include "catalogue/parallel_reads.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// State of one ScanDirectory walk. The references belong to the caller and must outlive it.
// visited holds the device and inode of each folder entered, the root included, so a folder
// reachable by two paths is listed once, under whichever path the walk meets first.
struct Walk {
  FileSystem& fs;
  const std::string& pattern;
  std::vector<std::string>& fileList;
  std::string rootReal;
  std::set<std::pair<uint64_t, uint64_t>> visited;

  // Compares resolved paths by whole components. With the root "/a/lib", "/a/lib/x" is inside, but
  // "/a/library" is not, because the character after the prefix is 'r' and not '/'. The root "/"
  // needs its own case, as no second '/' follows it.
  bool inside(const std::string& real) const {
    return real == rootReal || rootReal == "/" ||
           (real.size() > rootReal.size() && real.compare(0, rootReal.size(), rootReal) == 0 &&
            real[rootReal.size()] == '/');
  }

  // Depth first: a sub-folder's files are appended at the point where its entry stands in the
  // listing. A folder that cannot be listed adds nothing, and the walk goes on.
  void scan(const std::string& folder) {
    auto entries = fs.list(folder, pattern);
    if (!entries) return;
    const std::string base = WithSeparator(folder);
    for (const DirEntry& entry : *entries) {
      std::string full = base + entry.name;
      if (entry.kind == PathKind::Folder) {
        if (entry.link) {
          // Only a link can lead out of the tree, or back into it.
          auto key = fs.folderKey(full);
          // The order matters: a link leading outside is refused before its target is marked as
          // visited. The insertion both tests and records, so a link back to a parent fails here
          // and ends the cycle.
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

// Appends to files without clearing it. The root's key is taken first, since it gives both the
// boundary for links and the first visited folder; without a key nothing is scanned.
void ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern,
                   std::vector<std::string>& files) {
  auto root = fs.folderKey(folder);
  if (!root) return;
  Walk walk{fs, pattern, files, root->realPath, {}};
  walk.visited.insert({root->device, root->inode});
  walk.scan(folder);
}

std::vector<std::string> ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern) {
  std::vector<std::string> files;
  ScanDirectory(fs, folder, pattern, files);
  return files;
}

namespace {

// Recursion of ScanBelow on folders already open. Each level is opened by name inside its parent,
// and path serves only for the results and error texts; it must end in a separator, since names
// are appended directly.
Status ScanOpened(Folder& folder, const std::string& path, const std::string& pattern, std::vector<std::string>& files,
                  const std::function<void(size_t)>& found) {
  auto entries = folder.list(pattern);
  if (!entries) return Error::Because(path + ": " + entries.error().reason);
  for (const DirEntry& entry : *entries) {
    if (entry.kind == PathKind::Folder && !entry.link) {
      auto inner = folder.openFolder(entry.name, false);
      if (!inner) {
        // The folder was listed but has gone since, which counts as empty. Any other failure stops
        // the whole walk, because a partial list would look complete.
        if (inner.error().missing()) continue;
        return Error::Because(path + entry.name + ": " + inner.error().reason);
      }
      // The first error is passed up unchanged through every level. Files found before it stay in
      // the caller's list, so the list is complete only when the status is good.
      if (Status walked = ScanOpened(**inner, path + entry.name + "\\", pattern, files, found); !walked) return walked;
    } else if (entry.kind == PathKind::File || (entry.link && entry.kind != PathKind::Folder)) {
      // Links that are not known to lead to a folder are listed too, under the link's own name. A
      // link to a folder matches neither branch and is passed over.
      files.push_back(path + entry.name);
      if (found) found(files.size());
    }
  }
  return {};
}

}  // namespace

Status ScanBelow(Folder& home, const std::string& homePath, const std::string& folder, const std::string& pattern,
                 std::vector<std::string>& files, const std::function<void(size_t)>& found) {
  if (folder.compare(0, homePath.size(), homePath) != 0)
    return Error::Because(folder + ": the path leads out of the installation folder");
  // Only the part after homePath is walked, starting from the open home folder: with the home
  // "C:\PB\", "C:\PB\Libs" is opened as "Libs".
  auto opened = OpenFolderBelow(home, folder.substr(homePath.size()));
  if (!opened) {
    // Missing, or a link or a file on the way: nothing there is the installation's.
    if (opened.error().code == ENOENT || opened.error().code == 0) return {};
    return Error::Because(folder + ": " + opened.error().reason);
  }
  return ScanOpened(**opened, WithSeparator(folder), pattern, files, found);
}

std::optional<size_t> Catalogue::find(std::string_view name) const {
  for (size_t i = 0; i < entries.size(); ++i)
    if (FileNamePart(entries[i].path) == name) return i;
  return std::nullopt;
}

// For entries "Foo" and "FOO", the name "foo" gives both, while "Foo" gives only itself because
// the exact match returns first. The result is empty when no entry matches. Entries from different
// sub-folders may repeat a spelling, hence the search before adding.
std::vector<std::string> Catalogue::spellings(std::string_view name) const {
  if (find(name)) return {std::string(name)};
  std::vector<std::string> found;
  const std::string folded = FoldCase(name);
  for (const LibraryEntry& entry : entries) {
    std::string spelt = FileNamePart(entry.path);
    if (FoldCase(spelt) == folded && std::find(found.begin(), found.end(), spelt) == found.end())
      found.push_back(std::move(spelt));
  }
  return found;
}

// Asks six times, for three folder rows in two places each. Rows 1 to 3 must have a subsystem, as
// the optional is dereferenced unchecked.
SubsystemSet SubsystemMembership(LibraryFolderView& folders, const std::string& name) {
  SubsystemSet subsystems;
  std::string folded;
  for (size_t row = 1; row <= 3; ++row) {
    const Subsystem subsystem = *folders.installation().libraryFolders()[row].subsystem;
    for (const bool userLibraries : {false, true})
      if (folders.holdsFile(row, userLibraries, name, folded)) subsystems.add(subsystem, userLibraries);
  }
  return subsystems;
}

Catalogue ReadCatalogue(FileSystem& fs, Interaction& ui, const Installation& installation) {
  return ReadCatalogue(fs, ui, installation, CatalogueReading{});
}

namespace {

// The library files of the main folder, found while another thread lists
// the subsystem folders (both mostly wait on the file system).
std::vector<std::string> FindLibraryFiles(FileSystem& fs, const Installation& installation,
                                          LibraryFolderView& folders, bool subsystems) {
  if (subsystems) folders.openAll();
  std::vector<std::string> paths;
  // Only thread 0 writes paths, so it needs no lock. The folders are opened before the threads
  // start, and the second thread works on folders only. With one thread, just the scan runs.
  RunOnThreads(subsystems && fs.readsInParallel() ? 2 : 1, [&](size_t thread) {
    if (thread == 0)
      paths = ScanDirectory(fs, installation.userLibraries(), "*.");
    else
      folders.listOpened();
  });
  return paths;
}

// The rows of the catalogue as they are read, file by file.
class RowReading {
 public:
  // All slots exist before reading starts and the vectors do not grow, so workers can write
  // different indexes without a lock. The name readers are kept as pointers: asking for a later
  // one must not move an earlier one.
  RowReading(size_t count, const FilesByFolder& files, const CatalogueReading& how)
      : state_(count, kNoLibrary), entries_(count) {
    if (how.names)
      for (size_t t = 0, threads = ParallelReaders(files); t < threads; ++t) nameReaders_.push_back(&how.names(t));
  }

  // The row of file i, read on worker thread; false when it was not opened.
  bool read(size_t thread, size_t i, Result<std::unique_ptr<File>>&& file) {
    if (!file) {
      state_[i] = kOpenByPath;
      return false;
    }
    keep(i, readRow(thread, i, **file));
    return true;
  }
  // Files that did not open inside their folders, opened again by their
  // paths here, which also reports a failure.
  void readByPath(FileSystem& fs, Interaction& ui, const std::vector<std::string>& paths) {
    // Must run after the parallel reading, since it borrows reader 0. That reader may therefore be
    // told of a low file index after higher ones. A file that fails again keeps its state and is
    // dropped by take.
    for (size_t i = 0; i < paths.size(); ++i) {
      if (state_[i] != kOpenByPath) continue;
      auto file = fs.openRead(paths[i]);
      if (!file)
        ReportUnopenedLibrary(ui, paths[i], file.error());
      else
        keep(i, readRow(0, i, **file));
    }
  }
  // Lets the subsystems be filled in while a worker may be storing the same row's other fields.
  LibraryEntry& entry(size_t i) { return entries_[i]; }

  // The libraries among the files, each with its path; kept where they were
  // read: fresh memory for a copy costs more than the copy.
  std::vector<LibraryEntry> take(std::vector<std::string>& paths) {
    // Closes the gaps in place and keeps the order: if files 0 and 2 are libraries and 1 is not,
    // entry 2 moves to slot 1 and the size becomes 2. The paths and entries are moved out, so this
    // can be called once only.
    size_t kept = 0;
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (state_[i] != kRow) continue;
      entries_[i].path = std::move(paths[i]);
      if (kept != i) entries_[kept] = std::move(entries_[i]);
      ++kept;
    }
    entries_.resize(kept);
    return std::move(entries_);
  }

 private:
  enum : uint8_t { kNoLibrary, kRow, kOpenByPath };

  // Assigns field by field on purpose. The subsystems of the same entry may be written at this
  // moment by another thread, and replacing the whole entry would collide with that.
  void keep(size_t i, std::optional<LibraryInfo>&& info) {
    if (!info) return;
    LibraryEntry& entry = entries_[i];
    entry.usedLibs = std::move(info->usedLibs);
    entry.usedDlls = std::move(info->usedDlls);
    entry.helpFile = std::move(info->helpFile);
    entry.pbVersion = std::move(info->pbVersion);
    entry.status = info->status;
    state_[i] = kRow;
  }
  // The row, or with names wanted the row and the names of the whole file.
  std::optional<LibraryInfo> readRow(size_t thread, size_t i, File& file) {
    if (nameReaders_.empty()) return ReadLibraryRow(file);
    LibraryNameReader& reader = *nameReaders_[thread];
    bool begun = false;
    std::optional<LibraryInfo> info = ReadLibraryRowAndNames(file, [&](std::string_view name) {
      // Announced at the first name, so a file that yields neither names nor a row is never
      // reported to the reader.
      if (!begun) reader.library(i);
      begun = true;
      reader.name(name);
    });
    // A library without functions is announced as well. ReadCatalogueConflicts finds an entry's
    // index by ranking the announced files, so with 0, 2 and 5 announced, file 5 is entry 2;
    // leaving one out would shift those after it.
    if (info && !begun) reader.library(i);
    return info;
  }

  std::vector<uint8_t> state_;
  std::vector<LibraryEntry> entries_;
  std::vector<LibraryNameReader*> nameReaders_;
};

}  // namespace

Catalogue ReadCatalogue(FileSystem& fs, Interaction& ui, const Installation& installation,
                        const CatalogueReading& how) {
  // What the disk holds now, not what the last refresh saw.
  fs.forgetCachedLookups();
  LibraryFolderView folders(fs, installation);
  std::vector<std::string> paths = FindLibraryFiles(fs, installation, folders, how.subsystems);

  // The files of a folder are opened inside it, not each by its whole path,
  // which the file layer would walk down (and match without case) again.
  const FilesByFolder files = OpenFoldersOf(fs, paths);
  RowReading rows(paths.size(), files, how);
  ReadInParallel(
      files, [&](size_t thread, size_t i, Result<std::unique_ptr<File>> file) { rows.read(thread, i, std::move(file)); },
      [&] {
        // The subsystem folders are looked up here while others read.
        if (how.subsystems)
          for (size_t i = 0; i < files.size(); ++i) rows.entry(i).subsystems = SubsystemMembership(folders, files.name(i));
      });
  // Has to come before take, which moves the paths away and discards files still waiting for this
  // second attempt.
  rows.readByPath(fs, ui, paths);
  Catalogue catalogue;
  catalogue.entries = rows.take(paths);
  return catalogue;
}

// The order of the words is fixed by the tests below, not by the set: thread-safe and Unicode
// together give "Threadsafe,Unicode".
std::string SubsystemWords(const SubsystemSet& subsystems) {
  std::string words;
  auto add = [&words](const char* word) {
    if (!words.empty()) words += ',';
    words += word;
  };
  if (subsystems.contains(Subsystem::ThreadSafe)) add("Threadsafe");
  if (subsystems.contains(Subsystem::Unicode)) add("Unicode");
  if (subsystems.contains(Subsystem::UnicodeThreadSafe)) add("Thread+Unicode");
  return words;
}

// Runs over the entries twice, so the details of all libraries with this name come before the
// functions of any. The text given to emit lives only during the call, in a temporary or the
// reused buffer; a receiver that keeps it must copy it, as LibraryInfoLines does.
void ForEachLibraryInfoLine(FileSystem& fs, Interaction& ui, const Catalogue& catalogue, const std::string& name,
                            const std::function<void(std::string_view, InfoLineKind)>& emit) {
  using Kind = InfoLineKind;
  std::string line;
  for (const LibraryEntry& entry : catalogue.entries) {
    if (FileNamePart(entry.path) != name) continue;
    emit("Library " + name, Kind::Heading);
    emit("", Kind::Plain);
    emit(std::string("Status : ") + StatusText(entry.status),
         IsEnabled(entry) ? Kind::EnabledStatus : Kind::DisabledStatus);
    emit("", Kind::Plain);
    if (!entry.usedDlls.empty()) emit("Used DLLs : " + entry.usedDlls, Kind::Plain);
    if (!entry.usedLibs.empty()) emit("Used LIBs : " + entry.usedLibs, Kind::Plain);
    if (!entry.helpFile.empty()) emit("Help file : " + entry.helpFile, Kind::Plain);
    emit("", Kind::Plain);
    emit("PB Version : " + entry.pbVersion, Kind::Plain);
    if (!entry.subsystems.empty()) emit("Subsystems : " + SubsystemWords(entry.subsystems), Kind::Plain);
  }
  // Sent even when no entry has the name, so the output is never empty.
  emit("", Kind::Plain);
  emit("Available functions :", Kind::Heading);
  emit("", Kind::Plain);
  for (const LibraryEntry& entry : catalogue.entries) {
    if (FileNamePart(entry.path) != name) continue;
    FunctionTable table;
    // A file that cannot be read now is skipped, and the functions of the others still follow.
    if (!ReadLibraryFile(fs, ui, entry.path, &table)) continue;
    for (const LibraryFunction& function : table.functions) {
      // One buffer for every line: a library may have a million functions.
      line.clear();
      line.push_back('.');
      line += table.name(function);
      line += table.parameters(function);
      emit(line, Kind::Function);
      // Without a description the line is left out, but the empty line that ends each function is
      // still sent.
      if (function.descriptionSize != 0) {
        line.clear();
        line.push_back(' ');
        line.push_back('\'');
        line += table.description(function);
        line += '\'';
        emit(line, Kind::Description);
      }
      emit("", Kind::Plain);
    }
  }
}

std::vector<std::string> LibraryInfoLines(FileSystem& fs, Interaction& ui, const Catalogue& catalogue,
                                          const std::string& name) {
  std::vector<std::string> lines;
  ForEachLibraryInfoLine(fs, ui, catalogue, name,
                         [&lines](std::string_view line, InfoLineKind) { lines.emplace_back(line); });
  return lines;
}

}  // namespace kestrel
