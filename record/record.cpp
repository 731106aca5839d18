/*
 * Keeps a history of changes to an installation in a SQLite database and answers questions about
 * it. Opening goes through one path: Locate finds the folder and file, OpenDatabase connects, and
 * Check decides whether the content may be believed before a Record is handed out. A change is
 * written by addPending with its journal's tag in the pending column, and settle later either
 * clears that tag or deletes the rows; changes and contentOf read just the rows whose tag is
 * cleared. The methods share one connection and the layout number Check found, since a record of
 * layout 1 lacks columns and tables that layout 2 has.
 */
#include "record/record.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <tuple>
#include <utility>

#include "platform/files/windows_path.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// "KSTR": what marks a database as a record of ours.
constexpr int kApplicationId = 0x4B535452;

// The tables of layout 1. In changes, pending holds the tag of the journal a change waits on and
// is NULL once the change is settled. In files, path is kept as written and key is its folded
// form, which the files_key index lets contentOf search by.
const char* kSchema = R"(
CREATE TABLE installation(
  id INTEGER PRIMARY KEY CHECK (id = 1),
  device INTEGER NOT NULL,
  inode INTEGER NOT NULL);
CREATE TABLE changes(
  number INTEGER PRIMARY KEY,
  time INTEGER NOT NULL,
  action TEXT NOT NULL,
  archive TEXT NOT NULL DEFAULT '',
  sha256 TEXT NOT NULL DEFAULT '',
  pending TEXT);
CREATE TABLE change_names(
  change INTEGER NOT NULL,
  position INTEGER NOT NULL,
  name TEXT NOT NULL);
CREATE TABLE files(
  change INTEGER NOT NULL,
  path TEXT NOT NULL,
  key TEXT NOT NULL,
  what INTEGER NOT NULL,
  size INTEGER,
  crc INTEGER,
  before INTEGER,
  library TEXT NOT NULL DEFAULT '',
  tag INTEGER);
CREATE INDEX change_names_change ON change_names(change);
CREATE INDEX files_change ON files(change);
CREATE INDEX files_key ON files(key, change);
CREATE INDEX changes_pending ON changes(pending);
)";

// Added later without a new layout: a record of layout 1 made before gets it
// at its next change, and readers take its absence for no rows.
const char* kFileArchives = R"(
CREATE TABLE IF NOT EXISTS file_archives(
  change INTEGER NOT NULL,
  key TEXT NOT NULL,
  archive TEXT NOT NULL,
  sha256 TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS file_archives_change ON file_archives(change);
)";

// What the second layout adds to the first: an undo's link, the state tags
// a switch replaced, and the kept copies.
const char* kSchemaTwo = R"(
ALTER TABLE changes ADD COLUMN undoes INTEGER;
ALTER TABLE changes ADD COLUMN kept INTEGER NOT NULL DEFAULT 0;
ALTER TABLE files ADD COLUMN tag_before INTEGER;
CREATE TABLE kept(
  change INTEGER NOT NULL,
  position INTEGER NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  crc INTEGER NOT NULL,
  PRIMARY KEY (change, position));
CREATE TABLE settings(
  name TEXT PRIMARY KEY,
  value INTEGER NOT NULL);
)";

// The order must match RecordedAction: ActionText indexes this by the enum's value, and changes()
// turns a matching index back into the enum. The texts are stored in the database, so rewording
// one makes changes() refuse records that already hold the old word.
constexpr const char* kActions[] = {"install", "reinstall", "uninstall", "enable", "disable", "undo", "import"};

// The text stored in changes.pending, by which a change is found again: device 2049 and inode 77
// give "2049:77". Altering the form would leave changes already pending unmatched.
std::string TagOf(const FileIdentity& journal) {
  return std::to_string(journal.device) + ":" + std::to_string(journal.inode);
}

