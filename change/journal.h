// The journal of a change, as it is written and as it is read back.
//
// It lies in the staging folder and holds one record a line, fields split by
// tabs, each line closed by the CRC-32 of what precedes it on the line: a
// line damaged anywhere is known as such, and only the last line of a
// journal still being written may be cut short. Every record is written
// before what it describes is done.
//
// Beside it, the commit: a file of its own naming the journal's length and
// CRC-32, made once the journal and every staged file are on the disk. It
// is the one step that turns a change to undo into one to complete, and it
// proves the journal whole. An abort file beside a commit says that the
// change is being taken back after it began to go in place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/crc32.h"
#include "platform/files/files.h"
#include "platform/packed_texts.h"
#include "platform/result.h"

namespace kestrel {

// The staging folder's name in the installation folder.
inline constexpr const char* kChangeFolder = "~kestrel-change";
inline constexpr const char* kJournalName = "journal";
inline constexpr const char* kCommitName = "commit";
inline constexpr const char* kAbortName = "abort";

enum class ChangeKind { Install, Uninstall, Switch };

// The files a change puts in place, as it stages them or as its journal
// lists them. A change may bring a hundred thousand, so each is a fixed
// record: the names lie back to back in one text, and folders and devices,
// which the files share, are each kept once.
class Placements {
 public:
  size_t size() const { return records_.size(); }
  void clear() { *this = Placements(); }
  void reserve(size_t records, size_t nameBytes) {
    records_.reserve(records);
    names_.reserve(records, nameBytes);
  }

  // The new placement's number, or nothing when its devices, or its slot,
  // are more than a record can tell apart.
  std::optional<size_t> add(std::string_view folder, std::string_view name, size_t slot, const FileIdentity& staged,
                            uint64_t size, uint32_t crc);

  // Below the installation folder as spelt there, "\" at the end.
  const std::string& folder(size_t i) const { return folders_[records_[i].folder]; }
  // As in place.
  std::string_view name(size_t i) const { return names_[i]; }
  // Its name in the staging folder.
  size_t slot(size_t i) const { return records_[i].slot; }
  FileIdentity staged(size_t i) const { return {devices_[records_[i].stagedDevice], records_[i].stagedInode}; }
  // What the staged file holds: its length and CRC-32.
  uint64_t bytes(size_t i) const { return records_[i].size; }
  uint32_t crc(size_t i) const { return records_[i].crc; }
  // Whether a file was there to replace when the journal was written.
  bool replaces(size_t i) const { return records_[i].replaces; }
  FileIdentity old(size_t i) const { return {devices_[records_[i].oldDevice], records_[i].oldInode}; }

  bool restage(size_t i, size_t slot, const FileIdentity& staged, uint64_t size, uint32_t crc);
  void setReplaces(size_t i, bool replaces) { records_[i].replaces = replaces; }
  bool setOld(size_t i, const FileIdentity& old);

 private:
  struct Record {
    uint64_t stagedInode;
    uint64_t oldInode;
    uint64_t size;
    uint32_t crc;
    uint32_t folder;  // in folders_
    uint32_t slot : 31;
    uint32_t replaces : 1;
    uint16_t stagedDevice, oldDevice;  // in devices_
  };
  static constexpr size_t kMaxSlot = (size_t{1} << 31) - 1;

  std::optional<uint16_t> deviceIndex(uint64_t device);

  std::vector<Record> records_;  // record i has name i
  PackedTexts names_;
  std::vector<std::string> folders_;
  std::vector<uint64_t> devices_;
};

// A file, or with a trailing "\" an empty folder, that a change deletes. A
// file is first moved into the staging folder as a kept copy, under its
// slot's name, so that a change that fails midway can put it back; it goes
// for good once the change is complete.
struct Removal {
  std::string relative;
  bool folder = false;
  std::optional<FileIdentity> identity;  // when it was there as the journal was written
  size_t slot = 0;
};

// A library or resident file whose state tag a change rewrites in place.
struct TagSwitch {
  std::string relative;
  FileIdentity identity;
  uint32_t from = 0;
  uint32_t to = 0;
};

// Staged files and their kept copies lie in sub-folders of the staging
// folder, a few dozen to each: in one folder of thousands every file's
// creation and move costs more.
inline constexpr size_t kShardSize = 64;
std::string SlotName(size_t slot);
std::string KeptName(size_t slot);
std::string ShardName(size_t slot);
// The slot a staged file's name (or with kept, a kept copy's) stands for.
std::optional<size_t> SlotOfName(std::string_view name, bool& kept);

struct JournalContent {
  ChangeKind kind = ChangeKind::Install;
  FileIdentity home;  // the installation folder the change was made in
  std::vector<std::string> folders;
  Placements placements;
  std::vector<Removal> removals;
  std::vector<TagSwitch> switches;
};

// Lines for the journal, each closed by its own CRC.
std::string HeaderRecord(ChangeKind kind, const FileIdentity& home);
std::string FolderRecord(const std::string& relative);
void AppendPlacementRecord(std::string& out, const Placements& placements, size_t i);
std::string RemovalRecord(const Removal& removal);
std::string SwitchRecord(const TagSwitch& change);
// Journal texts split fields by tabs and records by line ends; names holding
// either cannot be Windows names anyway.
bool Recordable(std::string_view text);

// The journal as read back, with what stands against trusting it.
struct JournalReading {
  enum class State {
    Missing,   // no journal at all
    Empty,     // made, with nothing written yet
    Readable,  // every whole line is sound
    Damaged,   // unreadable, not ours, or a line that fails its check
  };
  State state = State::Missing;
  std::string damage;  // why, when Damaged
  JournalContent content;  // every sound record, even of a damaged journal
  uint64_t length = 0;     // bytes of the whole lines
  uint32_t crc = 0;        // and their CRC-32
  bool torn = false;       // its last line was cut short
};
JournalReading ReadJournal(Folder& staging);

// The commit as found: none, a file cut short in the making (nothing went
// in place after it), one that vouches for the journal read, or one that
// does not or cannot be read.
struct CommitReading {
  enum class State { None, Torn, Valid, Damaged };
  State state = State::None;
  std::string damage;
};
std::string CommitRecord(uint64_t journalLength, uint32_t journalCrc);
CommitReading ReadCommit(Folder& staging, const JournalReading& journal);

// What the CRC-32 of a line's text is written as.
std::string CrcText(uint32_t crc);

}  // namespace kestrel
