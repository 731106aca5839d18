#include "change/file_change.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "change/change_steps.h"
#include "change/folder_cache.h"
#include "change/staging.h"
#include "platform/text.h"
#include "platform/files/windows_path.h"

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
  Result<int64_t> size() override { return inner_.size(); }
  Status seek(int64_t offset) override {
    // Staged files are written from first byte to last.
    if (offset != static_cast<int64_t>(bytes)) return Error::FromErrno(ESPIPE);
    return inner_.seek(offset);
  }
  Result<size_t> read(void* buffer, size_t count) override { return inner_.read(buffer, count); }
  Result<size_t> readAt(int64_t offset, void* buffer, size_t count) override {
    return inner_.readAt(offset, buffer, count);
  }
  Result<size_t> write(const void* data, size_t count) override {
    auto put = inner_.write(data, count);
    if (put && *put > 0) {
      crc = Crc32(crc, std::string_view(static_cast<const char*>(data), *put));
      bytes += *put;
    }
    return put;
  }
  Status setLastWriteTime(std::chrono::system_clock::time_point when) override { return inner_.setLastWriteTime(when); }
  Status sync() override { return inner_.sync(); }
  Result<FileIdentity> identity() override { return inner_.identity(); }

  uint64_t bytes = 0;
  uint32_t crc = 0;

 private:
  File& inner_;
};

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }

// Whether the file name in folder may be replaced: not a folder, not read-only.
Status Replaceable(Folder& folder, const std::string& name) {
  const auto existing = folder.attributes(name);
  if (!existing) return existing.error();
  if (!*existing) return {};
  if (**existing & AttrDirectory) return Error::Because(Join(folder.path(), name) + " is a folder");
  if (**existing & AttrReadOnly) return Error::FromErrno(EACCES);
  return {};
}

ChangeWitness& TheWitness() {
  static ChangeWitness witness;
  return witness;
}

KeptCopiesKeeper& TheKeeper() {
  static KeptCopiesKeeper keeper;
  return keeper;
}

}  // namespace

void SetChangeWitness(ChangeWitness witness) { TheWitness() = std::move(witness); }
void SetKeptCopiesKeeper(KeptCopiesKeeper keeper) { TheKeeper() = std::move(keeper); }

// --- the lock ---

Status InstallationLock::witness(const FileIdentity& journal, bool completed) {
  if (!TheWitness()) return {};
  return TheWitness()(fs_, homePath_, journal, completed);
}

void InstallationLock::keep(const FileIdentity& journal, Folder& staging, const std::vector<KeptFile>& kept) {
  if (TheKeeper()) TheKeeper()(fs_, homePath_, *home_, journal, staging, kept);
}

Result<std::unique_ptr<InstallationLock>> InstallationLock::Take(FileSystem& fs, const std::string& home,
                                                                 const LockWaiter& wait, const StepProgress& progress) {
  if (home.empty()) return Error::Because("no installation folder");
  auto opened = fs.openFolder(home);
  if (!opened) return opened.error();
  std::unique_ptr<Folder>& folder = *opened;
  if (Status locked = folder->tryLock(); !locked) {
    if (locked.error().code != EWOULDBLOCK) return locked.error();
    if (!wait) return locked.error();
    if (!wait([&folder] { return static_cast<bool>(folder->tryLock()); }))
      return Error::Because("gave up waiting for another program");
  }
  std::unique_ptr<InstallationLock> lock(new InstallationLock(fs, std::move(folder), home));
  InstallationLock& held = *lock;
  lock->recovery_ = RecoverChange(
      *lock->home_, progress,
      [&held](const FileIdentity& journal, bool completed) { return held.witness(journal, completed); },
      [&held](const FileIdentity& journal, Folder& staging, const std::vector<KeptFile>& kept) {
        held.keep(journal, staging, kept);
      });
  return lock;
}

// --- the change ---

struct FileChange::State {
  State(InstallationLock& l, ChangeKind k) : lock(l), kind(k), folders(l.home(), &placements) {}

