/*
 * Wraps a file system so that chosen operations fail with an I/O error, or so that changes stop
 * after a given number of them. A wrapped call first asks fails() about its operation and path;
 * one that changes something then asks step() for leave, and what passes goes to the inner object.
 * Files and folders opened here are wrapped in turn and refer back to the one file system object,
 * so they share its faults and counters and must not outlive it. Reading and opening take no step,
 * so the state left by a simulated crash can still be inspected.
 */
#include "tests/support/fault_files.h"

#include <cerrno>

#include "platform/text.h"
#include "platform/files/windows_path.h"
#include "platform/files/wildcard.h"

namespace kestrel {

namespace {

// Injected failures say what a failing disk says.
Error Fail() { return Error::FromErrno(EIO); }

// Faults are matched against the path the file was opened by. Renaming the file later does not
// change path_, so a fault set on the new name misses a handle that is already open.
class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, FaultInjectingFileSystem& faults, std::string path)
      : inner_(std::move(inner)), faults_(faults), path_(std::move(path)) {}
  Result<int64_t> size() override {
    if (faults_.fails(FileOp::Stat, path_)) return Fail();
    return inner_->size();
  }
  // Seeking cannot be made to fail and counts neither as a call nor as a step.
  Status seek(int64_t offset) override { return inner_->seek(offset); }
  Result<size_t> read(void* buffer, size_t count) override {
    if (faults_.fails(FileOp::Read, path_)) return Fail();
    return inner_->read(buffer, count);
  }
  Result<size_t> readAt(int64_t offset, void* buffer, size_t count) override {
    if (faults_.fails(FileOp::Read, path_)) return Fail();
    return inner_->readAt(offset, buffer, count);
  }
  Result<size_t> write(const void* data, size_t count) override {
    // fails() must come before step(): an injected failure then uses up no step, and the numbering
    // of later steps stays the same. The other changing calls keep this order too.
    if (faults_.fails(FileOp::Write, path_) || !faults_.step()) return Fail();
    // Passes on half the count, rounded down, and returns the inner result, so the caller sees a
    // short count and no error: 5 bytes become 2, and 1 becomes 0. The step is already taken here.
    if (faults_.fails(FileOp::ShortWrite, path_) && count > 0) return inner_->write(data, count / 2);
    return inner_->write(data, count);
  }
  Status setLastWriteTime(std::chrono::system_clock::time_point when) override {
    if (faults_.fails(FileOp::SetTime, path_) || !faults_.step()) return Fail();
    return inner_->setLastWriteTime(when);
  }
  Status sync() override {
    // Syncing takes a step of its own, so a crash can fall between a write and its sync: with
    // crashAt_ 2, a first write passes and the sync after it fails.
    if (faults_.fails(FileOp::Sync, path_) || !faults_.step()) return Fail();
    return inner_->sync();
  }
  Result<FileIdentity> identity() override {
    if (faults_.fails(FileOp::Stat, path_)) return Fail();
    return inner_->identity();
  }

 private:
  std::unique_ptr<File> inner_;
  FaultInjectingFileSystem& faults_;
  std::string path_;
};

// Names are joined to the folder's path before matching, so a fault set on a full path applies to
// access through a folder handle as well.
class FaultyFolder : public Folder {
 public:
  FaultyFolder(std::unique_ptr<Folder> inner, FaultInjectingFileSystem& faults)
      : inner_(std::move(inner)), faults_(faults) {}

