// Reading many library files at once: opening and reading a file costs more
// than what is done with its bytes, and another core can do half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files/files.h"

namespace kestrel {

// Calls f(i) for every i below count, each on a thread of its own (0 on this
// one), and returns when all are done. What f throws is thrown here then
// (the first of several); without threads to be had, they run here in turn.
void RunOnThreads(size_t count, const std::function<void(size_t)>& f);

// The folders of many files, each opened once, on the calling thread: the
// file system's own lookups belong to one thread, a folder's handle does not.
// The reading threads get only these folders, which open files and do
// nothing else.
class FilesByFolder {
 public:
  size_t size() const { return names_.size(); }
  // Each file's name in its folder.
  const std::string& name(size_t i) const { return names_[i]; }
  // File i, opened inside its folder, on any thread; when that fails, the
  // caller opens it by its path on the calling thread.
  Result<std::unique_ptr<File>> openRead(size_t i) const { return folders_[folderOf_[i]].openRead(names_[i]); }
  // Whether the file system lets several threads read through the folders.
  bool parallel() const { return parallel_; }

 private:
  friend FilesByFolder OpenFoldersOf(FileSystem& fs, const std::vector<std::string>& paths);
  std::vector<ReadingFolder> folders_;
  std::vector<uint32_t> folderOf_;
  std::vector<std::string> names_;
  bool parallel_ = false;
};
FilesByFolder OpenFoldersOf(FileSystem& fs, const std::vector<std::string>& paths);

// How many workers ReadInParallel uses for the files (at least 1).
size_t ParallelReaders(const FilesByFolder& files);

// Calls read(worker, index, file) once for every file, each opened through
// its folder, on one of the workers (this thread is worker 0) and in no
// given order. Meanwhile this thread first calls alongside(), when given,
// then helps reading. Helper threads are used only when the file system
// allows it and there are enough files to pay for them. An exception thrown
// by read is thrown here after every thread has stopped.
using ReadFile = std::function<void(size_t worker, size_t index, Result<std::unique_ptr<File>> file)>;
void ReadInParallel(const FilesByFolder& files, const ReadFile& read, const std::function<void()>& alongside = {});

}  // namespace kestrel
