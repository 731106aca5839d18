// Changes write their rows into the installation's record inside the change
// itself: one transaction, marked with the change's journal, just before its
// commit; the record keeps them once the change is complete and drops them
// when it is taken back, also when the next start settles it after a crash.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "change/file_change.h"
#include "record/record.h"

namespace kestrel {

using RecordClock = std::function<std::chrono::system_clock::time_point()>;

// From now on this program records every change it makes, each at the time
// clock gives, and settles the record with every change it settles.
// Without it nothing is recorded (nor read from a record).
// With records kept, what a completed change replaced or deleted is kept
// too, in the store beside the record.
void KeepRecords(RecordClock clock);
bool RecordsKept();

// The newest changes keep their copies whatever they cost; older ones only
// while the store stays within the limit, in MiB (the record's, or this
// default when it has none).
inline constexpr size_t kKeptNewest = 10;
inline constexpr int64_t kDefaultKeepMib = 512;
inline constexpr const char* kKeepMibSetting = "keep-mib";
// A limit the user gave: written into the record by the next change, for
// both programs and later runs.
void SetKeepLimit(std::optional<int64_t> mib);

// The store folder of change's kept copies, below the installation folder
// (no separator at the end).
std::string KeptCopiesFolder(int64_t change);
// Prunes the store of the record to its limit: a pruned change is marked in
// the record first, then its copies go, so that a kill leaves at worst a
// folder that no change owns, which the next pruning removes with the rest.
Status PruneKeptCopies(Record& record, Folder& home);

struct ChangeDetails {
  RecordedAction action = RecordedAction::Install;
  std::vector<std::string> names;
  std::string archive;  // installs: the archive's file name
  std::string sha256;
  // Whose file placement i is, where the change knows.
  std::function<std::string(size_t placement)> libraryOf;
};

// A change from several archives: the file name and SHA-256 of the one
// placement i comes from.
using ArchiveOf = std::function<std::pair<std::string, std::string>(size_t placement)>;

// Makes change write its rows into the record of the installation whose lock
// is held (which must outlive the change), and checks the record now: one
// that cannot be trusted stops the change before anything is written. A
// record is made by the first change that goes ahead. Nothing when records
// are not kept.
// An undo names the change it reverses.
Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details,
                    std::optional<int64_t> undoes = std::nullopt);
// The same, each placement recorded with the archive it came from.
Status RecordChange(InstallationLock& lock, FileChange& change, ChangeDetails details, ArchiveOf archiveOf);

}  // namespace kestrel
