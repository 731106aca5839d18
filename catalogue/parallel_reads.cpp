/*
 * Spreads the opening and reading of many files over a few threads. OpenFoldersOf groups the paths
 * by folder on the calling thread; ReadInParallel then lets the workers started by RunOnThreads
 * draw batches of indexes from one atomic counter until it passes the file count. The workers
 * share the folder table, that counter and a stop flag, so read must itself keep the results of
 * different workers apart.
 */
#include "catalogue/parallel_reads.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

// Below this a thread costs more than it saves.
constexpr size_t kFilesPerHelper = 32;
// Files taken at once: few trips to the shared counter, an even end.
constexpr size_t kBatch = 16;
constexpr size_t kMostWorkers = 4;

}  // namespace

FilesByFolder OpenFoldersOf(FileSystem& fs, const std::vector<std::string>& paths) {
  FilesByFolder files;
  files.parallel_ = fs.readsInParallel();
  files.folderOf_.resize(paths.size());
  files.names_.resize(paths.size());
  std::string folderPath;
  for (size_t i = 0; i < paths.size(); ++i) {
    files.names_[i] = FileNamePart(paths[i]);
    // Compares with the folder of the path before, so paths should come grouped: for a\x, b\y, a\z
    // the folder a is opened twice.
    if (files.folders_.empty() ||
        std::string_view(paths[i]).substr(0, paths[i].size() - files.names_[i].size()) != folderPath) {
      folderPath = FolderPart(paths[i]);
      files.folders_.emplace_back(fs.openFolder(folderPath));
    }
    files.folderOf_[i] = static_cast<uint32_t>(files.folders_.size() - 1);
  }
  return files;
}

size_t ParallelReaders(const FilesByFolder& files) {
  const size_t count = files.size();
  if (!files.parallel() || count < 2 * kFilesPerHelper) return 1;
  const size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // With 8 cores, 100 files give min(8, 100 / 32) = 3 workers; 64 files are the fewest that give
  // 2.
  return std::clamp<size_t>(std::min(cores, count / kFilesPerHelper), 1, kMostWorkers);
}

void RunOnThreads(size_t count, const std::function<void(size_t)>& f) {
  std::exception_ptr failure;
  std::mutex failureLock;
  auto guarded = [&](size_t i) {
    try {
      f(i);
    } catch (...) {
      std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  size_t started = 1;
  try {
    // When a thread cannot be started, started stays at its index, and the last loop runs exactly
    // the calls from there on.
    for (; started < count; ++started) helpers.emplace_back(guarded, started);
  } catch (const std::system_error&) {
  }
  // guarded lets no exception out, so the joins below are reached even when f throws here.
  if (count > 0) guarded(0);
  for (std::thread& helper : helpers) helper.join();
  // What no thread could take.
  for (size_t i = started; i < count; ++i) guarded(i);
  if (failure) std::rethrow_exception(failure);
}

void ReadInParallel(const FilesByFolder& files, const ReadFile& read, const std::function<void()>& alongside) {
  const size_t count = files.size();
  std::atomic<size_t> next{0};
  // A failure on one thread stops the others at their next batch.
  std::atomic<bool> failed{false};
  RunOnThreads(ParallelReaders(files), [&](size_t worker) {
    try {
      if (worker == 0 && alongside) alongside();
      while (!failed.load(std::memory_order_relaxed)) {
        const size_t begin = next.fetch_add(kBatch, std::memory_order_relaxed);
        if (begin >= count) return;
        for (size_t i = begin, end = std::min(count, begin + kBatch); i < end; ++i) read(worker, i, files.openRead(i));
      }
    } catch (...) {
      failed = true;
      throw;
    }
  });
}

}  // namespace kestrel