  Result<std::vector<DirEntry>> list(const std::string& pattern) override {
    // Matched against the folder itself; the pattern plays no part in it.
    if (faults_.fails(FileOp::List, path())) return Fail();
    return inner_->list(pattern);
  }
  Result<std::optional<uint32_t>> attributes(const std::string& name) override {
    if (faults_.fails(FileOp::Stat, at(name))) return Fail();
    return inner_->attributes(name);
  }
  PathKind kind(const std::string& name) override {
    // The return type has no room for an error, so a Stat fault looks like an absent entry.
    if (faults_.fails(FileOp::Stat, at(name))) return PathKind::Missing;
    return inner_->kind(name);
  }
  Result<std::unique_ptr<File>> createNew(const std::string& name) override {
    if (faults_.fails(FileOp::Create, at(name)) || !faults_.step()) return Fail();
    return faults_.wrap(inner_->createNew(name), at(name));
  }
  Status rename(const std::string& from, const std::string& to, bool replace) override {
    // Either end can carry the fault. When Rename is a counted operation, one rename that passes
    // adds two calls: with failAt_ 2, the first rename fails at its check of the new name.
    if (faults_.fails(FileOp::Rename, at(from)) || faults_.fails(FileOp::Rename, at(to)) || !faults_.step())
      return Fail();
    return inner_->rename(from, to, replace);
  }
  Status deleteFile(const std::string& name) override {
    if (faults_.fails(FileOp::Delete, at(name)) || !faults_.step()) return Fail();
    return inner_->deleteFile(name);
  }
  Status setAttributes(const std::string& name, uint32_t attributes) override {
    if (faults_.fails(FileOp::SetAttributes, at(name)) || !faults_.step()) return Fail();
    return inner_->setAttributes(name, attributes);
  }
  Status makeFolder(const std::string& name) override {
    if (faults_.fails(FileOp::MakeFolder, at(name)) || !faults_.step()) return Fail();
    return inner_->makeFolder(name);
  }
  Result<std::unique_ptr<Folder>> openFolder(const std::string& name, bool followLink) override {
    if (faults_.fails(FileOp::OpenFolder, at(name))) return Fail();
    auto folder = inner_->openFolder(name, followLink);
    if (!folder) return folder.error();
    // The subfolder is wrapped with the same faults_, so faults and step counts reach down to any
    // depth.
    return std::unique_ptr<Folder>(std::make_unique<FaultyFolder>(std::move(*folder), faults_));
  }
  Status removeFolder(const std::string& name) override {
    if (faults_.fails(FileOp::RemoveFolder, at(name)) || !faults_.step()) return Fail();
    return inner_->removeFolder(name);
  }
  Result<std::optional<std::string>> findName(const std::string& name) override {
    if (faults_.fails(FileOp::Stat, at(name))) return Fail();
    return inner_->findName(name);
  }
  const std::string& path() const override { return inner_->path(); }
  Result<std::optional<FileIdentity>> identity(const std::string& name) override {
    if (faults_.fails(FileOp::Stat, at(name))) return Fail();
    return inner_->identity(name);
  }
  Result<std::optional<EntryStat>> stat(const std::string& name) override {
    if (faults_.fails(FileOp::Stat, at(name))) return Fail();
    return inner_->stat(name);
  }
  Result<FileIdentity> selfIdentity() override {
    if (faults_.fails(FileOp::Stat, path())) return Fail();
    return inner_->selfIdentity();
  }
  Result<std::unique_ptr<File>> openRead(const std::string& name) override {
    if (faults_.fails(FileOp::OpenRead, at(name))) return Fail();
    return faults_.wrap(inner_->openRead(name), at(name));
  }
  Result<std::unique_ptr<File>> openReadWrite(const std::string& name) override {
    if (faults_.fails(FileOp::OpenReadWrite, at(name))) return Fail();
    return faults_.wrap(inner_->openReadWrite(name), at(name));
  }
  Status link(const std::string& name, Folder& to, const std::string& toName) override {
    // The inner folder is given the inner target, not the wrapper around it. A target of another
    // type gives null here and is passed on as it is.
    auto* target = dynamic_cast<FaultyFolder*>(&to);
    // Acts like a file system without hard links, which answers EPERM. This comes before the other
    // checks, so it uses up no call and no step.
    if (faults_.noSecondNames) return Error::FromErrno(EPERM);
    if (faults_.fails(FileOp::Link, at(name)) || !faults_.step()) return Fail();
    return inner_->link(name, target ? *target->inner_ : to, toName);
  }
  Status move(const std::string& name, Folder& to, const std::string& toName, bool replace) override {
    auto* target = dynamic_cast<FaultyFolder*>(&to);
    if (faults_.fails(FileOp::Rename, at(name)) || faults_.fails(FileOp::Rename, Within(to, toName)) ||
        !faults_.step())
      return Fail();
    return inner_->move(name, target ? *target->inner_ : to, toName, replace);
  }
  Status syncFileSystem() override {
    if (faults_.fails(FileOp::Sync, path()) || !faults_.step()) return Fail();
    return inner_->syncFileSystem();
  }
  Status tryLock() override { return inner_->tryLock(); }
  void writeBack() override { inner_->writeBack(); }

 private:
  // Static, so that move() can also build the path of a name in the target folder.
  static std::string Within(const Folder& folder, const std::string& name) { return JoinPath(folder.path(), name); }
  std::string at(const std::string& name) const { return Within(*this, name); }

  std::unique_ptr<Folder> inner_;
  FaultInjectingFileSystem& faults_;
};

}  // namespace

