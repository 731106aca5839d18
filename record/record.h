// The installation's record: every change the programs made to it, with
// what each put in place, replaced, deleted or switched, in a SQLite
// database in the installation's own folder beside the change journal's, so
// that it travels with the installation and both programs share it.
//
// A change writes its rows in one transaction, marked with its journal's
// identity, before its commit; they count once the change is complete and go
// when it is taken back (see recording.h). A record that cannot be trusted
// (not a database of ours, damaged, another installation's, or naming a path
// outside the installation) is never acted on: opening it fails with why.
#pragma once

#include <cstdint>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/result.h"

struct sqlite3;

namespace kestrel {

inline constexpr const char* kRecordFolder = "~kestrel-record";
inline constexpr const char* kRecordName = "record.db";
// The store of kept copies, a folder beside the record's database.
inline constexpr const char* kKeptFolder = "kept";
// The layout of the tables; a record of another layout is not read. One of
// the layout before (1, without kept copies and undo) is read, and brought
// up to this one by the first change.
inline constexpr int kRecordSchema = 2;

enum class RecordedAction { Install, Reinstall, Uninstall, Enable, Disable, Undo, Import };
const char* ActionText(RecordedAction action);

struct RecordedFile {
  enum class What { Placed, Replaced, Deleted, Switched };
  std::string path;  // below the installation folder, "\" separated
  What what = What::Placed;
  // What the file holds after the change (placed, replaced).
  std::optional<uint64_t> size;
  std::optional<uint32_t> crc;
  // The recorded change that put the replaced or deleted content there.
  std::optional<int64_t> before;
  std::string library;  // whose file it is, where the change knows
  std::optional<uint32_t> tag;  // switched: the state tag written
  // A change that took files from several archives (an import): the one
  // this file came from. Empty when the change's own archive says it.
  std::string archive;
  std::string sha256;
  std::optional<uint32_t> tagBefore;  // and the one it replaced
};

// What became of the copies of the files a change replaced or deleted.
enum class KeptState {
  None,        // none were kept: nothing replaced or deleted, or recorded before copies were kept
  Incomplete,  // the store of them was cut short or lost a file
  Whole,
  Pruned,      // deleted to keep the store within its limit
};

// A kept copy in the store: what it holds, and the recorded path it came from.
struct KeptCopy {
  int64_t position = 0;  // its file's name in the change's store folder
  std::string path;
  uint64_t size = 0;
  uint32_t crc = 0;
};

struct RecordedChange {
  int64_t number = 0;
  int64_t time = 0;  // seconds since 1970, UTC
  RecordedAction action = RecordedAction::Install;
  std::vector<std::string> names;
  std::string archive;  // installs: the archive's file name
  std::string sha256;   // and what it holds
  std::vector<RecordedFile> files;
  // An undo: the change it reverses.
  std::optional<int64_t> undoes;
  // The undo that reversed this change, while that undo stands.
  std::optional<int64_t> undoneBy;
  KeptState kept = KeptState::None;
};

// Whether a recorded path stays inside the installation: relative, no
// drive, no "." or ".." component, no empty one.
bool InsideInstallation(std::string_view path);

class Record {
 public:
  // For reading only: nothing is made or written, nothing settled. No
  // record is nothing.
  static Result<std::optional<Record>> OpenForReading(FileSystem& fs, const std::string& home);
  // For a change, under the installation's lock: made when there is none.
  static Result<Record> OpenForChange(FileSystem& fs, const std::string& home);
  // The same for settling a change: a record that is missing or cannot be
  // trusted holds nothing to settle (nothing). checked: this program has just
  // checked it whole and written to it, so its pages are not walked again (a
  // hundred thousand rows cost megabytes to walk).
  static Result<std::optional<Record>> OpenForSettling(FileSystem& fs, const std::string& home, bool checked = false);

  Record(Record&&) noexcept;
  Record& operator=(Record&&) noexcept;
  ~Record();

  // Writes change (its number is given here) in one transaction, pending
  // under the identity of its journal until settled.
  Result<int64_t> addPending(const FileIdentity& journal, RecordedChange change);
  // The same with the change's files told one by one to add, in place of
  // change.files: a change may have a hundred thousand, never all held at once.
  using FileRows = std::function<Status(const std::function<Status(const RecordedFile&)>& add)>;
  Result<int64_t> addPending(const FileIdentity& journal, const RecordedChange& change, const FileRows& files);
  // The change pending under journal counts from now (completed) or goes.
  // Bears being told twice.
  Status settle(const FileIdentity& journal, bool completed);

  // Every settled change, oldest first; with files, their files too.
  Result<std::vector<RecordedChange>> changes(bool withFiles) const;
  // The settled change whose content the file at path (compared as Windows
  // compares names) holds now as far as the record knows, if any.
  Result<std::optional<int64_t>> contentOf(const std::string& path) const;

  // The change pending under journal, if any.
  Result<std::optional<int64_t>> pendingChange(const FileIdentity& journal) const;
  // The kept copies noted for change, by position.
  Result<std::vector<KeptCopy>> keptCopies(int64_t change) const;
  // Notes the copies change keeps, in one transaction, as not yet stored.
  Status noteKeptCopies(int64_t change, const std::vector<KeptCopy>& copies);
  Status setKept(int64_t change, KeptState state);
  // The bytes each change with copies in the store (whole or incomplete)
  // keeps, newest first.
  Result<std::vector<std::pair<int64_t, uint64_t>>> keptSizes() const;

  // A number the programs keep in the record (the store's limit), if set.
  Result<std::optional<int64_t>> setting(const std::string& name) const;
  Status setSetting(const std::string& name, int64_t value);

  const std::string& where() const { return where_; }

 private:
  struct Handle;
  Record(std::unique_ptr<Handle> db, std::string where);
  std::unique_ptr<Handle> db_;
  std::string where_;  // the database's Windows path, for messages
};

}  // namespace kestrel
