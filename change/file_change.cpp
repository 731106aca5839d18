#include "change/file_change.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "change/change_steps.h"
#include "change/folder_cache.h"
#include "change/staging.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace kestrel {

namespace {

// Writes staged files to the disk in the background while more are staged,
// so that the sync before the commit finds little left to write.
class WriteBehind {
 public:
  explicit WriteBehind(std::unique_ptr<Folder> folder) : folder_(std::move(folder)) {
    if (folder_) thread_ = std::thread([this] { run(); });
  }
  ~WriteBehind() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(50), [this] { return stopping_; })) {
      hold.unlock();
      folder_->writeBack();
      hold.lock();
    }
  }

  std::unique_ptr<Folder> folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

// Passes a staged file's bytes on, counting them and their CRC-32: the
// journal says what each staged file holds, so that nothing else is placed.
class CountingFile : public File {
 public:
  explicit CountingFile(File& inner) : inner_(inner) {}
  int64_t size() override { return inner_.size(); }
  bool seek(int64_t offset) override {
    // Staged files are written from first byte to last.
    if (offset != static_cast<int64_t>(bytes)) {
      errno = ESPIPE;
      return false;
    }
    return inner_.seek(offset);
  }
  int64_t read(void* buffer, size_t count) override { return inner_.read(buffer, count); }
  int64_t readAt(int64_t offset, void* buffer, size_t count) override { return inner_.readAt(offset, buffer, count); }
  int64_t write(const void* data, size_t count) override {
    const int64_t put = inner_.write(data, count);
    if (put > 0) {
      crc = Crc32(crc, std::string_view(static_cast<const char*>(data), static_cast<size_t>(put)));
      bytes += static_cast<uint64_t>(put);
    }
    return put;
  }
  bool setLastWriteTime(std::chrono::system_clock::time_point when) override { return inner_.setLastWriteTime(when); }
  bool sync() override { return inner_.sync(); }
  std::optional<FileIdentity> identity() override { return inner_.identity(); }

  uint64_t bytes = 0;
  uint32_t crc = 0;

 private:
  File& inner_;
};

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }

// Earlier versions staged files beside their destinations as
// ~kestrel-PROCESS-N.tmp and set replaced files aside as .bak; a killed run
// left them there. The temporary files are removed; a set-aside file may be
// the only copy of what it replaced, so it stays and is named.
bool IsLegacyTemporary(const std::string& name, const char* suffix) {
  return name.rfind("~kestrel-", 0) == 0 && name.size() > 13 && name.compare(name.size() - 4, 4, suffix) == 0;
}

void SweepLegacyLeftovers(Folder& home, Recovery& recovery) {
  std::vector<std::string> folders = {"", "PureLibraries\\UserLibraries\\", "Residents\\", "Help\\", "Examples\\"};
  for (const char* parent : {"Subsystems\\", "Examples\\"}) {
    auto opened = OpenFolderBelow(home, parent);
    if (!opened) continue;
    auto entries = (*opened)->list("*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.link || e.kind != PathKind::Folder) continue;
      folders.push_back(std::string(parent) + e.name + (std::string(parent) == "Subsystems\\" ? "\\Purelibraries\\" : "\\"));
    }
  }
  for (const std::string& relative : folders) {
    auto folder = OpenFolderBelow(home, relative);
    if (!folder) continue;
    auto entries = (*folder)->list("~kestrel-*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.kind != PathKind::File || e.link) continue;
      if (IsLegacyTemporary(e.name, ".tmp") && (*folder)->deleteFile(e.name)) ++recovery.leftovers;
      if (IsLegacyTemporary(e.name, ".bak")) recovery.keptAside.push_back(Join((*folder)->path(), e.name));
    }
  }
}

std::string WaitText(const std::string& home) {
  return "Waiting for another program to finish its change to " + home + " ...";
}

}  // namespace

// --- the lock ---

