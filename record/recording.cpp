#include "record/recording.h"

#include <memory>
#include <optional>
#include <utility>
#include <tuple>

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
}

bool RecordsKept() { return static_cast<bool>(Clock()); }

Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details) {
  return RecordChange(lock, change, std::move(details), {});
}

Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details, ArchiveOf archiveOf) {
  if (!RecordsKept()) return {};
  // Checked now, before anything is written; made, when there is none, only
  // by a change that goes ahead.
  if (auto checked = Record::OpenForReading(lock.files(), lock.homePath()); !checked) return checked.error();
  change.setBeforeCommit([&lock, details = std::move(details),
                          archiveOf = std::move(archiveOf)](const ChangeView& view) -> Status {
    auto opened = Record::OpenForChange(lock.files(), lock.homePath());
    if (!opened) return opened.error();
    Record* record = &*opened;
    RecordedChange recorded;
    recorded.time = std::chrono::duration_cast<std::chrono::seconds>(Clock()().time_since_epoch()).count();
    recorded.action = details.action;
    recorded.names = details.names;
    recorded.archive = details.archive;
    recorded.sha256 = details.sha256;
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

}  // namespace kestrel
