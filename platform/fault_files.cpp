#include "platform/fault_files.h"

#include "platform/text.h"

namespace kestrel {

namespace {

class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> inner, bool failRead, bool failWrite)
      : inner_(std::move(inner)), failRead_(failRead), failWrite_(failWrite) {}
  int64_t size() override { return inner_->size(); }
  bool seek(int64_t offset) override { return inner_->seek(offset); }
  int64_t read(void* buffer, size_t count) override { return failRead_ ? -1 : inner_->read(buffer, count); }
  int64_t write(const void* data, size_t count) override { return failWrite_ ? -1 : inner_->write(data, count); }

 private:
  std::unique_ptr<File> inner_;
  bool failRead_;
  bool failWrite_;
};

}  // namespace

void FaultInjectingFileSystem::failOn(FileOp op, const std::string& path) { faults_.emplace(op, FoldCase(path)); }

bool FaultInjectingFileSystem::fails(FileOp op, const std::string& path) const {
  return !faults_.empty() && faults_.count({op, FoldCase(path)}) > 0;
}

std::unique_ptr<File> FaultInjectingFileSystem::wrap(std::unique_ptr<File> file, const std::string& path) {
  if (!file) return file;
  const bool failRead = fails(FileOp::Read, path);
  const bool failWrite = fails(FileOp::Write, path);
  if (!failRead && !failWrite) return file;
  return std::make_unique<FaultyFile>(std::move(file), failRead, failWrite);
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
  return !fails(FileOp::MakeFolder, path) && inner_.makeFolderPath(path);
}

bool FaultInjectingFileSystem::setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) {
  return !fails(FileOp::SetTime, path) && inner_.setLastWriteTime(path, when);
}

bool FaultInjectingFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  return !fails(FileOp::SetAttributes, path) && inner_.setAttributes(path, attributes);
}

}  // namespace kestrel
