/*
 * Hands file operations on to another file system, except those that failOn has marked to fail. A
 * fault is a pair of operation and folded path, and fails is the one place where a call is matched
 * against them. Folders opened here come back wrapped and ask again at each call, with the full
 * path put together, so a fault is met whether a file is reached by path or through its folder.
 * Files instead get their faults fixed as they are opened.
 */
#include "platform/fault_files.h"

#include "platform/text.h"
#include "platform/wildcard.h"

namespace kestrel {

namespace {

// An open file with at least one fault. An injected failure returns before inner_ is called, so
// the file and its position stay as they were.
class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, bool failRead, bool failWrite, bool shortWrite, bool failTime)
      : inner_(std::move(inner)), failRead_(failRead), failWrite_(failWrite), shortWrite_(shortWrite),
        failTime_(failTime) {}
  int64_t size() override { return inner_->size(); }
  bool seek(int64_t offset) override { return inner_->seek(offset); }
  int64_t read(void* buffer, size_t count) override { return failRead_ ? -1 : inner_->read(buffer, count); }
  int64_t readAt(int64_t offset, void* buffer, size_t count) override {
    return failRead_ ? -1 : inner_->readAt(offset, buffer, count);
  }
  int64_t write(const void* data, size_t count) override {
    if (failWrite_) return -1;
    // Half the bytes really reach the file and the caller gets the inner count: of 5 asked for, 2
    // are passed on, of 1 none. A full write failure, tested above, wins over this.
    if (shortWrite_ && count > 0) return inner_->write(data, count / 2);
    return inner_->write(data, count);
  }
  bool setLastWriteTime(std::chrono::system_clock::time_point when) override {
    return !failTime_ && inner_->setLastWriteTime(when);
  }

 private:
  std::unique_ptr<File> inner_;
  bool failRead_;
  bool failWrite_;
  bool shortWrite_;
  bool failTime_;
};

// Keeps a reference to the file system that made it, which must therefore outlive it and every
// folder opened from it. Lookups (attributes, kind, findName) have no fault and go straight
// through.
class FaultyFolder : public Folder {
 public:
  FaultyFolder(std::unique_ptr<Folder> inner, FaultInjectingFileSystem& faults)
      : inner_(std::move(inner)), faults_(faults) {}

  std::optional<std::vector<DirEntry>> list(const std::string& pattern) override {
    // Matched against the folder's own path, not the pattern. The caller gets nothing at all,
    // which differs from the empty list of an empty folder.
    if (faults_.fails(FileOp::List, path())) return std::nullopt;
    return inner_->list(pattern);
  }
  std::optional<uint32_t> attributes(const std::string& name) override { return inner_->attributes(name); }
  PathKind kind(const std::string& name) override { return inner_->kind(name); }
  std::unique_ptr<File> createNew(const std::string& name) override {
    if (faults_.fails(FileOp::Create, at(name))) return nullptr;
    return faults_.wrap(inner_->createNew(name), at(name));
  }
  bool rename(const std::string& from, const std::string& to, bool replace) override {
    // A fault on either name stops the rename, before anything has moved.
    if (faults_.fails(FileOp::Rename, at(from)) || faults_.fails(FileOp::Rename, at(to))) return false;
    return inner_->rename(from, to, replace);
  }
  bool deleteFile(const std::string& name) override {
    return !faults_.fails(FileOp::Delete, at(name)) && inner_->deleteFile(name);
  }
  bool setAttributes(const std::string& name, uint32_t attributes) override {
    return !faults_.fails(FileOp::SetAttributes, at(name)) && inner_->setAttributes(name, attributes);
  }
  bool makeFolder(const std::string& name) override {
    return !faults_.fails(FileOp::MakeFolder, at(name)) && inner_->makeFolder(name);
  }
  std::unique_ptr<Folder> openFolder(const std::string& name, bool followLink) override {
    if (faults_.fails(FileOp::OpenFolder, at(name))) return nullptr;
    auto folder = inner_->openFolder(name, followLink);
    if (!folder) return nullptr;
    // Wrapped with the same faults, so they also hold for whatever is reached further down.
    return std::make_unique<FaultyFolder>(std::move(folder), faults_);
  }
  bool removeFolder(const std::string& name) override {
    return !faults_.fails(FileOp::RemoveFolder, at(name)) && inner_->removeFolder(name);
  }
  std::optional<std::string> findName(const std::string& name) override { return inner_->findName(name); }
  const std::string& path() const override { return inner_->path(); }

