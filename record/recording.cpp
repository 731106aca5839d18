#include "record/recording.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

#include "change/change_steps.h"
#include "change/journal.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

RecordClock& Clock() {
  static RecordClock clock;
  return clock;
}

// The journal whose rows this program wrote last, into a record it had
// checked whole just before.
std::optional<std::pair<std::string, FileIdentity>>& Written() {
  static std::optional<std::pair<std::string, FileIdentity>> journal;
  return journal;
}

std::optional<int64_t>& KeepLimit() {
  static std::optional<int64_t> mib;
  return mib;
}

// A folder below parent, never through a link; made when asked to.
Result<std::unique_ptr<Folder>> FolderIn(Folder& parent, const std::string& name, bool make) {
  if (make)
    if (Status made = parent.makeFolder(name); !made && made.error().code != EEXIST) return made.error();
  const auto attributes = parent.attributes(name);
  if (!attributes) return attributes.error();
  if (!*attributes) return Error::FromErrno(ENOENT);
  if ((**attributes & AttrReparsePoint) || !(**attributes & AttrDirectory))
    return Error::Because(JoinPath(parent.path(), name) + " is a link or no folder");
  return parent.openFolder(name, false);
}

Result<std::unique_ptr<Folder>> StoreFolder(Folder& home, bool make) {
  auto record = FolderIn(home, kRecordFolder, false);
  if (!record) return record.error();
  return FolderIn(**record, kKeptFolder, make);
}

// A file's length and CRC-32, read through.
Result<std::pair<uint64_t, uint32_t>> Measure(Folder& folder, const std::string& name) {
  auto file = folder.openRead(name);
  if (!file) return file.error();
  uint64_t size = 0;
  uint32_t crc = 0;
  const Status read = ReadPieces(**file, [&](std::string_view piece) {
    crc = Crc32(crc, piece);
    size += piece.size();
    return true;
  });
  if (!read) return read.error();
  return std::make_pair(size, crc);
}

// Deletes the files of a store folder, then the folder; what is no file of
// ours (a folder, a link's target) is left.
Status DeleteStoreFolder(Folder& store, const std::string& name) {
  auto folder = store.openFolder(name, false);
  if (!folder) return folder.error().missing() ? Status() : Status(folder.error());
  auto entries = (*folder)->list("*");
  if (!entries) return entries.error();
  for (const DirEntry& e : *entries) {
    if (e.kind == PathKind::Folder && !e.link) continue;
    if (Status deleted = (*folder)->deleteFile(e.name); !deleted && !deleted.error().missing()) return deleted;
  }
  folder->reset();
  if (Status removed = store.removeFolder(name); !removed && !removed.error().missing()) return removed;
  return {};
}