// A prepared statement that remembers its first failure in code_. Once something fails, later
// binds do nothing and step() gives no row, so a caller can chain calls and look at the result
// once, through run() or status().
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    // On failure stmt_ stays null, which sqlite3_finalize accepts, so the destructor needs no
    // test.
    code_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same statement twice.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return code_ == SQLITE_OK; }
  // Parameters count from 1, while the columns read below count from 0.
  Statement& bind(int i, int64_t v) {
    if (ok()) code_ = sqlite3_bind_int64(stmt_, i, v);
    return *this;
  }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary such as the result of
    // FoldCase may be bound.
    if (ok()) code_ = sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindNull(int i) {
    if (ok()) code_ = sqlite3_bind_null(stmt_, i);
    return *this;
  }
  // An empty optional is stored as NULL, which keeps "not known" apart from 0. A uint64_t beyond
  // the signed range is stored as a negative number, and the cast back on reading restores it.
  template <typename T>
  Statement& bind(int i, const std::optional<T>& v) {
    return v ? bind(i, static_cast<int64_t>(*v)) : bindNull(i);
  }
  // True while there is a row; a failure ends the rows (see error).
  bool step() {
    // The first step needs SQLITE_OK and later ones SQLITE_ROW. After the last row or a failure
    // this stops here, because calling sqlite3_step again could run the statement afresh.
    if (!ok() && code_ != SQLITE_ROW) return false;
    code_ = sqlite3_step(stmt_);
    return code_ == SQLITE_ROW;
  }
  // Steps to the end and discards the rows, for statements that only write.
  Status run() {
    while (step()) {
    }
    return status();
  }
  // Tells a finished loop from a broken one, since step() returns false for both. The message
  // belongs to the connection, so take the status before running anything else on it.
  Status status() const {
    if (code_ == SQLITE_OK || code_ == SQLITE_ROW || code_ == SQLITE_DONE) return {};
    return Error::Because(sqlite3_errmsg(db_));
  }
  // Makes the statement ready for another row. SQLite refuses to bind to a statement that has been
  // stepped and not reset, and a reset alone keeps the old values, hence the separate clearing. It
  // also forgets a failure, so check the previous run first.
  void reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    code_ = SQLITE_OK;
  }
  // NULL reads as 0 here; where the two differ in meaning, ask null() first.
  int64_t integer(int col) const { return sqlite3_column_int64(stmt_, col); }
  bool null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
  std::string text(int col) const {
    // The text is fetched before its length, so that the length is that of the UTF-8 form. Using
    // the length keeps embedded NUL characters, which InsideInstallation must be able to see.
    const auto* p = sqlite3_column_text(stmt_, col);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(stmt_, col)) : std::string();
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  int code_ = SQLITE_OK;
};

// Runs one or more statements separated by ";" and stops at the first that fails. A transaction
// begun in the same text may then still be open, so callers that begin one follow a failure with
// ROLLBACK.
Status Exec(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  Error why = Error::Because(message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return why;
}

Result<int64_t> Single(sqlite3* db, const char* sql) {
  Statement s(db, sql);
  if (!s.step()) {
    if (Status failed = s.status(); !failed) return failed.error();
    return Error::Because(std::string("no answer to ") + sql);
  }
  return s.integer(0);
}

// Where the record lies and what is there.
struct Location {
  std::string host;   // the database's host path
  std::string where;  // its Windows path, for messages
  // Identity of the installation folder itself, which Check compares with the one written in the
  // record.
  FileIdentity home;
  bool present = false;  // the database file is there
};

Error Untrusted(const std::string& where, const std::string& why) {
  // The way on: this program never moves it aside itself, since what it
  // holds may be the only account of the files.
  return Error::Because("the record " + where + " cannot be trusted: " + why +
                        "; moving its folder aside lets the next change start a new record");
}

// The record's folder and file, neither of which may be a link: a record
// reached through one could name another installation's files.
Result<Location> Locate(FileSystem& fs, const std::string& home, bool make) {
  // With make, the record's folder is created when missing, but not the database: that is left to
  // OpenDatabase.
  Location at;
  const std::string folderPath = JoinPath(home, kRecordFolder);
  at.where = DisplayPath(JoinPath(folderPath, kRecordName));
  auto homeFolder = fs.openFolder(home);
  if (!homeFolder) return homeFolder.error();
  const auto self = (*homeFolder)->selfIdentity();
  if (!self) return self.error();
  at.home = *self;
  auto attributes = (*homeFolder)->attributes(kRecordFolder);
  if (!attributes) return attributes.error();
  if (!*attributes) {
    // host is still empty here, so a caller that passes make as false must look at present before
    // opening.
    if (!make) return at;
    // EEXIST is accepted because the other program may have made the folder since the look above.
    // The attributes are then read again, so that whatever now bears the name is judged like a
    // folder that was there from the start.
    if (Status made = (*homeFolder)->makeFolder(kRecordFolder); !made && made.error().code != EEXIST)
      return made.error();
    attributes = (*homeFolder)->attributes(kRecordFolder);
    if (!attributes) return attributes.error();
    if (!*attributes) return Error::FromErrno(ENOENT);
  }
  if ((**attributes & AttrReparsePoint) || !(**attributes & AttrDirectory))
    return Untrusted(at.where, DisplayPath(folderPath + "\\") + " is a link or no folder");
  auto folder = (*homeFolder)->openFolder(kRecordFolder, false);
  if (!folder) return folder.error();
  const auto file = (*folder)->attributes(kRecordName);
  if (!file) return file.error();
  // A missing file passes; only something that exists in the wrong form is refused.
  if (*file && ((**file & AttrReparsePoint) || (**file & AttrDirectory)))
    return Untrusted(at.where, "it is a link or a folder");
  at.present = file->has_value();
  const auto host = fs.hostPath(folderPath);
  if (!host) return Error::Because(folderPath + " has no path on this system");
  // The installation folder may be reached through links (a Wine drive is
  // one); SQLite, told to follow none, wants a path without any.
  std::error_code failed;
  // Only the folder is resolved, and it exists by now, as canonical requires. The database's name
  // is added afterwards unresolved, so a link in that place still meets SQLITE_OPEN_NOFOLLOW.
  const std::filesystem::path real = std::filesystem::canonical(*host, failed);
  if (failed) return Error::Because(folderPath + ": " + failed.message());
  at.host = (real / kRecordName).string();
  return at;
}

}  // namespace

