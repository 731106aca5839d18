// A file layer that fails chosen operations on chosen paths. Tests run as
// root in CI, where file modes cannot produce permission errors; this is how
// they make a delete, an open or a write fail.
#pragma once

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/files/files.h"

namespace kestrel {

enum class FileOp {
  List, OpenRead, OpenReadWrite, Create, Read, Write, Delete, RemoveFolder, MakeFolder, SetTime, SetAttributes,
  OpenFolder, Rename,
  ShortWrite,  // a write puts down half of what it was given and says so
  Link, Sync,
  Stat,  // a look at an entry: attributes, identity, kind, a name's spelling
};

class FaultInjectingFileSystem : public FileSystem {
 public:
  explicit FaultInjectingFileSystem(FileSystem& inner) : inner_(inner) {}

  // Makes op fail for path (the Windows path text as the program builds it,
  // compared without regard to case; "*" and "?" match as in folder
  // listings, so "C:\\PB\\Help\\*" names everything written there). Inside an
  // opened folder the path is the folder's path followed by the entry name; a
  // rename fails when either of its names matches.
  void failOn(FileOp op, const std::string& path);
  void clear() {
    faults_.clear();
    failing_.clear();
  }

  // A failing disk: the calls of the kinds in ops are counted from 1, on
  // every path; the nth fails, and with persist every later one too.
  void failCalls(std::set<FileOp> ops, size_t nth, bool persist) {
    failing_ = std::move(ops);
    failAt_ = nth;
    persist_ = persist;
    calls_ = 0;
    failed_ = false;
  }
  // The calls of those kinds so far, and whether one was failed.
  size_t calls() const { return calls_; }
  bool failedCall() const { return failed_; }

  // A crash, as far as the disk can tell: the step-th operation that
  // changes something (1 for the first) and every one after it fail without
  // doing anything, as if the program had died just before it. 0 never.
  void crashAtStep(size_t step) {
    crashAt_ = step;
    steps_ = 0;
    crashed_ = false;
  }
  // A crash after moreSteps further changing operations, from where a run
  // has come: set from onStep, it crashes a run at a point it found.
  void crashAfter(size_t moreSteps) { crashAt_ = steps_ + 1 + moreSteps; }
  // The changing operations done so far (since crashAtStep).
  size_t steps() const { return steps_; }
  // Whether an operation was refused for the crash.
  bool crashed() const { return crashed_; }
  // Counts one changing operation; false when it must not happen.
  bool step();
  // Called before each changing operation with its number (1 for the
  // first): where a test kills the process or sends it a signal.
  std::function<void(size_t)> onStep;
  // A file system that gives no file a second name (FAT): every link is
  // refused as such.
  bool noSecondNames = false;

  PathKind kind(const std::string& path) override {
    if (fails(FileOp::Stat, path)) return PathKind::Missing;
    return inner_.kind(path);
  }
  Result<std::vector<DirEntry>> list(const std::string& folder, const std::string& pattern) override;
  Result<FolderKey> folderKey(const std::string& path) override { return inner_.folderKey(path); }
  Result<std::unique_ptr<File>> openRead(const std::string& path) override;
  Result<std::unique_ptr<File>> openReadWrite(const std::string& path) override;
  Result<std::unique_ptr<File>> createOrReplace(const std::string& path) override;
  Status deleteFile(const std::string& path) override;
  Status removeEmptyFolder(const std::string& path) override;
  Status makeFolderPath(const std::string& path) override;
  Status setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) override;
  Status setAttributes(const std::string& path, uint32_t attributes) override;
  Result<std::unique_ptr<Folder>> openFolder(const std::string& path) override;
  std::optional<std::string> hostPath(const std::string& path) override { return inner_.hostPath(path); }
  void forgetCachedLookups() override { inner_.forgetCachedLookups(); }

  // Whether this call of op on path is to fail; counts it for failCalls.
  bool fails(FileOp op, const std::string& path);
  Result<std::unique_ptr<File>> wrap(Result<std::unique_ptr<File>> file, const std::string& path);

 private:

  FileSystem& inner_;
  std::set<std::pair<FileOp, std::string>> faults_;  // paths folded
  std::set<FileOp> failing_;
  size_t failAt_ = 0;
  bool persist_ = false;
  size_t calls_ = 0;
  bool failed_ = false;
  size_t crashAt_ = 0;
  size_t steps_ = 0;
  bool crashed_ = false;
};

}  // namespace kestrel