 private:
  // The full path that faults are matched by. "C:\" and "a.txt" give "C:\a.txt", and "C:\K" gives
  // "C:\K\a.txt": a doubled separator would miss a fault set by its plain path.
  std::string at(const std::string& name) const {
    const std::string& folder = path();
    return folder.empty() || folder.back() == '\\' ? folder + name : folder + "\\" + name;
  }

  std::unique_ptr<Folder> inner_;
  FaultInjectingFileSystem& faults_;
};

}  // namespace

void FaultInjectingFileSystem::failOn(FileOp op, const std::string& path) { faults_.emplace(op, FoldCase(path)); }

// Asking does not use a fault up: it holds for every later call too. A path set literally is found
// by the lookup; only entries with "*" or "?" need the walk through all faults.
bool FaultInjectingFileSystem::fails(FileOp op, const std::string& path) const {
  if (faults_.empty()) return false;
  if (faults_.count({op, FoldCase(path)}) > 0) return true;
  for (const auto& [faultOp, pattern] : faults_)
    if (faultOp == op && pattern.find_first_of("*?") != std::string::npos && MatchesWildcard(path, pattern)) return true;
  return false;
}

std::unique_ptr<File> FaultInjectingFileSystem::wrap(std::unique_ptr<File> file, const std::string& path) {
  // The open failed by itself, and the caller sees that as it is.
  if (!file) return file;
  const bool failRead = fails(FileOp::Read, path);
  const bool failWrite = fails(FileOp::Write, path);
  const bool shortWrite = fails(FileOp::ShortWrite, path);
  const bool failTime = fails(FileOp::SetTime, path);
  // The four answers above are taken once: a read or write fault set later does not reach a file
  // already open. One without faults is returned bare.
  if (!failRead && !failWrite && !shortWrite && !failTime) return file;
  return std::make_unique<FaultyFile>(std::move(file), failRead, failWrite, shortWrite, failTime);
}

std::optional<std::vector<DirEntry>> FaultInjectingFileSystem::list(const std::string& folder,
                                                                   const std::string& pattern) {
  if (fails(FileOp::List, folder)) return std::nullopt;
  return inner_.list(folder, pattern);
}

std::unique_ptr<File> FaultInjectingFileSystem::openRead(const std::string& path) {
  if (fails(FileOp::OpenRead, path)) return nullptr;
  return wrap(inner_.openRead(path), path);
}

std::unique_ptr<File> FaultInjectingFileSystem::openReadWrite(const std::string& path) {
  if (fails(FileOp::OpenReadWrite, path)) return nullptr;
  return wrap(inner_.openReadWrite(path), path);
}

std::unique_ptr<File> FaultInjectingFileSystem::createOrReplace(const std::string& path) {
  // Shares its operation with createNew of a folder, so one fault stops both. It is tested first,
  // so a file already there keeps its content.
  if (fails(FileOp::Create, path)) return nullptr;
  return wrap(inner_.createOrReplace(path), path);
}

bool FaultInjectingFileSystem::deleteFile(const std::string& path) {
  return !fails(FileOp::Delete, path) && inner_.deleteFile(path);
}

bool FaultInjectingFileSystem::removeEmptyFolder(const std::string& path) {
  return !fails(FileOp::RemoveFolder, path) && inner_.removeEmptyFolder(path);
}

bool FaultInjectingFileSystem::makeFolderPath(const std::string& path) {
  // Only the whole path asked for is tested: a fault on "C:\K\A" does not stop the making of
  // "C:\K\A\B".
  return !fails(FileOp::MakeFolder, path) && inner_.makeFolderPath(path);
}

bool FaultInjectingFileSystem::setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) {
  return !fails(FileOp::SetTime, path) && inner_.setLastWriteTime(path, when);
}

std::unique_ptr<Folder> FaultInjectingFileSystem::openFolder(const std::string& path) {
  if (fails(FileOp::OpenFolder, path)) return nullptr;
  auto folder = inner_.openFolder(path);
  // Needed before wrapping, since FaultyFolder calls its inner folder without a test, even for
  // path().
  if (!folder) return nullptr;
  return std::make_unique<FaultyFolder>(std::move(folder), *this);
}

bool FaultInjectingFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  return !fails(FileOp::SetAttributes, path) && inner_.setAttributes(path, attributes);
}

}  // namespace kestrel