// Judges the text alone, without touching the disk. Check applies it to paths read and the writing
// methods to paths stored, so both sides must keep the same rule. Refusing ":" rules out a drive
// anywhere in the path.
bool InsideInstallation(std::string_view path) {
  if (path.empty() || path.find(':') != std::string_view::npos || path.find('\0') != std::string_view::npos)
    return false;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    const std::string_view part = path.substr(start, end - start);
    // "mods\a.txt" yields "mods" and "a.txt" and passes. "\a.txt" starts with an empty part,
    // "a\\b" has one in the middle, and "a\..\b" has "..", so these fail.
    if (part.empty() || part == "." || part == "..") return false;
    if (end == path.size()) return true;
    // After a trailing separator start equals the size, the next part is empty, and the path is
    // refused: "mods\" does not pass.
    start = end + 1;
  }
}

const char* ActionText(RecordedAction action) { return kActions[static_cast<int>(action)]; }

// Owns the connection. The opening functions hand it over right after OpenDatabase, so their early
// returns close it as well. schema is the layout actually in the database, which the reading
// methods consult before naming a column or table of layout 2.
struct Record::Handle {
  sqlite3* db = nullptr;
  int schema = kRecordSchema;
  // sqlite3_close declines while statements remain unfinalized; the methods keep theirs as locals,
  // so none outlives its call.
  ~Handle() { sqlite3_close(db); }
};

Record::Record(std::unique_ptr<Handle> db, std::string where) : db_(std::move(db)), where_(std::move(where)) {}
// Defaulted here, where Handle is complete, because unique_ptr needs the full type to destroy it.
// A Record that has been moved from has no handle, and its methods must not be called.
Record::Record(Record&&) noexcept = default;
Record& Record::operator=(Record&&) noexcept = default;
Record::~Record() = default;