// Moves the kept copies of the change pending under journal into its store
// folder. The copies are noted in the record first, as not yet stored, and
// counted whole only once every one is in the store: a kill or a failure
// between leaves them known to be incomplete, never taken for whole.
void KeepCopies(FileSystem& fs, const std::string& home, Folder& homeFolder, const FileIdentity& journal,
                Folder& staging, const std::vector<KeptFile>& kept) {
  auto opened = Record::OpenForSettling(fs, home);
  if (!opened || !*opened) return;
  Record& record = **opened;
  const auto number = record.pendingChange(journal);
  if (!number || !*number) return;
  // A change that kept nothing still brings the store to its limit, which
  // this run may have set.
  if (kept.empty()) {
    (void)PruneKeptCopies(record, homeFolder);
    return;
  }
  auto noted = record.keptCopies(**number);
  if (!noted) return;
  std::vector<KeptCopy> copies = std::move(*noted);
  if (copies.empty()) {
    // A removal that was passed over, or refused, kept nothing.
    for (const KeptFile& file : kept) {
      auto shard = staging.openFolder(file.shard, false);
      if (!shard) {
        if (shard.error().missing()) continue;
        return;
      }
      auto measured = Measure(**shard, file.name);
      if (!measured) {
        if (measured.error().missing()) continue;
        return;
      }
      copies.push_back({static_cast<int64_t>(copies.size()), file.relative, measured->first, measured->second});
    }
    if (copies.empty()) {
      (void)PruneKeptCopies(record, homeFolder);
      return;
    }
    if (!record.noteKeptCopies(**number, copies)) return;
  }
  auto store = StoreFolder(homeFolder, true);
  if (!store) return;
  const std::string own = std::to_string(**number);
  auto folder = FolderIn(**store, own, true);
  if (!folder) return;
  std::vector<bool> taken(kept.size(), false);
  for (const KeptCopy& copy : copies) {
    const std::string name = std::to_string(copy.position);
    const auto there = (*folder)->stat(name);
    if (!there) return;
    if (*there) continue;  // moved by a run that was cut short
    const auto from = std::find_if(kept.begin(), kept.end(), [&](const KeptFile& file) {
      return !taken[&file - kept.data()] && file.relative == copy.path;
    });
    if (from == kept.end()) return;
    taken[from - kept.begin()] = true;
    auto shard = staging.openFolder(from->shard, false);
    if (!shard) return;
    if (Status moved = (*shard)->move(from->name, **folder, name, false); !moved) return;
  }
  if (Status synced = (*folder)->syncFileSystem(); !synced) return;
  if (Status whole = record.setKept(**number, KeptState::Whole); !whole) return;
  (void)PruneKeptCopies(record, homeFolder);
}

}  // namespace

std::string KeptCopiesFolder(int64_t change) {
  return std::string(kRecordFolder) + "\\" + kKeptFolder + "\\" + std::to_string(change);
}

void SetKeepLimit(std::optional<int64_t> mib) { KeepLimit() = mib; }

Status PruneKeptCopies(Record& record, Folder& home) {
  if (KeepLimit()) {
    const auto stored = record.setting(kKeepMibSetting);
    if (!stored) return stored.error();
    if (*stored != KeepLimit())
      if (Status set = record.setSetting(kKeepMibSetting, *KeepLimit()); !set) return set;
  }
  const auto setting = record.setting(kKeepMibSetting);
  if (!setting) return setting.error();
  const uint64_t limit = static_cast<uint64_t>(std::max<int64_t>(0, setting->value_or(kDefaultKeepMib))) << 20;
  const auto sizes = record.keptSizes();
  if (!sizes) return sizes.error();
  uint64_t total = 0;
  for (const auto& [number, bytes] : *sizes) total += bytes;
  std::set<std::string> owned;
  for (const auto& [number, bytes] : *sizes) owned.insert(std::to_string(number));
  auto store = StoreFolder(home, false);
  if (!store) return store.error().missing() ? Status() : Status(store.error());
  // Oldest first, past the newest ones.
  for (size_t i = sizes->size(); i-- > kKeptNewest && total > limit;) {
    const auto& [number, bytes] = (*sizes)[i];
    if (Status marked = record.setKept(number, KeptState::Pruned); !marked) return marked;
    owned.erase(std::to_string(number));
    total -= bytes;
  }
  // What no change owns: the pruned, and what a kill left.
  auto entries = (*store)->list("*");
  if (!entries) return entries.error();
  for (const DirEntry& e : *entries)
    if (!owned.count(e.name) && e.kind == PathKind::Folder && !e.link)
      if (Status deleted = DeleteStoreFolder(**store, e.name); !deleted) return deleted;
  return {};
}

namespace {

Status Settle(FileSystem& fs, const std::string& home, const FileIdentity& journal, bool completed) {
  auto record = Record::OpenForSettling(fs, home, Written() == std::pair(home, journal));
  if (!record) return record.error();
  if (!*record) return {};
  return (*record)->settle(journal, completed);
}

}  // namespace