  Status append(const std::string& text) {
    if (Status put = WriteAll(*journal, text.data(), text.size()); !put) return put;
    crc = Crc32(crc, text);
    journalLength += text.size();
    return {};
  }
  StepContext context() { return {lock.home(), *staging, true, false, &problems, {}}; }
  // The journal, begun with its first line.
  Status writeHeader(const FileIdentity& home) {
    const auto self = staging->selfIdentity();
    if (!self) return self.error();
    stagingDevice = self->device;
    auto made = staging->createNew(kJournalName);
    if (!made) return made.error();
    journal = std::move(*made);
    return append(HeaderRecord(kind, home));
  }

  // A staged file as written, before its record.
  struct Staged {
    size_t slot;
    FileIdentity identity;
    uint64_t bytes;
    uint32_t crc;
  };

  // The folder a file is staged for, made when missing, listed, and on the
  // staging folder's file system.
  Result<FolderCache::Entry*> destination(const std::string& folder) {
    auto entry = folders.get(folder, true, [this](const std::string& relative) -> Status {
      // Written down before the folder exists, so that an undo finds it.
      created.push_back(relative);
      return append(FolderRecord(relative));
    });
    if (!entry) return entry.error();
    FolderCache::Entry& place = **entry;
    if (place.device != stagingDevice)
      return Error::Because(Join(place.handle->path(), "") + " lies on another file system than the installation folder");
    if (Status listed = folders.listNames(place); !listed) return listed.error();
    return &place;
  }

  // A new file in the next slot, filled by write and counted.
  Result<Staged> writeStaged(uint32_t attributes, const std::function<Status(File&)>& write) {
    const size_t slot = nextSlot++;
    const std::string slotName = SlotName(slot);
    auto shard = shards->of(slot, true);
    if (!shard) return shard.error();
    auto file = (*shard)->createNew(slotName);
    if (!file) return file.error();
    CountingFile counted(**file);
    Status written = write(counted);
    // Asked of the open file: no lookup in a folder of thousands.
    Result<FileIdentity> id = written ? (*file)->identity() : Result<FileIdentity>(written.error());
    file->reset();
    if (id && (attributes & AttrReadOnly)) {
      if (Status set = (*shard)->setAttributes(slotName, attributes); !set) id = set.error();
    }
    if (!id) {
      (void)DeleteStaged(**shard, slotName);
      return id.error();
    }
    return Staged{slot, *id, counted.bytes, counted.crc};
  }

  // A later entry for the same file replaces the earlier one, as extracting
  // them one after the other would.
  Result<size_t> restage(size_t placement, const Staged& staged) {
    const size_t earlierSlot = placements.slot(placement);
    if (!placements.restage(placement, staged.slot, staged.identity, staged.bytes, staged.crc)) {
      dropStaged(staged.slot);
      return Error::FromErrno(EXDEV);
    }
    dropStaged(earlierSlot);
    return placement;
  }

  Result<size_t> record(FolderCache::Entry& place, const std::string& name, const std::string& folded, bool present,
                        const Staged& staged) {
    const auto placement = placements.add(place.relative, name, staged.slot, staged.identity, staged.bytes, staged.crc);
    if (!placement) {
      dropStaged(staged.slot);
      return Error::FromErrno(EXDEV);
    }
    placements.setReplaces(*placement, present);
    // Found again: nothing was added to the folder meanwhile, but the write ran
    // code of the caller's.
    if (uint32_t* listed = folders.findName(place, folded))
      *listed = FolderCache::kStaged | static_cast<uint32_t>(*placement);
    else
      folders.addStaged(place, folded, *placement);
    return *placement;
  }