namespace {

enum class Found { Empty, Ours };

// Whether the database is a record of ours for this installation, whole
// and naming only paths inside it. An empty database (a record whose making
// was cut short) holds nothing. Without thorough its pages are not walked.
Result<Found> Check(sqlite3* db, const Location& at, int& schema, bool thorough = true) {
  // Every refusal below goes through this, so each names the record and the way on. The tests run
  // from cheap to costly, and schema has meaning for the caller only when the result is Ours.
  const auto fail = [&at](const std::string& why) -> Error { return Untrusted(at.where, why); };
  const auto id = Single(db, "PRAGMA application_id");
  const std::string unreadable = "it is not a record, or it is damaged: ";
  // SQLite reads the file's content only when first asked, so a file that opened but is no
  // database shows itself at this first query.
  if (!id) return fail(unreadable + id.error().reason);
  const auto version = Single(db, "PRAGMA user_version");
  if (!version) return fail(unreadable + version.error().reason);
  const auto tables = Single(db, "SELECT count(*) FROM sqlite_schema");
  if (!tables) return fail(unreadable + tables.error().reason);
  // A fresh database has zero for both numbers and no tables. All three are required: one with
  // tables but no application id is somebody else's and must not be filled with ours.
  if (*id == 0 && *version == 0 && *tables == 0) return Found::Empty;
  if (*id != kApplicationId) return fail("it is not a record of this program");
  schema = static_cast<int>(*version);
  if (*version != kRecordSchema && *version != 1)
    return fail("its layout (version " + std::to_string(*version) + ") is not one this program knows");
  if (thorough) {
    // quick_check answers with the single row "ok", or with one row for each problem; those are
    // joined by "; " into the reason.
    Statement check(db, "PRAGMA quick_check");
    std::string verdict;
    while (check.step()) verdict += (verdict.empty() ? "" : "; ") + check.text(0);
    if (Status read = check.status(); !read) return fail("it is damaged: " + read.error().reason);
    if (verdict != "ok") return fail("it is damaged: " + verdict);
  }
  {
    Statement owner(db, "SELECT device, inode FROM installation WHERE id = 1");
    if (!owner.step()) {
      if (Status read = owner.status(); !read) return fail("it is damaged: " + read.error().reason);
      return fail("it does not say which installation it belongs to");
    }
    // Device and inode were stored as signed numbers, and the cast back restores the original
    // bits. A copied folder has another inode, so a record copied along with it is refused here.
    if (static_cast<uint64_t>(owner.integer(0)) != at.home.device ||
        static_cast<uint64_t>(owner.integer(1)) != at.home.inode)
      return fail("it belongs to another installation (a copy of this one, or a backup put back)");
  }
  // Done even when thorough is false, and for pending rows as well as settled ones. A single bad
  // path refuses the whole record.
  for (const char* sql : {"SELECT path FROM files", "SELECT path FROM kept"}) {
    // Layout 1 has no kept table, and asking for it would look like damage.
    if (schema == 1 && std::string_view(sql).find("kept") != std::string_view::npos) continue;
    Statement paths(db, sql);
    while (paths.step()) {
      const std::string path = paths.text(0);
      if (!InsideInstallation(path)) return fail("it names a path outside the installation: " + path);
    }
    if (Status read = paths.status(); !read) return fail("it is damaged: " + read.error().reason);
  }
  return Found::Ours;
}

// The caller owns the connection returned and must close it.
Result<sqlite3*> OpenDatabase(const Location& at, bool write) {
  sqlite3* db = nullptr;
  // Only writing may create the file. SQLITE_OPEN_NOMUTEX leaves out the connection's own locking,
  // so two threads must not use one Record at the same time.
  const int flags = (write ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                    SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  // SQLite usually hands back a connection even when opening fails, to carry the message, and it
  // still has to be closed. It is null only when there was no memory for it.
  if (sqlite3_open_v2(at.host.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    Error why = Error::Because(db ? sqlite3_errmsg(db) : "out of memory");
    sqlite3_close(db);
    return Untrusted(at.where, "it cannot be opened: " + why.reason);
  }
  // The other program may be writing its rows at this moment.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

// A missing database and an empty one both give nothing, while one that fails Check is an error. A
// record of layout 1 is opened as it is, without being upgraded.
Result<std::optional<Record>> Record::OpenForReading(FileSystem& fs, const std::string& home) {
  auto at = Locate(fs, home, false);
  if (!at) return at.error();
  if (!at->present) return std::optional<Record>();
  auto db = OpenDatabase(*at, false);
  if (!db) return db.error();
  auto handle = std::make_unique<Handle>();
  handle->db = *db;
  const auto found = Check(handle->db, *at, handle->schema);
  if (!found) return found.error();
  if (*found == Found::Empty) return std::optional<Record>();
  return std::optional<Record>(Record(std::move(handle), at->where));
}

Result<Record> Record::OpenForChange(FileSystem& fs, const std::string& home) {
  auto at = Locate(fs, home, true);
  if (!at) return at.error();
  auto db = OpenDatabase(*at, true);
  if (!db) return db.error();
  auto handle = std::make_unique<Handle>();
  handle->db = *db;
  sqlite3* d = handle->db;
  const auto found = Check(d, *at, handle->schema);
  if (!found) return found.error();
  // Every transaction is on the disk before the journal's commit follows.
  if (Status set = Exec(d, "PRAGMA synchronous = FULL"); !set) return set.error();
  if (*found == Found::Empty) {
    // Tables, both header numbers and the owner's row go in as one transaction. If it is cut
    // short, none of them remains and the next Check finds the database Empty again instead of
    // half made.
    std::string made = "BEGIN IMMEDIATE;";
    made += kSchema;
    // A new record also starts from layout 1 and is altered, so new and upgraded records end with
    // the same tables.
    made += kSchemaTwo;
    made += kFileArchives;
    made += "PRAGMA application_id = " + std::to_string(kApplicationId) + ";";
    made += "PRAGMA user_version = " + std::to_string(kRecordSchema) + ";";
    // SQLite's integers are signed 64-bit, and a larger literal would be read as a floating-point
    // number and lose digits. An inode of 2^64-1 is therefore written as -1, which Check casts
    // back.
    made += "INSERT INTO installation VALUES (1, " + std::to_string(static_cast<int64_t>(at->home.device)) + ", " +
            std::to_string(static_cast<int64_t>(at->home.inode)) + ");";
    made += "COMMIT;";
    if (Status created = Exec(d, made.c_str()); !created) {
      (void)Exec(d, "ROLLBACK");
      return Error::Because("the record " + at->where + " could not be made: " + created.error().reason);
    }
    handle->schema = kRecordSchema;
  } else if (handle->schema == 1) {
    // Brought up in place, all at once: a reader sees one layout or the other.
    std::string upgrade = "BEGIN IMMEDIATE;";
    upgrade += kSchemaTwo;
    upgrade += "PRAGMA user_version = " + std::to_string(kRecordSchema) + ";COMMIT;";
    if (Status upgraded = Exec(d, upgrade.c_str()); !upgraded) {
      (void)Exec(d, "ROLLBACK");
      return Error::Because("the record " + at->where + " could not be brought up to date: " + upgraded.error().reason);
    }
    handle->schema = kRecordSchema;
  }
  // Run at each opening for a change, as a record already at layout 2 may lack this table. IF NOT
  // EXISTS makes the repetition harmless.
  if (Status added = Exec(d, kFileArchives); !added) {
    return Error::Because("the record " + at->where + " could not be written: " + added.error().reason);
  }
  return Record(std::move(handle), at->where);
}

Result<std::optional<Record>> Record::OpenForSettling(FileSystem& fs, const std::string& home, bool checked) {
  auto at = Locate(fs, home, false);
  if (!at) {
    // A link or a folder in its place holds nothing of ours to settle.
    if (at.error().code == 0) return std::optional<Record>();
    return at.error();
  }
  // Must come before OpenDatabase, which creates a missing file when opened for writing; settling
  // is not meant to start a record.
  if (!at->present) return std::optional<Record>();
  auto db = OpenDatabase(*at, true);
  if (!db) return std::optional<Record>();
  auto handle = std::make_unique<Handle>();
  handle->db = *db;
  // checked drops only the walk over the pages. Identity, layout, owner and paths are examined all
  // the same.
  const auto found = Check(handle->db, *at, handle->schema, !checked);
  if (!found || *found == Found::Empty) return std::optional<Record>();
  if (Status set = Exec(handle->db, "PRAGMA synchronous = FULL"); !set) return set.error();
  return std::optional<Record>(Record(std::move(handle), at->where));
}

// Feeds change.files to the overload below one at a time, stopping at the first that fails.
Result<int64_t> Record::addPending(const FileIdentity& journal, RecordedChange change) {
  return addPending(journal, change, [&change](const std::function<Status(const RecordedFile&)>& add) -> Status {
    for (const RecordedFile& f : change.files)
      if (Status added = add(f); !added) return added;
    return {};
  });
}

Result<int64_t> Record::addPending(const FileIdentity& journal, const RecordedChange& change, const FileRows& files) {
  sqlite3* db = db_->db;
  // why already holds its message when ROLLBACK runs, so the rollback cannot replace the reason.
  // If BEGIN itself failed there is nothing to roll back, and that result is ignored.
  const auto failed = [db, this](const Status& why) -> Error {
    (void)Exec(db, "ROLLBACK");
    return Error::Because("the record " + where_ + " could not be written: " + why.error().reason);
  };
  // IMMEDIATE takes the write lock now, so waiting for the other program happens here and not
  // after half the rows are written.
  if (Status begun = Exec(db, "BEGIN IMMEDIATE"); !begun) return failed(begun);
  if (db_->schema != kRecordSchema) return failed(Error::Because("its layout is not brought up to date"));
  // The number is left out, so SQLite chooses one above the largest present. kept is left at its
  // default 0, which is KeptState::None.
  Statement add(db, "INSERT INTO changes(time, action, archive, sha256, pending, undoes) VALUES (?, ?, ?, ?, ?, ?)");
  add.bind(1, change.time).bind(2, std::string(ActionText(change.action))).bind(3, change.archive);
  add.bind(4, change.sha256).bind(5, TagOf(journal)).bind(6, change.undoes);
  if (Status done = add.run(); !done) return failed(done);
  // Read at once, because the inserts that follow, into other tables, change this value.
  const int64_t number = sqlite3_last_insert_rowid(db);
  // A number freed by a change taken back by a program that knew no
  // file_archives may have left rows there.
  Statement stale(db, "DELETE FROM file_archives WHERE change = ?");
  if (Status done = stale.bind(1, number).run(); !done) return failed(done);
  Statement source(db, "INSERT INTO file_archives(change, key, archive, sha256) VALUES (?, ?, ?, ?)");
  Statement name(db, "INSERT INTO change_names(change, position, name) VALUES (?, ?, ?)");
  for (size_t i = 0; i < change.names.size(); ++i) {
    // Needed on each round, the first included without harm. Names "A" and "B" get positions 0 and
    // 1, by which changes() restores their order.
    name.reset();
    name.bind(1, number).bind(2, static_cast<int64_t>(i)).bind(3, change.names[i]);
    if (Status done = name.run(); !done) return failed(done);
  }
  Statement file(db,
                 "INSERT INTO files(change, path, key, what, size, crc, before, library, tag, tag_before) "
                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // files runs inside the open transaction, so the write lock is held until it returns. It must
  // pass on a failure that add reports; otherwise the change would be committed without that row.
  const Status added = files([&](const RecordedFile& f) -> Status {
    // Stops here what Check would refuse at the next opening, where one such row would make the
    // whole record unusable.
    if (!InsideInstallation(f.path)) return Error::Because("a path outside the installation: " + f.path);
    file.reset();
    file.bind(1, number).bind(2, f.path).bind(3, FoldCase(f.path)).bind(4, static_cast<int64_t>(f.what));
    file.bind(5, f.size).bind(6, f.crc).bind(7, f.before).bind(8, f.library).bind(9, f.tag).bind(10, f.tagBefore);
    // Leaves on failure, and also when the file names no archive of its own: file_archives gets
    // rows only for files that do.
    if (Status done = file.run(); !done || f.archive.empty()) return done;
    source.reset();
    source.bind(1, number).bind(2, FoldCase(f.path)).bind(3, f.archive).bind(4, f.sha256);
    return source.run();
  });
  if (!added) return failed(added);
  if (Status committed = Exec(db, "COMMIT"); !committed) return failed(committed);
  return number;
}

// Being told twice is harmless because the first call leaves no row with this tag, and the second
// then matches nothing and still succeeds.
Status Record::settle(const FileIdentity& journal, bool completed) {
  sqlite3* db = db_->db;
  const std::string tag = TagOf(journal);
  const auto failed = [db, this](const Status& why) -> Error {
    (void)Exec(db, "ROLLBACK");
    return Error::Because("the record " + where_ + " could not be settled: " + why.error().reason);
  };
  if (Status begun = Exec(db, "BEGIN IMMEDIATE"); !begun) return failed(begun);
  if (completed) {
    // Clearing pending is all it takes for the change to count, since the reading queries ask for
    // NULL there.
    Statement keep(db, "UPDATE changes SET pending = NULL WHERE pending = ?");
    if (Status done = keep.bind(1, tag).run(); !done) return failed(done);
  } else {
    // The row in changes must go last: the other deletions find their change numbers through it,
    // and without it their rows would stay behind.
    for (const char* sql : {"DELETE FROM kept WHERE change IN (SELECT number FROM changes WHERE pending = ?)",
                            "DELETE FROM files WHERE change IN (SELECT number FROM changes WHERE pending = ?)",
                            "DELETE FROM change_names WHERE change IN (SELECT number FROM changes WHERE pending = ?)",
                            "DELETE FROM file_archives WHERE change IN (SELECT number FROM changes WHERE pending = ?)",
                            "DELETE FROM changes WHERE pending = ?"}) {
      Statement drop(db, sql);
      if (Status done = drop.bind(1, tag).run(); !done) return failed(done);
    }
  }
  if (Status committed = Exec(db, "COMMIT"); !committed) return failed(committed);
  return {};
}

Result<std::vector<RecordedChange>> Record::changes(bool withFiles) const {
  sqlite3* db = db_->db;
  std::vector<RecordedChange> out;
  // From a change's number to its place in out. It holds settled changes only, so rows of pending
  // ones in the other tables find no entry and are passed over.
  std::map<int64_t, size_t> index;
  // For layout 1 the queries put NULL and 0 in place of the missing columns, so the same column
  // numbers serve both layouts below.
  const bool two = db_->schema >= 2;
  Statement list(db, two ? "SELECT number, time, action, archive, sha256, undoes, kept FROM changes "
                           "WHERE pending IS NULL ORDER BY number"
                         : "SELECT number, time, action, archive, sha256, NULL, 0 FROM changes "
                           "WHERE pending IS NULL ORDER BY number");
  while (list.step()) {
    RecordedChange c;
    c.number = list.integer(0);
    c.time = list.integer(1);
    const std::string action = list.text(2);
    bool known = false;
    for (int i = 0; i < static_cast<int>(std::size(kActions)); ++i)
      if (action == kActions[i]) {
        c.action = static_cast<RecordedAction>(i);
        known = true;
      }
    if (!known) return Untrusted(where_, "it names an action it cannot: " + action);
    c.archive = list.text(3);
    c.sha256 = list.text(4);
    if (!list.null(5)) c.undoes = list.integer(5);
    const int64_t kept = list.integer(6);
    // Checked before the cast, so that kept is always one of the enum's values; this relies on
    // Pruned being the last.
    if (kept < 0 || kept > static_cast<int64_t>(KeptState::Pruned))
      return Untrusted(where_, "it says of kept copies what it cannot");
    c.kept = static_cast<KeptState>(kept);
    index[c.number] = out.size();
    out.push_back(std::move(c));
  }
  if (Status read = list.status(); !read) return read.error();
  Statement names(db, "SELECT change, name FROM change_names ORDER BY change, position");
  while (names.step())
    if (auto at = index.find(names.integer(0)); at != index.end()) out[at->second].names.push_back(names.text(1));
  if (Status read = names.status(); !read) return read.error();
  // An undo stands unless a standing undo reversed it in turn; the newest
  // decide first.
  for (size_t i = out.size(); i-- > 0;) {
    // Say 2 undoes 1 and 3 undoes 2. Change 3 is met first and marks 2 as undone; 2 is then
    // skipped, so 1 stands again. If 4 also undoes 3, then 3 is skipped, 2 stands, and 1 is undone
    // by 2.
    RecordedChange& c = out[i];
    if (c.action != RecordedAction::Undo || !c.undoes || c.undoneBy) continue;
    // An undo counts only against an older change, and where two standing undos name the same one,
    // the newer keeps it.
    if (auto at = index.find(*c.undoes); at != index.end() && at->second < i && !out[at->second].undoneBy)
      out[at->second].undoneBy = c.number;
  }
  if (!withFiles) return out;
  // Where a change names an archive per file: by change and folded path.
  std::map<std::pair<int64_t, std::string>, std::pair<std::string, std::string>> sources;
  // The table may be absent, because reading does not add it; asking first avoids taking that for
  // a failure.
  const auto hasSources = Single(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'file_archives'");
  if (!hasSources) return hasSources.error();
  if (*hasSources) {
    Statement rows(db, "SELECT change, key, archive, sha256 FROM file_archives");
    while (rows.step())
      if (index.count(rows.integer(0)))
        sources[{rows.integer(0), rows.text(1)}] = {rows.text(2), rows.text(3)};
    if (Status read = rows.status(); !read) return read.error();
  }
  Statement files(db, two ? "SELECT change, path, what, size, crc, before, library, tag, tag_before FROM files "
                            "ORDER BY change, rowid"
                          : "SELECT change, path, what, size, crc, before, library, tag, NULL FROM files "
                            "ORDER BY change, rowid");
  while (files.step()) {
    auto at = index.find(files.integer(0));
    if (at == index.end()) continue;
    RecordedFile f;
    f.path = files.text(1);
    const int64_t what = files.integer(2);
    // 0 to 3 are the values of RecordedFile::What, so a new kind there needs this limit raised.
    if (what < 0 || what > 3) return Untrusted(where_, "a file's row says what no change does");
    f.what = static_cast<RecordedFile::What>(what);
    // NULL leaves the optional empty, while a stored 0 means a file of no bytes.
    if (!files.null(3)) f.size = static_cast<uint64_t>(files.integer(3));
    if (!files.null(4)) f.crc = static_cast<uint32_t>(files.integer(4));
    if (!files.null(5)) f.before = files.integer(5);
    f.library = files.text(6);
    if (!files.null(7)) f.tag = static_cast<uint32_t>(files.integer(7));
    if (!sources.empty())
      if (auto source = sources.find({at->first, FoldCase(f.path)}); source != sources.end())
        std::tie(f.archive, f.sha256) = source->second;
    if (!files.null(8)) f.tagBefore = static_cast<uint32_t>(files.integer(8));
    out[at->second].files.push_back(std::move(f));
  }
  if (Status read = files.status(); !read) return read.error();
  return out;
}

// Goes from the newest settled row back to the first that decides. If change 3 placed the file and
// 5 switched it, the answer is 3; if 7 then deleted it, the answer is nothing. Within one change
// the row written last is looked at first.
Result<std::optional<int64_t>> Record::contentOf(const std::string& path) const {
  Statement rows(db_->db,
                 "SELECT f.change, f.what FROM files f JOIN changes c ON c.number = f.change "
                 "WHERE f.key = ? AND c.pending IS NULL ORDER BY f.change DESC, f.rowid DESC");
  rows.bind(1, FoldCase(path));
  while (rows.step()) {
    const auto what = static_cast<RecordedFile::What>(rows.integer(1));
    // A switch rewrites a tag in what an earlier change put there.
    if (what == RecordedFile::What::Switched) continue;
    if (what == RecordedFile::What::Deleted) return std::optional<int64_t>();
    return std::optional<int64_t>(rows.integer(0));
  }
  if (Status read = rows.status(); !read) return read.error();
  return std::optional<int64_t>();
}

// Does not ask whether the change took effect, only whether its rows still wait under this tag;
// after settle the answer is nothing.
Result<std::optional<int64_t>> Record::pendingChange(const FileIdentity& journal) const {
  Statement find(db_->db, "SELECT number FROM changes WHERE pending = ?");
  find.bind(1, TagOf(journal));
  if (find.step()) return std::optional<int64_t>(find.integer(0));
  if (Status read = find.status(); !read) return read.error();
  return std::optional<int64_t>();
}

Result<std::vector<KeptCopy>> Record::keptCopies(int64_t change) const {
  std::vector<KeptCopy> out;
  // Layout 1 has no table for copies, so it has none to report.
  if (db_->schema < 2) return out;
  Statement rows(db_->db, "SELECT position, path, size, crc FROM kept WHERE change = ? ORDER BY position");
  rows.bind(1, change);
  while (rows.step()) {
    KeptCopy copy;
    copy.position = rows.integer(0);
    copy.path = rows.text(1);
    copy.size = static_cast<uint64_t>(rows.integer(2));
    copy.crc = static_cast<uint32_t>(rows.integer(3));
    out.push_back(std::move(copy));
  }
  if (Status read = rows.status(); !read) return read.error();
  return out;
}

// Writes the list of copies and the state Incomplete together, so a store cut short afterwards is
// already marked as such until setKept says otherwise. An empty list still sets the state. Noting
// the same position twice for a change breaks the primary key and undoes the whole call.
Status Record::noteKeptCopies(int64_t change, const std::vector<KeptCopy>& copies) {
  sqlite3* db = db_->db;
  const auto failed = [db, this](const Status& why) -> Error {
    (void)Exec(db, "ROLLBACK");
    return Error::Because("the record " + where_ + " could not be written: " + why.error().reason);
  };
  if (Status begun = Exec(db, "BEGIN IMMEDIATE"); !begun) return failed(begun);
  Statement add(db, "INSERT INTO kept(change, position, path, size, crc) VALUES (?, ?, ?, ?, ?)");
  for (const KeptCopy& copy : copies) {
    if (!InsideInstallation(copy.path)) return failed(Error::Because("a path outside the installation: " + copy.path));
    add.reset();
    add.bind(1, change).bind(2, copy.position).bind(3, copy.path).bind(4, static_cast<int64_t>(copy.size));
    add.bind(5, static_cast<int64_t>(copy.crc));
    if (Status done = add.run(); !done) return failed(done);
  }
  Statement mark(db, "UPDATE changes SET kept = ? WHERE number = ?");
  mark.bind(1, static_cast<int64_t>(KeptState::Incomplete)).bind(2, change);
  if (Status done = mark.run(); !done) return failed(done);
  if (Status committed = Exec(db, "COMMIT"); !committed) return failed(committed);
  return {};
}

// A single statement is its own transaction. The rows in kept are untouched, so keptCopies still
// lists them after Pruned is set, and a number that matches no change counts as success.
Status Record::setKept(int64_t change, KeptState state) {
  Statement mark(db_->db, "UPDATE changes SET kept = ? WHERE number = ?");
  mark.bind(1, static_cast<int64_t>(state)).bind(2, change);
  if (Status done = mark.run(); !done)
    return Error::Because("the record " + where_ + " could not be written: " + done.error().reason);
  return {};
}

Result<std::vector<std::pair<int64_t, uint64_t>>> Record::keptSizes() const {
  std::vector<std::pair<int64_t, uint64_t>> out;
  if (db_->schema < 2) return out;
  // The states 1 and 2 are Incomplete and Whole, so renumbering KeptState would break this query.
  // Copies of 100 and 250 bytes give 350; a change with no rows would sum to NULL, which coalesce
  // makes 0.
  Statement rows(db_->db,
                 "SELECT c.number, coalesce((SELECT sum(k.size) FROM kept k WHERE k.change = c.number), 0) "
                 "FROM changes c WHERE c.kept IN (1, 2) ORDER BY c.number DESC");
  while (rows.step()) out.emplace_back(rows.integer(0), static_cast<uint64_t>(rows.integer(1)));
  if (Status read = rows.status(); !read) return read.error();
  return out;
}

Result<std::optional<int64_t>> Record::setting(const std::string& name) const {
  // Layout 1 has no settings table, so each setting counts as not set.
  if (db_->schema < 2) return std::optional<int64_t>();
  Statement find(db_->db, "SELECT value FROM settings WHERE name = ?");
  find.bind(1, name);
  if (find.step()) return std::optional<int64_t>(find.integer(0));
  if (Status read = find.status(); !read) return read.error();
  return std::optional<int64_t>();
}

Status Record::setSetting(const std::string& name, int64_t value) {
  // Inserts the name or, if it is there, replaces its value, which is why value is bound twice.
  // The table exists from layout 2 on.
  Statement put(db_->db, "INSERT INTO settings(name, value) VALUES (?, ?) ON CONFLICT(name) DO UPDATE SET value = ?");
  put.bind(1, name).bind(2, value).bind(3, value);
  if (Status done = put.run(); !done)
    return Error::Because("the record " + where_ + " could not be written: " + done.error().reason);
  return {};
}

}  // namespace kestrel
