// Reading many library files at once: opening and reading a file costs more
// than what is done with its bytes, and another core can do half of it.
#pragma once

#include <cstddef>
#include <functional>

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

// How many workers ReadInParallel uses for count files (at least 1).
size_t ParallelReaders(const FileSystem& fs, size_t count);

}  // namespace kestrel