void KeepRecords(RecordClock clock) {
  Clock() = std::move(clock);
  SetChangeWitness(Clock() ? ChangeWitness(Settle) : ChangeWitness());
  SetKeptCopiesKeeper(Clock() ? KeptCopiesKeeper(KeepCopies) : KeptCopiesKeeper());
}

bool RecordsKept() { return static_cast<bool>(Clock()); }

namespace {

Status RecordChangeWith(InstallationLock& lock, FileChange& change, ChangeDetails details, ArchiveOf archiveOf,
                        std::optional<int64_t> undoes) {
  if (!RecordsKept()) return {};
  // Checked now, before anything is written; made, when there is none, only
  // by a change that goes ahead.
  if (auto checked = Record::OpenForReading(lock.files(), lock.homePath()); !checked) return checked.error();
  change.setBeforeCommit([&lock, details = std::move(details), archiveOf = std::move(archiveOf),
                          undoes](const ChangeView& view) -> Status {
    auto opened = Record::OpenForChange(lock.files(), lock.homePath());
    if (!opened) return opened.error();
    Record* record = &*opened;
    RecordedChange recorded;
    recorded.time = std::chrono::duration_cast<std::chrono::seconds>(Clock()().time_since_epoch()).count();
    recorded.action = details.action;
    recorded.names = details.names;
    recorded.archive = details.archive;
    recorded.sha256 = details.sha256;
    recorded.undoes = undoes;
    const auto before = [record](const std::string& path) -> Result<std::optional<int64_t>> {
      return record->contentOf(path);
    };
    const Placements& placements = view.placements;
    // A reinstall replaces a library; a shared help file does not make one.
    if (recorded.action == RecordedAction::Install && details.libraryOf)
      for (size_t i = 0; i < placements.size(); ++i)
        if (placements.replaces(i) && !details.libraryOf(i).empty()) {
          recorded.action = RecordedAction::Reinstall;
          break;
        }
    const auto rows = [&](const std::function<Status(const RecordedFile&)>& add) -> Status {
      RecordedFile file;
      for (size_t i = 0; i < placements.size(); ++i) {
        file = {};
        file.path = placements.folder(i) + std::string(placements.name(i));
        file.what = placements.replaces(i) ? RecordedFile::What::Replaced : RecordedFile::What::Placed;
        file.size = placements.bytes(i);
        file.crc = placements.crc(i);
        if (details.libraryOf) file.library = details.libraryOf(i);
        if (archiveOf) std::tie(file.archive, file.sha256) = archiveOf(i);
        if (placements.replaces(i)) {
          auto put = before(file.path);
          if (!put) return put.error();
          file.before = *put;
        }
        if (Status added = add(file); !added) return added;
      }
      for (const Removal& removal : view.removals) {
        // Folders go only when empty: nothing of them to record.
        if (removal.folder || !removal.identity) continue;
        // A read-only file is refused and stays: not deleted, nor kept.
        auto stays = RemovalRefused(lock.home(), removal);
        if (!stays) return stays.error();
        if (*stays) continue;
        file = {};
        file.path = removal.relative;
        file.what = RecordedFile::What::Deleted;
        auto put = before(file.path);
        if (!put) return put.error();
        file.before = *put;
        if (Status added = add(file); !added) return added;
      }
      for (const TagSwitch& change : view.switches) {
        file = {};
        file.path = change.relative;
        file.what = RecordedFile::What::Switched;
        file.tag = change.to;
        file.tagBefore = change.from;
        if (Status added = add(file); !added) return added;
      }
      return {};
    };
    auto added = record->addPending(view.journal, recorded, rows);
    if (!added) return added.error();
    Written() = std::pair(lock.homePath(), view.journal);
    return {};
  });
  return {};
}

}  // namespace

Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details, std::optional<int64_t> undoes) {
  return RecordChangeWith(lock, change, std::move(details), {}, undoes);
}

Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details, ArchiveOf archiveOf) {
  return RecordChangeWith(lock, change, std::move(details), std::move(archiveOf), std::nullopt);
}

}  // namespace kestrel
