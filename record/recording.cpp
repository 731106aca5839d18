#include "record/recording.h"

#include <memory>

namespace kestrel {

namespace {

RecordClock& Clock() {
  static RecordClock clock;
  return clock;
}

Status Settle(FileSystem& fs, const std::string& home, const FileIdentity& journal, bool completed) {
  auto record = Record::OpenForSettling(fs, home);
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
  if (!RecordsKept()) return {};
  // Checked now, before anything is written; made, when there is none, only
  // by a change that goes ahead.
  if (auto checked = Record::OpenForReading(lock.files(), lock.homePath()); !checked) return checked.error();
  change.setBeforeCommit([&lock, details = std::move(details)](const ChangeView& view) -> Status {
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
    bool replaces = false;
    for (size_t i = 0; i < placements.size(); ++i) {
      RecordedFile file;
      file.path = placements.folder(i) + std::string(placements.name(i));
      file.what = placements.replaces(i) ? RecordedFile::What::Replaced : RecordedFile::What::Placed;
      file.size = placements.bytes(i);
      file.crc = placements.crc(i);
      if (details.libraryOf) file.library = details.libraryOf(i);
      if (placements.replaces(i)) {
        // A reinstall replaces a library; a shared help file does not make one.
        replaces = replaces || !file.library.empty();
        auto put = before(file.path);
        if (!put) return put.error();
        file.before = *put;
      }
      recorded.files.push_back(std::move(file));
    }
    if (recorded.action == RecordedAction::Install && replaces) recorded.action = RecordedAction::Reinstall;
    for (const Removal& removal : view.removals) {
      // Folders go only when empty: nothing of them to record.
      if (removal.folder || !removal.identity) continue;
      RecordedFile file;
      file.path = removal.relative;
      file.what = RecordedFile::What::Deleted;
      auto put = before(file.path);
      if (!put) return put.error();
      file.before = *put;
      recorded.files.push_back(std::move(file));
    }
    for (const TagSwitch& change : view.switches) {
      RecordedFile file;
      file.path = change.relative;
      file.what = RecordedFile::What::Switched;
      file.tag = change.to;
      recorded.files.push_back(std::move(file));
    }
    auto added = record->addPending(view.journal, std::move(recorded));
    if (!added) return added.error();
    return {};
  });
  return {};
}

}  // namespace kestrel
