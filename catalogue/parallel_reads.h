// Reading many library files at once: opening and reading a file costs more
// than what is done with its bytes, and another core can do half of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"

namespace kestrel {

// Calls read(worker, index) once for every index below count, each on one of
// `workers` threads (this one is worker 0) and in no given order. Meanwhile
// this thread first calls alongside(), when given, then helps reading. Helper
// threads are used only when the file system allows it and there are enough
// files to pay for them. An exception thrown by read is thrown here after
// every thread has stopped.
void ReadInParallel(FileSystem& fs, size_t count, const std::function<void(size_t worker, size_t index)>& read,
                    const std::function<void()>& alongside = {});

// Calls f(i) for every i below count, each on a thread of its own (0 on this
// one), and returns when all are done. What f throws is thrown here then
// (the first of several); without threads to be had, they run here in turn.
void RunOnThreads(size_t count, const std::function<void(size_t)>& f);

// The folders of many files, each opened once, on the calling thread: the
// file system's own lookups belong to one thread, a folder's handle does not.
struct FilesByFolder {
  std::vector<std::unique_ptr<Folder>> folders;  // nullptr where one cannot be opened
  std::vector<uint32_t> folderOf;
  std::vector<std::string> names;  // each file's name in its folder

  // File i, opened inside its folder, on any thread; nullptr when that fails,
  // and the caller opens it by its path on the calling thread.
  std::unique_ptr<File> openRead(size_t i) const;
};
FilesByFolder OpenFoldersOf(FileSystem& fs, const std::vector<std::string>& paths);

// How many workers ReadInParallel uses for count files (at least 1).
size_t ParallelReaders(const FileSystem& fs, size_t count);

}  // namespace kestrel
