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
// The layout of the tables; a record of another layout is not read.
inline constexpr int kRecordSchema = 1;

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

  const std::string& where() const { return where_; }

 private:
  struct Handle;
  Record(std::unique_ptr<Handle> db, std::string where);
  std::unique_ptr<Handle> db_;
  std::string where_;  // the database's Windows path, for messages
};

}  // namespace kestrel