Result<std::unique_ptr<InstallationLock>> InstallationLock::Take(FileSystem& fs, const std::string& home,
                                                                 const LockWaiter& wait, const StepProgress& progress) {
  if (home.empty()) return Error::Because("no installation folder");
  auto folder = fs.openFolder(home);
  if (!folder) return Error::FromErrno();
  if (!folder->tryLock()) {
    if (errno != EWOULDBLOCK) return Error::FromErrno();
    if (!wait) return Error::FromErrno(EWOULDBLOCK);
    if (!wait([&folder] { return folder->tryLock(); })) return Error::Because("gave up waiting for another program");
  }
  std::unique_ptr<InstallationLock> lock(new InstallationLock(std::move(folder), home));
  lock->recovery_ = RecoverChange(*lock->home_, progress);
  return lock;
}

Result<std::unique_ptr<InstallationLock>> TakeInstallationLock(FileSystem& fs, const std::string& home, Interaction& ui) {
  bool stopped = false;
  auto lock = InstallationLock::Take(
      fs, home,
      [&](const std::function<bool()>& tryAgain) {
        const bool ended = ui.waitUntil(WaitText(home), [&] {
          // Ctrl-C, a hang-up or a polite kill end the wait as giving up does.
          if (InterruptRequested()) return stopped = true;
          return tryAgain();
        });
        return ended && !stopped;
      },
      [&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  if (!lock && stopped) return Error::Because("stopped while waiting for another program");
  if (lock && !(*lock)->recovery().empty()) ui.notice((*lock)->recovery().summary(home));
  return lock;
}

Recovery RecoverInstallation(FileSystem& fs, const std::string& home, const StepProgress& progress) {
  auto lock = InstallationLock::Take(fs, home, {}, progress);
  if (!lock) return {};
  Recovery recovery = (*lock)->recovery();
  SweepLegacyLeftovers((*lock)->home(), recovery);
  return recovery;
}

Result<PendingChange> InspectPendingChange(FileSystem& fs, const std::string& home, Interaction& ui) {
  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) return lock.error();
  return DescribePending((*lock)->home());
}

Result<Recovery> SettlePendingChange(FileSystem& fs, const std::string& home, Settlement how, Interaction& ui) {
  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) return lock.error();
  return SettlePending((*lock)->home(), how, [&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
}

// --- the change ---

struct FileChange::State {
  State(InstallationLock& l, ChangeKind k) : lock(l), kind(k), folders(l.home(), &placements) {}

  Status append(const std::string& text) {
    if (const int64_t put = journal->write(text.data(), text.size()); put != static_cast<int64_t>(text.size()))
      return Error::OfWrite(put);
    crc = Crc32(crc, text);
    journalLength += text.size();
    return {};
  }
  StepContext context() { return {lock.home(), *staging, true, false, &problems, {}}; }

  InstallationLock& lock;
  ChangeKind kind;
  Placements placements;  // before folders, which read their names
  FolderCache folders;
  std::unique_ptr<Folder> staging;
  std::unique_ptr<Shards> shards;
  uint64_t stagingDevice = 0;
  std::unique_ptr<File> journal;
  uint64_t journalLength = 0;
  uint32_t crc = 0;
  std::vector<std::string> created;
  std::vector<Removal> removals;
  std::vector<TagSwitch> switches;
  std::vector<bool> linked;  // a placement's replaced file has its kept copy already
  bool anyLinked = false;
  size_t nextSlot = 0;
  enum class Phase { Open, Committed, Finished } phase = Phase::Open;
  bool pending = false;
  std::vector<std::string> problems;
  std::unique_ptr<WriteBehind> writeBehind;
  std::function<void(size_t, size_t)> progress;
};

FileChange::FileChange(InstallationLock& lock, ChangeKind kind) : state_(std::make_unique<State>(lock, kind)) {}

Result<std::unique_ptr<FileChange>> FileChange::Begin(InstallationLock& lock, ChangeKind kind) {
  std::unique_ptr<FileChange> change(new FileChange(lock, kind));
  State& s = *change->state_;
  Folder& home = lock.home();
  const auto self = home.selfIdentity();
  if (!self) return Error::FromErrno();
  if (!home.makeFolder(kChangeFolder)) {
    if (errno != EEXIST) return Error::FromErrno();
    return Error::Because("an earlier change that did not end waits in " + Join(home.path(), kChangeFolder) +
                          "\\; settle it first with \"kestrel recover\"");
  }
  s.staging = home.openFolder(kChangeFolder, false);
  if (!s.staging) {
    const Error why = Error::FromErrno();
    s.phase = State::Phase::Finished;
    home.removeFolder(kChangeFolder);
    return why;
  }
  s.shards = std::make_unique<Shards>(*s.staging);
  const auto staging = s.staging->selfIdentity();
  Status begun = staging ? Status() : Status(Error::FromErrno());
  if (begun) {
    s.stagingDevice = staging->device;
    s.journal = s.staging->createNew(kJournalName);
    begun = s.journal ? s.append(HeaderRecord(kind, *self)) : Status(Error::FromErrno());
  }
  if (!begun) {
    change->rollback();
    return begun.error();
  }
  if (kind == ChangeKind::Install) s.writeBehind = std::make_unique<WriteBehind>(s.staging->openFolder(".", false));
  return change;
}

FileChange::~FileChange() {
  if (state_->phase == State::Phase::Open) rollback();
}

void FileChange::reserve(size_t files, size_t nameBytes) { state_->placements.reserve(files, nameBytes); }

size_t FileChange::size() const {
  return state_->placements.size() + state_->removals.size() + state_->switches.size();
}

bool FileChange::pending() const { return state_->pending; }
const std::vector<std::string>& FileChange::problems() const { return state_->problems; }

Result<size_t> FileChange::stage(const std::string& folder, const std::string& fileName, uint32_t attributes,
                                 const std::function<Status(File&)>& write) {
  State& s = *state_;
  if (fileName.empty() || !Recordable(fileName) || !Recordable(folder)) return Error::FromErrno(EINVAL);
  auto entry = s.folders.get(folder, true, [&s](const std::string& relative) -> Status {
    // Written down before the folder exists, so that an undo finds it.
    s.created.push_back(relative);
    return s.append(FolderRecord(relative));
  });
  if (!entry) return entry.error();
  FolderCache::Entry& place = **entry;
  if (place.device != s.stagingDevice)
    return Error::Because(Join(place.handle->path(), "") + " lies on another file system than the installation folder");
  if (Status listed = s.folders.listNames(place); !listed) return listed.error();

  const std::string folded = FoldCase(fileName);
  std::string final = fileName;
  const uint32_t* known = s.folders.findName(place, folded);
  if (known) final = s.folders.text(*known - 1);
  // Staged before in this change: that placement.
  const bool stagedBefore = known && ((*known - 1) & FolderCache::kStaged);
  const size_t before = stagedBefore ? (*known - 1) & ~FolderCache::kStaged : 0;
  // The folder's listing, read under the lock, tells what is there.
  const bool present = known && !stagedBefore;
  if (present) {
    const auto existing = place.handle->attributes(final);
    if (!existing && errno != ENOENT) return Error::FromErrno();
    if (existing && (*existing & AttrDirectory)) return Error::Because(Join(place.handle->path(), final) + " is a folder");
    if (existing && (*existing & AttrReadOnly)) return Error::FromErrno(EACCES);
  }

  const size_t slot = s.nextSlot++;
  const std::string slotName = SlotName(slot);
  Folder* shard = s.shards->of(slot, true);
  auto file = shard ? shard->createNew(slotName) : nullptr;
  if (!file) return Error::FromErrno();
  CountingFile counted(*file);
  Status written = write(counted);
  // Asked of the open file: no lookup in a folder of thousands.
  auto id = written ? file->identity() : std::nullopt;
  if (written && !id) written = Error::FromErrno();
  file.reset();
  if (written && (attributes & AttrReadOnly) && !shard->setAttributes(slotName, attributes))
    written = Error::FromErrno();
  if (!written) {
    DeleteStaged(*shard, slotName);
    return written.error();
  }

  if (stagedBefore) {
    // A later entry for the same file replaces the earlier one, as extracting
    // them one after the other would.
    const size_t earlierSlot = s.placements.slot(before);
    if (!s.placements.restage(before, slot, *id, counted.bytes, counted.crc)) {
      DeleteStaged(*shard, slotName);
      return Error::FromErrno(EXDEV);
    }
    if (Folder* earlierShard = s.shards->of(earlierSlot)) DeleteStaged(*earlierShard, SlotName(earlierSlot));
    return before;
  }
  const auto placement = s.placements.add(place.relative, final, slot, *id, counted.bytes, counted.crc);
  if (!placement) {
    DeleteStaged(*shard, slotName);
    return Error::FromErrno(EXDEV);
  }
  s.placements.setReplaces(*placement, present);
  // Found again: nothing was added to the folder meanwhile, but the write ran
  // code of the caller's.
  if (uint32_t* listed = s.folders.findName(place, folded))
    *listed = (FolderCache::kStaged | static_cast<uint32_t>(*placement)) + 1;
  else
    s.folders.addStaged(place, folded, *placement);
  return *placement;
}

Status FileChange::remove(const std::string& relative) {
  State& s = *state_;
  Removal removal;
  removal.relative = relative;
  removal.folder = !relative.empty() && (relative.back() == '\\' || relative.back() == '/');
  if (!removal.folder) removal.slot = s.nextSlot++;
  std::string trimmed = relative;
  while (!trimmed.empty() && IsPathSeparator(trimmed.back())) trimmed.pop_back();
  auto parent = OpenFolderBelow(s.lock.home(), FolderPart(trimmed));
  if (!parent && parent.error().code != ENOENT) return parent.error();
  if (parent) {
    const auto name = (*parent)->findName(FileNamePart(trimmed));
    if (!name && errno != ENOENT) return Error::FromErrno();
    if (name) {
      removal.identity = (*parent)->identity(*name);
      if (!removal.identity && errno != ENOENT) return Error::FromErrno();
    }
  }
  s.removals.push_back(std::move(removal));
  return {};
}

Status FileChange::switchTag(const std::string& relative, uint32_t from, uint32_t to) {
  State& s = *state_;
  auto parent = OpenFolderBelow(s.lock.home(), FolderPart(relative));
  if (!parent) return parent.error();
  const auto name = (*parent)->findName(FileNamePart(relative));
  if (!name) return Error::FromErrno();
  const auto id = (*parent)->identity(*name);
  if (!id) return Error::FromErrno();
  s.switches.push_back({FolderPart(relative) + *name, *id, from, to});
  return {};
}

void FileChange::setProgress(std::function<void(size_t, size_t)> progress) { state_->progress = std::move(progress); }

Status FileChange::commit(const std::function<void(size_t, const Error&)>& failed) {
  State& s = *state_;
  if (s.phase != State::Phase::Open) return Error::Because("the change is over");
  if (Status prepared = prepare(failed); !prepared) {
    rollback();
    return prepared;
  }
  if (Status committed = writeCommit(); !committed) return committed;
  return apply(failed);
}

// Every record goes into the journal before what it describes is done: the
// kept copy of each replaced file is made only once its record is written.
Status FileChange::prepare(const std::function<void(size_t, const Error&)>& failed) {
  State& s = *state_;
  Placements& placements = s.placements;
  s.linked.assign(placements.size(), false);
  const auto failItem = [&failed](size_t i, const Error& why) -> Status {
    if (failed) failed(i, why);
    return why;
  };
  // The records go out in pieces: those of a large change run to megabytes.
  constexpr size_t kRecordsPiece = 65536;
  std::string records;
  std::vector<size_t> toKeep;
  const auto flush = [&]() -> Status {
    if (Status written = s.append(records); !written) return written;
    records.clear();
    for (size_t i : toKeep) {
      const size_t slot = placements.slot(i);
      auto entry = s.folders.get(placements.folder(i));
      if (!entry) return failItem(i, entry.error());
      Folder* shard = s.shards->of(slot);
      if (!shard) return failItem(i, Error::FromErrno());
      const std::string name(placements.name(i));
      s.linked[i] = (*entry)->handle->link(name, *shard, KeptName(slot));
      s.anyLinked = s.anyLinked || s.linked[i];
      // Where the file system has no second names the replaced file is moved
      // aside at its turn instead.
      if (!s.linked[i] && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV)
        return failItem(i, Error::FromErrno());
    }
    toKeep.clear();
    return {};
  };
  for (size_t i = 0; i < placements.size(); ++i) {
    const std::string name(placements.name(i));
    if (!Recordable(placements.folder(i)) || !Recordable(name)) return failItem(i, Error::FromErrno(EINVAL));
    // A file the listing did not show is not looked for: the move into
    // place will not replace one.
    if (placements.replaces(i)) {
      auto entry = s.folders.get(placements.folder(i));
      if (!entry) return failItem(i, entry.error());
      Folder& folder = *(*entry)->handle;
      const auto present = folder.stat(name);
      if (!present && errno != ENOENT) return failItem(i, Error::FromErrno());
      placements.setReplaces(i, present.has_value());
      if (present) {
        if (present->attributes & AttrDirectory) return failItem(i, Error::Because(Join(folder.path(), name) + " is a folder"));
        if (present->attributes & AttrReadOnly) return failItem(i, Error::FromErrno(EACCES));
        if (!placements.setOld(i, present->identity)) return failItem(i, Error::FromErrno(EXDEV));
        toKeep.push_back(i);
      }
    }
    AppendPlacementRecord(records, placements, i);
    if (records.size() >= kRecordsPiece)
      if (Status flushed = flush(); !flushed) return flushed;
  }
  for (const Removal& r : s.removals) {
    if (!Recordable(r.relative)) return Error::FromErrno(EINVAL);
    records += RemovalRecord(r);
  }
  for (const TagSwitch& change : s.switches) {
    if (!Recordable(change.relative)) return Error::FromErrno(EINVAL);
    records += SwitchRecord(change);
  }
  if (Status flushed = flush(); !flushed) return flushed;
  if (s.writeBehind) s.writeBehind->stop();
  if (!s.staging->syncFileSystem()) return Error::FromErrno();
  return {};
}

// The one step after which the change is completed rather than undone.
Status FileChange::writeCommit() {
  State& s = *state_;
  const std::string record = CommitRecord(s.journalLength, s.crc);
  auto file = s.staging->createNew(kCommitName);
  if (!file) {
    const Error why = Error::FromErrno();
    rollback();
    return why;
  }
  const int64_t put = file->write(record.data(), record.size());
  if (put == static_cast<int64_t>(record.size()) && file->sync()) {
    s.phase = State::Phase::Committed;
    return {};
  }
  const Error why = put == static_cast<int64_t>(record.size()) ? Error::FromErrno() : Error::OfWrite(put);
  file.reset();
  // Taken away again, the commit never was: nothing in place changed yet.
  if (s.staging->deleteFile(kCommitName) || errno == ENOENT) {
    rollback();
    return why;
  }
  // Whether it is whole cannot be told now; the next start can.
  s.problems.push_back(Join(s.staging->path(), kCommitName) + ": " + Error::FromErrno().reason);
  s.pending = true;
  s.phase = State::Phase::Finished;
  return why;
}

Status FileChange::apply(const std::function<void(size_t, const Error&)>& failed) {
  State& s = *state_;
  Placements& placements = s.placements;
  const size_t steps = placements.size() + s.removals.size() + s.switches.size();
  size_t step = 0;
  for (size_t i = 0; i < placements.size(); ++i) {
    const std::string name(placements.name(i));
    const size_t slot = placements.slot(i);
    Error why;
    auto entry = s.folders.get(placements.folder(i));
    Folder* shard = entry ? s.shards->of(slot) : nullptr;
    bool moved = false;
    if (!entry) {
      why = entry.error();
    } else if (!shard) {
      why = Error::FromErrno();
    } else if (const auto staged = shard->stat(SlotName(slot)); !staged) {
      why = Error::FromErrno();
    } else if ((staged->attributes & (AttrDirectory | AttrReparsePoint)) || staged->identity != placements.staged(i) ||
               staged->size != placements.bytes(i)) {
      // Only the file staged and journalled goes in place.
      why = Error::Because("the staged file was changed by another program");
    } else {
      Folder& destination = *(*entry)->handle;
      moved = true;
      if (placements.replaces(i) && !s.linked[i]) {
        moved = destination.move(name, *shard, KeptName(slot), false) || errno == ENOENT;
        if (!moved) why = Error::FromErrno();
      }
      if (moved) {
        moved = shard->move(SlotName(slot), destination, name, true);
        if (!moved) why = Error::FromErrno();
      }
    }
    if (!moved) {
      if (failed) failed(i, why);
      takeBack(i + 1, 0, 0);
      return why;
    }
    if (s.progress) s.progress(++step, steps);
  }
  s.folders.closeAll();
  s.shards->close();
  for (size_t i = 0; i < s.removals.size(); ++i) {
    Error why;
    const Deletion deletion = Remove(s.lock.home(), *s.shards, s.removals[i], true, why);
    if ((deletion == Deletion::Refused || deletion == Deletion::Failed) && failed) failed(i, why);
    if (deletion == Deletion::Failed) {
      takeBack(placements.size(), 0, i + 1);
      return why;
    }
    if (s.progress) s.progress(++step, steps);
  }
  s.shards->close();
  for (size_t j = 0; j < s.switches.size(); ++j) {
    if (Status switched = ApplySwitch(s.lock.home(), s.switches[j], true, true); !switched) {
      if (failed) failed(j, switched.error());
      takeBack(placements.size(), j + 1, s.removals.size());
      return switched.error();
    }
    if (s.progress) s.progress(++step, steps);
  }
  finish();
  return {};
}

// After a step failed once the change had begun to go in place: an abort
// mark first, so that an undo cut short is taken up again, not completed.
void FileChange::takeBack(size_t placed, size_t switched, size_t removed) {
  State& s = *state_;
  s.phase = State::Phase::Finished;
  s.folders.closeAll();
  s.shards->close();
  auto mark = s.staging->createNew(kAbortName);
  if (!mark || !mark->sync()) {
    // Left committed: the next start completes it.
    s.problems.push_back(Join(s.staging->path(), kAbortName) + ": " + Error::FromErrno().reason);
    s.pending = true;
    return;
  }
  mark.reset();
  s.journal.reset();
  StepContext c = s.context();
  bool all = true;
  for (size_t j = switched; j-- > 0;) all = ApplySwitch(c, s.switches[j], false) && all;
  all = UndoRemovals(c, s.removals, removed) && all;
  all = UndoPlacements(c, s.placements, placed) && all;
  if (all) all = Dismantle(c, s.created);
  s.pending = !all;
}

void FileChange::finish() {
  State& s = *state_;
  s.phase = State::Phase::Finished;
  s.journal.reset();
  // Done: what it replaced goes now. Should any of this fail, the next
  // start finds the change complete and clears up after it.
  std::vector<std::string> ignored;
  StepContext c{s.lock.home(), *s.staging, true, false, &ignored, {}};
  DropKeptCopies(c, s.placements);
  DropRemovedCopies(c, s.removals);
  Dismantle(c, {});
}

void FileChange::rollback() {
  State& s = *state_;
  if (s.phase != State::Phase::Open) return;
  s.phase = State::Phase::Finished;
  s.writeBehind.reset();
  s.journal.reset();
  s.folders.closeAll();
  if (s.shards) s.shards->close();
  if (!s.staging) return;
  StepContext c = s.context();
  // Deleting what was staged takes a while after a large install.
  c.progress = s.progress;
  bool all = !s.anyLinked || DropRedundantKeptCopies(c, s.placements);
  if (all) all = Dismantle(c, s.created);
  s.pending = !all;
}

}  // namespace kestrel