  // Puts the file staged for placement i in place, the file it replaces
  // moved aside first unless it has its kept copy already.
  Status place(size_t i) {
    const std::string name(placements.name(i));
    const size_t slot = placements.slot(i);
    auto entry = folders.get(placements.folder(i));
    if (!entry) return entry.error();
    auto shard = shards->of(slot);
    if (!shard) return shard.error();
    const auto staged = (*shard)->stat(SlotName(slot));
    if (!staged) return staged.error();
    if (!*staged) return Error::FromErrno(ENOENT);
    if (((*staged)->attributes & (AttrDirectory | AttrReparsePoint)) || (*staged)->identity != placements.staged(i) ||
        (*staged)->size != placements.bytes(i))
      // Only the file staged and journalled goes in place.
      return Error::Because("the staged file was changed by another program");
    Folder& destination = *(*entry)->handle;
    if (placements.replaces(i) && !linked[i]) {
      const Status aside = destination.move(name, **shard, KeptName(slot), false);
      if (!aside && !aside.error().missing()) return aside;
    }
    return (*shard)->move(SlotName(slot), destination, name, true);
  }

  void dropStaged(size_t slot) {
    if (auto shard = shards->of(slot)) (void)DeleteStaged(**shard, SlotName(slot));
  }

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
  std::function<Status(const ChangeView&)> beforeCommit;
  bool witnessed = false;  // beforeCommit ran: the witness is told the end
  FileIdentity journalIdentity;

  // Tells the witness how the change ended; a failure leaves the journal.
  bool tell(bool completed) {
    if (!witnessed) return true;
    if (Status told = lock.witness(journalIdentity, completed); !told) {
      problems.push_back(JoinPath(lock.home().path(), kChangeFolder) + ": " + told.error().reason);
      pending = true;
      return false;
    }
    return true;
  }
};

FileChange::FileChange(InstallationLock& lock, ChangeKind kind) : state_(std::make_unique<State>(lock, kind)) {}

