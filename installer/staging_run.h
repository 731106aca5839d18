// Staging an archive's scheme into a change, shared by a single install and
// an import that puts several archives into one change.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "change/file_change.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "platform/files/windows_path.h"
#include "platform/interaction.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace kestrel {

inline void ItemFailed(Interaction& ui, const InstallItems& items, size_t item, const Error& why) {
  ui.message("ERROR", "Could not unzip file " + items.fileName(item), MessageIcon::Error, why.reason);
}

// Commits change, each step that failed told to failed (which says whether
// it told the user of it): how the extraction ended.
inline Extraction CommitStaged(FileChange& change, const std::function<bool(size_t, const Error&)>& failed) {
  bool itemReported = false;
  const Status committed = change.commit([&](size_t placement, const Error& why) {
    itemReported = failed(placement, why) || itemReported;
  });
  if (committed) {
    AbsorbInterrupt();
    return {Extraction::Outcome::Installed, {}};
  }
  if (change.pending()) {
    const std::vector<std::string>& problems = change.problems();
    return {Extraction::Outcome::Pending, Error::Because(problems.empty() ? committed.error().reason : problems.front())};
  }
  return {Extraction::Outcome::Failed, itemReported ? Error{} : committed.error()};
}

// Takes back a change whose staging failed or was stopped: the files written
// so far go again, as many as were written, saying so as working.
inline Extraction TakeBackStaged(FileChange& change, Interaction& ui, const std::string& working) {
  ui.working(working);
  change.setProgress([&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  change.rollback();
  if (change.pending()) return {Extraction::Outcome::Pending, Error::Because(change.problems().front())};
  if (InterruptRequested()) return {Extraction::Outcome::Interrupted, {}};
  return {Extraction::Outcome::Failed, {}};
}

// Writes through to file, with the first four bytes turned from the enabled
// state tag into the disabled one, as a disable would rewrite them.
class DisablingFile : public File {
 public:
  explicit DisablingFile(File& file) : file_(file) {}
  Result<int64_t> size() override { return file_.size(); }
  Status seek(int64_t offset) override {
    Status done = file_.seek(offset);
    if (done) at_ = static_cast<uint64_t>(offset);
    return done;
  }
  Result<size_t> read(void* buffer, size_t count) override { return file_.read(buffer, count); }
  Result<size_t> readAt(int64_t offset, void* buffer, size_t count) override {
    return file_.readAt(offset, buffer, count);
  }
  Result<size_t> write(const void* data, size_t count) override {
    static constexpr char kEnabled[4] = {'E', 'R', 'U', 'P'}, kDisabled[4] = {'K', 'C', 'A', 'B'};
    if (at_ >= 4 || count == 0) return counted(file_.write(data, count));
    std::string head(static_cast<const char*>(data), std::min<size_t>(count, 4 - at_));
    for (size_t k = 0; k < head.size(); ++k)
      if (head[k] == kEnabled[at_ + k]) head[k] = kDisabled[at_ + k];
    const Result<size_t> first = counted(file_.write(head.data(), head.size()));
    if (!first || *first < head.size() || head.size() == count) return first;
    const Result<size_t> rest = counted(file_.write(static_cast<const char*>(data) + head.size(), count - head.size()));
    if (!rest) return rest;
    return head.size() + *rest;
  }
  Status setLastWriteTime(std::chrono::system_clock::time_point when) override { return file_.setLastWriteTime(when); }
  Status sync() override { return file_.sync(); }
  Result<FileIdentity> identity() override { return file_.identity(); }

 private:
  Result<size_t> counted(Result<size_t> written) {
    if (written) at_ += *written;
    return written;
  }
  File& file_;
  uint64_t at_ = 0;
};

// The plan's entries staged into a change, one after the other, with how
// far the work has come.
class StagingRun {
 public:
  StagingRun(FileSystem& fs, Interaction& ui, const InstallItems& plan, FileChange& change, const std::string& archive)
      : ui_(ui), plan_(plan), change_(change), positions_(plan.size(), -1) {
    // Until the first file is written, the work goes on with nothing done.
    const auto nothingYet = [&](size_t, size_t) { ui.progress(0, plan.size(), 0, 0); };
    directory_ = ZipDirectory::Open(fs, archive, nothingYet);
    // Names in place are mostly those of the archive.
    change_.reserve(plan.size(), plan.fileNameBytes());
    // Each item is found again by its full name, as the scheme showed it.
    for (size_t i = 0; i < plan.size() && directory_; ++i) {
      nothingYet(i, plan.size());
      positions_[i] = directory_->find(plan.archiveName(i));
      if (const auto info = directory_->info(positions_[i])) totalBytes_ += info->uncompressedSize;
    }
  }

  // Every item staged, each failure told; false when any failed. A stop
  // ends it early.
  bool stageAll() {
    bool failed = false;
    for (size_t i = 0; i < plan_.size() && !InterruptRequested(); ++i) {
      ui_.progress(i, plan_.size(), doneBytes_, totalBytes_);
      const Result<size_t> staged = stage(i);
      if (InterruptRequested()) break;
      if (!staged) {
        failed = true;
        ItemFailed(ui_, plan_, i, staged.error());
      }
    }
    return !failed;
  }

  // The change made durable and carried out; a failed item told as the
  // item of the plan it comes from.
  Extraction commit() {
    ui_.progress(plan_.size(), plan_.size(), doneBytes_, totalBytes_);
    // From the commit on, a stop waits for the change to be complete. Putting
    // many files in place takes a while too: it counts as the last report
    // again, so that whoever shows progress can keep showing it.
    change_.setProgress([&](size_t, size_t) { ui_.progress(plan_.size(), plan_.size(), doneBytes_, totalBytes_); });
    return CommitStaged(change_, [&](size_t placement, const Error& why) {
      ItemFailed(ui_, plan_, itemOf_[placement], why);
      return true;
    });
  }

  // These items are written with the disabled state tag: a library
  // installed as disabled, with its residents.
  void writeDisabled(std::vector<bool> items) { disabled_ = std::move(items); }

  // The plan item placement i comes from.
  std::optional<size_t> itemOf(size_t placement) const {
    if (placement >= itemOf_.size()) return std::nullopt;
    return itemOf_[placement];
  }

 private:
  Result<size_t> stage(size_t i) {
    const std::optional<ZipEntryInfo> info = directory_ ? directory_->info(positions_[i]) : std::nullopt;
    if (!info)
      return Error::Because(directory_ ? ZipResultText(ZipResult::NoEntry) : "the file is no longer a ZIP archive");
    // The file takes the name the archive gives the entry found, as Windows
    // would store it.
    const std::string fileName = WindowsStoredName(FileNamePart(info->name));
    Result<size_t> staged = change_.stage(plan_.destination(i), fileName, EntryAttributes(*info), [&](File& out) {
      return extract(i, *info, out);
    });
    if (staged) {
      doneBytes_ += info->uncompressedSize;
      itemOf_.resize(std::max(itemOf_.size(), *staged + 1));
      itemOf_[*staged] = static_cast<uint32_t>(i);
    }
    return staged;
  }

  Status extract(size_t i, const ZipEntryInfo& info, File& file) {
    DisablingFile disabling(file);
    File& out = i < disabled_.size() && disabled_[i] ? disabling : file;
    const ZipResult extracted = directory_->extract(positions_[i], out, [&](uint64_t written) {
      ui_.progress(i, plan_.size(), doneBytes_ + written, totalBytes_);
      return !InterruptRequested();
    });
    if (extracted == ZipResult::WriteFailed) return directory_->writeError();
    if (extracted != ZipResult::Ok) return Error::Because(ZipResultText(extracted));
    if (auto when = EntryWriteTime(info))
      if (Status set = out.setLastWriteTime(*when); !set) return set;
    return {};
  }

  Interaction& ui_;
  const InstallItems& plan_;
  FileChange& change_;
  std::unique_ptr<ZipDirectory> directory_;
  std::vector<int> positions_;
  uint64_t totalBytes_ = 0;
  uint64_t doneBytes_ = 0;
  std::vector<uint32_t> itemOf_;  // the plan item each placement comes from
  std::vector<bool> disabled_;
};

}  // namespace kestrel
