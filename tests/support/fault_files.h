// A file layer that fails chosen operations on chosen paths. Tests run as
// root in CI, where file modes cannot produce permission errors; this is how
// they make a delete, an open or a write fail.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <utility>

#include "platform/files.h"

namespace kestrel {

enum class FileOp {
  List, OpenRead, OpenReadWrite, Create, Read, Write, Delete, RemoveFolder, MakeFolder, SetTime, SetAttributes,
  OpenFolder, Rename,
  ShortWrite,  // a write puts down half of what it was given and says so
  Link, Sync,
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
  void clear() { faults_.clear(); }

  // A crash, as far as the disk can tell: the step-th operation that
  // changes something (1 for the first) and every one after it fail without
  // doing anything, as if the program had died just before it. 0 never.
  void crashAtStep(size_t step) {
    crashAt_ = step;
    steps_ = 0;
    crashed_ = false;
  }
  // The changing operations done so far (since crashAtStep).
  size_t steps() const { return steps_; }
  // Whether an operation was refused for the crash.
  bool crashed() const { return crashed_; }
  // Counts one changing operation; false (with errno set) when it must not
  // happen.
  bool step();
  // Called before each changing operation with its number (1 for the
  // first): where a test kills the process or sends it a signal.
  std::function<void(size_t)> onStep;

  PathKind kind(const std::string& path) override { return inner_.kind(path); }
  std::optional<std::vector<DirEntry>> list(const std::string& folder, const std::string& pattern) override;
  std::optional<FolderKey> folderKey(const std::string& path) override { return inner_.folderKey(path); }
  std::unique_ptr<File> openRead(const std::string& path) override;
  std::unique_ptr<File> openReadWrite(const std::string& path) override;
  std::unique_ptr<File> createOrReplace(const std::string& path) override;
  bool deleteFile(const std::string& path) override;
  bool removeEmptyFolder(const std::string& path) override;
  bool makeFolderPath(const std::string& path) override;
  bool setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) override;
  bool setAttributes(const std::string& path, uint32_t attributes) override;
  std::unique_ptr<Folder> openFolder(const std::string& path) override;
  std::optional<std::string> hostPath(const std::string& path) override { return inner_.hostPath(path); }
  void forgetCachedLookups() override { inner_.forgetCachedLookups(); }

  bool fails(FileOp op, const std::string& path) const;
  std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path);

 private:

  FileSystem& inner_;
  std::set<std::pair<FileOp, std::string>> faults_;  // paths folded
  size_t crashAt_ = 0;
  size_t steps_ = 0;
  bool crashed_ = false;
};

}  // namespace kestrel