Result<std::unique_ptr<FileChange>> FileChange::Begin(InstallationLock& lock, ChangeKind kind) {
  std::unique_ptr<FileChange> change(new FileChange(lock, kind));
  State& s = *change->state_;
  Folder& home = lock.home();
  const auto self = home.selfIdentity();
  if (!self) return self.error();
  if (Status made = home.makeFolder(kChangeFolder); !made) {
    if (made.error().code != EEXIST) return made.error();
    return Error::Because("an earlier change that did not end waits in " + Join(home.path(), kChangeFolder) +
                          "\\; settle it first with \"kestrel recover\"");
  }
  auto staging = home.openFolder(kChangeFolder, false);
  if (!staging) {
    s.phase = State::Phase::Finished;
    (void)home.removeFolder(kChangeFolder);
    return staging.error();
  }
  s.staging = std::move(*staging);
  s.shards = std::make_unique<Shards>(*s.staging);
  if (Status begun = s.writeHeader(*self); !begun) {
    change->rollback();
    return begun.error();
  }
  if (kind == ChangeKind::Install)
    if (auto again = s.staging->openFolder(".", false)) s.writeBehind = std::make_unique<WriteBehind>(std::move(*again));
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
  auto entry = s.destination(folder);
  if (!entry) return entry.error();
  FolderCache::Entry& place = **entry;

  const std::string folded = FoldCase(fileName);
  const uint32_t* known = s.folders.findName(place, folded);
  const std::string final = known ? std::string(s.folders.text(*known)) : fileName;
  // Staged before in this change: that placement.
  const bool stagedBefore = known && (*known & FolderCache::kStaged);
  const size_t before = stagedBefore ? *known & ~FolderCache::kStaged : 0;
  // The folder's listing, read under the lock, tells what is there.
  const bool present = known && !stagedBefore;
  if (present)
    if (Status replaceable = Replaceable(*place.handle, final); !replaceable) return replaceable.error();

  auto staged = s.writeStaged(attributes, write);
  if (!staged) return staged.error();
  if (stagedBefore) return s.restage(before, *staged);
  return s.record(place, final, folded, present, *staged);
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
    if (!name) return name.error();
    if (*name) {
      const auto identity = (*parent)->identity(**name);
      if (!identity) return identity.error();
      removal.identity = *identity;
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
  if (!name) return name.error();
  if (!*name) return Error::FromErrno(ENOENT);
  const auto id = (*parent)->identity(**name);
  if (!id) return id.error();
  if (!*id) return Error::FromErrno(ENOENT);
  s.switches.push_back({FolderPart(relative) + **name, **id, from, to});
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
  if (s.beforeCommit) {
    const auto journal = s.staging->identity(kJournalName);
    Status before = !journal ? Status(journal.error()) : !*journal ? Status(Error::FromErrno(ENOENT)) : Status();
    if (before) {
      s.journalIdentity = **journal;
      // Told even when it failed midway: it may have written part of its side.
      s.witnessed = true;
      before = s.beforeCommit(ChangeView{s.kind, s.journalIdentity, s.placements, s.removals, s.switches});
    }
    if (!before) {
      rollback();
      return before;
    }
  }
  if (Status committed = writeCommit(); !committed) return committed;
  if (Status applied = apply(failed); !applied) return applied;
  if (s.pending) return Error::Because("the change is complete, but its record could not be settled: " + s.problems.back());
  return {};
}

void FileChange::setBeforeCommit(std::function<Status(const ChangeView&)> before) {
  state_->beforeCommit = std::move(before);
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
      auto shard = s.shards->of(slot);
      if (!shard) return failItem(i, shard.error());
      const std::string name(placements.name(i));
      const Status linked = (*entry)->handle->link(name, **shard, KeptName(slot));
      s.linked[i] = static_cast<bool>(linked);
      s.anyLinked = s.anyLinked || s.linked[i];
      // Where the file system has no second names the replaced file is moved
      // aside at its turn instead.
      const int why = linked ? 0 : linked.error().code;
      if (!linked && why != EPERM && why != EOPNOTSUPP && why != EMLINK && why != EXDEV)
        return failItem(i, linked.error());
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
      const auto looked = folder.stat(name);
      if (!looked) return failItem(i, looked.error());
      const std::optional<EntryStat>& present = *looked;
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
  return s.staging->syncFileSystem();
}

// The one step after which the change is completed rather than undone.
Status FileChange::writeCommit() {
  State& s = *state_;
  const std::string record = CommitRecord(s.journalLength, s.crc);
  auto file = s.staging->createNew(kCommitName);
  if (!file) {
    rollback();
    return file.error();
  }
  Status written = WriteAll(**file, record.data(), record.size());
  if (written) written = (*file)->sync();
  if (written) {
    s.phase = State::Phase::Committed;
    return {};
  }
  const Error why = written.error();
  file->reset();
  // Taken away again, the commit never was: nothing in place changed yet.
  const Status taken = s.staging->deleteFile(kCommitName);
  if (taken || taken.error().missing()) {
    rollback();
    return why;
  }
  // Whether it is whole cannot be told now; the next start can.
  s.problems.push_back(Join(s.staging->path(), kCommitName) + ": " + taken.error().reason);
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
    if (Status placed = s.place(i); !placed) {
      if (failed) failed(i, placed.error());
      takeBack(i + 1, 0, 0);
      return placed.error();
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
  const Status marked = mark ? (*mark)->sync() : Status(mark.error());
  if (!marked) {
    // Left committed: the next start completes it.
    s.problems.push_back(Join(s.staging->path(), kAbortName) + ": " + marked.error().reason);
    s.pending = true;
    return;
  }
  mark->reset();
  s.journal.reset();
  StepContext c = s.context();
  bool all = true;
  for (size_t j = switched; j-- > 0;) all = ApplySwitch(c, s.switches[j], false) && all;
  all = UndoRemovals(c, s.removals, removed) && all;
  all = UndoPlacements(c, s.placements, placed) && all;
  if (all) all = s.tell(false);
  if (all) all = Dismantle(c, s.created);
  s.pending = !all;
}

void FileChange::finish() {
  State& s = *state_;
  s.phase = State::Phase::Finished;
  s.journal.reset();
  // Wholly in place: what it replaced or deleted may be kept elsewhere,
  // before the record counts the change.
  if (s.witnessed) s.lock.keep(s.journalIdentity, *s.staging, KeptFiles(s.placements, s.removals));
  // Left whole for the next start, which completes it again and tells.
  if (!s.tell(true)) return;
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
  if (all) all = s.tell(false);
  if (all) all = Dismantle(c, s.created);
  s.pending = !all;
}

}  // namespace kestrel