// The path is stored case-folded, and fails() folds the path it looks up, so case does not matter
// for an exact match. A path with * or ? also serves as a pattern.
void FaultInjectingFileSystem::failOn(FileOp op, const std::string& path) { faults_.emplace(op, FoldCase(path)); }

bool FaultInjectingFileSystem::fails(FileOp op, const std::string& path) {
  // Calls are counted just for operations in failing_, whatever their path, and all those
  // operations share one counter.
  if (failing_.count(op) > 0) {
    ++calls_;
    // With failAt_ 3 the third counted call fails; with persist_ the fourth and later ones fail as
    // well. failed_ records this kind of failure, not the path faults below.
    if (calls_ == failAt_ || (persist_ && calls_ > failAt_)) {
      failed_ = true;
      return true;
    }
  }
  if (faults_.empty()) return false;
  if (faults_.count({op, FoldCase(path)}) > 0) return true;
  for (const auto& [faultOp, pattern] : faults_)
    if (faultOp == op && pattern.find_first_of("*?") != std::string::npos && MatchesWildcard(path, pattern)) return true;
  return false;
}

bool FaultInjectingFileSystem::step() {
  // A refused step does not raise steps_, so once the limit is reached all later steps are refused
  // too. With crashAt_ 3, steps 1 and 2 pass, steps_ stays at 2, and 2 + 1 >= 3 holds from then
  // on. Zero means no crash.
  if (crashAt_ != 0 && steps_ + 1 >= crashAt_) {
    crashed_ = true;
    return false;
  }
  // Runs before the change is made, with the number of the step about to happen, so the callback
  // sees the state that earlier steps left. It is not called for a refused step.
  if (onStep) onStep(steps_ + 1);
  ++steps_;
  return true;
}

Result<std::unique_ptr<File>> FaultInjectingFileSystem::wrap(Result<std::unique_ptr<File>> file,
                                                             const std::string& path) {
  // An error of the inner call is handed back unchanged, so real failures keep their own code.
  if (!file) return file;
  return std::unique_ptr<File>(std::make_unique<FaultyFile>(std::move(*file), *this, path));
}

Result<std::vector<DirEntry>> FaultInjectingFileSystem::list(const std::string& folder, const std::string& pattern) {
  if (fails(FileOp::List, folder)) return Fail();
  return inner_.list(folder, pattern);
}

Result<std::unique_ptr<File>> FaultInjectingFileSystem::openRead(const std::string& path) {
  if (fails(FileOp::OpenRead, path)) return Fail();
  return wrap(inner_.openRead(path), path);
}

Result<std::unique_ptr<File>> FaultInjectingFileSystem::openReadWrite(const std::string& path) {
  if (fails(FileOp::OpenReadWrite, path)) return Fail();
  return wrap(inner_.openReadWrite(path), path);
}

Result<std::unique_ptr<File>> FaultInjectingFileSystem::createOrReplace(const std::string& path) {
  // Creating takes a step, unlike the two opens above, because it can change what is on the disk.
  if (fails(FileOp::Create, path) || !step()) return Fail();
  return wrap(inner_.createOrReplace(path), path);
}

Status FaultInjectingFileSystem::deleteFile(const std::string& path) {
  if (fails(FileOp::Delete, path) || !step()) return Fail();
  return inner_.deleteFile(path);
}

Status FaultInjectingFileSystem::removeEmptyFolder(const std::string& path) {
  if (fails(FileOp::RemoveFolder, path) || !step()) return Fail();
  return inner_.removeEmptyFolder(path);
}

Status FaultInjectingFileSystem::makeFolderPath(const std::string& path) {
  // One step covers the whole call, however many folders it makes, so a crash cannot fall between
  // them.
  if (fails(FileOp::MakeFolder, path) || !step()) return Fail();
  return inner_.makeFolderPath(path);
}

Status FaultInjectingFileSystem::setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) {
  if (fails(FileOp::SetTime, path) || !step()) return Fail();
  return inner_.setLastWriteTime(path, when);
}

Result<std::unique_ptr<Folder>> FaultInjectingFileSystem::openFolder(const std::string& path) {
  if (fails(FileOp::OpenFolder, path)) return Fail();
  auto folder = inner_.openFolder(path);
  if (!folder) return folder.error();
  return std::unique_ptr<Folder>(std::make_unique<FaultyFolder>(std::move(*folder), *this));
}

Status FaultInjectingFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  if (fails(FileOp::SetAttributes, path) || !step()) return Fail();
  return inner_.setAttributes(path, attributes);
}

}  // namespace kestrel
