// The installation's record: what it keeps of a change, and that a record
// which cannot be trusted is never acted on nor changed.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "record/record.h"
#include "record/sha256.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

struct Scratch {
  TempDir dir;
  HostFileSystem host{(dir.path() / "prefix").string()};
  // Makes the folder on every call, so home() and database() do so too, and naming a second
  // installation such as "Other" is enough to create it.
  fs::path homeAt(const char* name = "PB") const {
    fs::create_directories(dir.path() / name);
    return dir.path() / name;
  }
  // The record is opened with a Windows path that ends in a backslash, while the tests reach the
  // same folder through homeAt() as a host path.
  std::string home(const char* name = "PB") const { return test::WinPath(homeAt(name)) + "\\"; }
  fs::path database(const char* name = "PB") const { return homeAt(name) / kRecordFolder / kRecordName; }
};

// Two names and an archive digest, so that reading back covers the list and the text fields. The
// number is left unset; the record gives it.
RecordedChange Install(std::vector<RecordedFile> files) {
  RecordedChange change;
  change.time = 1700000000;
  change.action = RecordedAction::Install;
  change.names = {"ChartLib", "ChartLibExtra"};
  change.archive = "ChartLib.zip";
  change.sha256 = Sha256Hex("archive");
  change.files = std::move(files);
  return change;
}

// Sets neither what nor before: tests that replace or delete a file set those themselves.
RecordedFile Placed(std::string path, uint32_t crc) {
  RecordedFile file;
  file.path = std::move(path);
  file.size = 10;
  file.crc = crc;
  file.library = "ChartLib";
  return file;
}

// Writes to the database behind the record's back. Call it once the Record is closed and its file
// exists, since sqlite3_open would otherwise create an empty database. The message stays null on
// success, and sqlite3_free accepts null.
void Sql(const fs::path& database, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

TEST(Record, APendingChangeCountsOnceCompletedAndGoesWhenTakenBack) {
  Scratch s;
  auto record = Record::OpenForChange(s.host, s.home());
  ASSERT_TRUE(record) << record.error().reason;
  // The identities stand for the journals of three changes; settle() finds the pending change by
  // the identity it was added under.
  const FileIdentity first{1, 10}, second{1, 11}, third{1, 12};
  ASSERT_TRUE(record->addPending(first, Install({Placed("PureLibraries\\UserLibraries\\ChartLib", 7)})));
  // Not yet: its journal may still be undone.
  EXPECT_TRUE(record->changes(false)->empty());
  ASSERT_TRUE(record->settle(first, true));
  ASSERT_TRUE(record->addPending(second, Install({Placed("Help\\Other.chm", 8)})));
  ASSERT_TRUE(record->settle(second, false));
  // Told twice, as a start after a crash may.
  ASSERT_TRUE(record->settle(second, false));
  ASSERT_TRUE(record->settle(first, true));

  // The same file as in the first change but in other letter case, since Windows paths ignore
  // case. Looking up its content must still lead to change one.
  RecordedFile again = Placed("PureLibraries\\UserLibraries\\CHARTLIB", 9);
  again.what = RecordedFile::What::Replaced;
  again.before = record->contentOf(again.path).valueOr(std::nullopt);
  RecordedFile gone;
  // Other.chm was placed by the second change alone, and that one was taken back. Its deletion is
  // recorded all the same, with no earlier content known.
  gone.path = "Help\\Other.chm";
  gone.what = RecordedFile::What::Deleted;
  ASSERT_TRUE(record->addPending(third, Install({again, gone})));
  ASSERT_TRUE(record->settle(third, true));

  auto changes = record->changes(true);
  ASSERT_TRUE(changes);
  // Two and not three: the second change left no trace when it was settled as undone.
  ASSERT_EQ(changes->size(), 2u);
  const RecordedChange& one = (*changes)[0];
  EXPECT_EQ(one.number, 1);
  EXPECT_EQ(one.time, 1700000000);
  EXPECT_EQ(one.names, (std::vector<std::string>{"ChartLib", "ChartLibExtra"}));
  EXPECT_EQ(one.archive, "ChartLib.zip");
  EXPECT_EQ(one.sha256, Sha256Hex("archive"));
  ASSERT_EQ(one.files.size(), 1u);
  EXPECT_EQ(one.files[0].crc, 7u);
  EXPECT_EQ(one.files[0].library, "ChartLib");
  const RecordedChange& two = (*changes)[1];
  // Greater, not equal to 2, because the change taken back in between may have used up a number.
  EXPECT_GT(two.number, one.number);
  ASSERT_EQ(two.files.size(), 2u);
  // The replaced content came from the first change, whatever the case.
  EXPECT_EQ(two.files[0].before, std::optional<int64_t>(one.number));
  EXPECT_EQ(two.files[1].what, RecordedFile::What::Deleted);
  // The replacement is now the source of the content, so the answer moves from change one to
  // change two; a deleted file, checked next, has no source.
  EXPECT_EQ(*record->contentOf("PURELIBRARIES\\USERLIBRARIES\\chartlib"), std::optional<int64_t>(two.number));
  EXPECT_EQ(*record->contentOf("Help\\Other.chm"), std::nullopt);
}

TEST(Record, ReadingMakesAndChangesNothing) {
  Scratch s;
  auto none = Record::OpenForReading(s.host, s.home());
  ASSERT_TRUE(none);
  // Having no record is a success that holds nothing, distinct from the error given for a record
  // that cannot be trusted.
  EXPECT_FALSE(*none);
  EXPECT_FALSE(fs::exists(s.homeAt() / kRecordFolder));
  {
    // The block closes the writing record before the snapshot, so what closing does to the files
    // is not mistaken for an effect of reading.
    auto record = Record::OpenForChange(s.host, s.home());
    ASSERT_TRUE(record);
    ASSERT_TRUE(record->addPending({1, 2}, Install({Placed("Help\\A.chm", 1)})));
  }
  const auto before = test::DetailedSnapshot(s.homeAt());
  auto read = Record::OpenForReading(s.host, s.home());
  ASSERT_TRUE(read && *read) << (read ? "" : read.error().reason);
  EXPECT_TRUE((*read)->changes(true)->empty());
  // A pending change is left for the start that settles it.
  EXPECT_FALSE((*read)->settle({1, 2}, true));
  EXPECT_EQ(test::DetailedSnapshot(s.homeAt()), before);
}

TEST(Record, OneThatCannotBeTrustedIsRefusedAndLeftAsItIs) {
  struct Case {
    const char* name;
    std::function<void(Scratch&)> spoil;
    // A part of the expected reason, specific to the case, so that no case passes by being refused
    // on other grounds.
    const char* why;
  };
  const std::vector<Case> cases = {
      {"not a database", [](Scratch& s) { fixtures::WriteHostFile(s.database(), std::string(4096, 'x')); },
       "not a record, or it is damaged"},
      {"cut short",
       [](Scratch& s) {
         // 400 rows of some 100 bytes make about 40,000 bytes, enough to spread over many database
         // pages. Cutting the file in half then loses pages in use, while the header at the front
         // stays whole.
         std::string many = "BEGIN;";
         for (int i = 0; i < 400; ++i) many += "INSERT INTO change_names VALUES (1, " + std::to_string(i) + ", '" +
                                               std::string(100, 'n') + "');";
         Sql(s.database(), many + "COMMIT;");
         fs::resize_file(s.database(), fs::file_size(s.database()) / 2);
       },
       "it is damaged"},
      {"another program's", [](Scratch& s) { Sql(s.database(), "PRAGMA application_id = 7"); }, "of this program"},
      {"a later layout", [](Scratch& s) { Sql(s.database(), "PRAGMA user_version = 3"); }, "layout (version 3)"},
      {"another installation's",
       [](Scratch& s) {
         // Puts the record of Other in place of this one. The database is sound and made by this
         // program; all that is wrong is the installation it was made for. The copy set aside in
         // Other plays no part in the refusal.
         fs::copy_file(s.database(), s.homeAt("Other") / "record.db");
         fs::remove(s.database());
         fs::create_directories(s.homeAt("Other") / kRecordFolder);
         auto made = Record::OpenForChange(s.host, s.home("Other"));
         ASSERT_TRUE(made);
         fs::copy_file(s.database("Other"), s.database());
       },
       "another installation"},
      {"a path outside",
       [](Scratch& s) { Sql(s.database(), "INSERT INTO files(change, path, key, what) VALUES (1, '..\\x', '', 0)"); },
       "outside the installation: ..\\x"},
      {"a drive",
       [](Scratch& s) {
         // Every column is filled plausibly, so the drive in the path is what the refusal must
         // rest on.
         Sql(s.database(), "INSERT INTO files(change, path, key, what, size, crc, before, library, tag) "
                           "VALUES (1, 'C:\\x', '', 0, 1, 1, NULL, '', NULL)");
       },
       "outside the installation"},
      {"a kept copy from outside",
       [](Scratch& s) { Sql(s.database(), "INSERT INTO kept VALUES (1, 0, '..\\x', 1, 1)"); },
       "outside the installation: ..\\x"},
      {"reached through a link",
       [](Scratch& s) {
         // The record itself is unchanged and merely moved. Opening it through the link would
         // work, so the refusal has to come from looking at the folder.
         fs::rename(s.homeAt() / kRecordFolder, s.homeAt("Elsewhere") / "r");
         fs::create_directory_symlink(s.homeAt("Elsewhere") / "r", s.homeAt() / kRecordFolder);
       },
       "is a link"},
  };
  for (const Case& c : cases) {
    Scratch s;
    {
      // Each case starts from a good record with one completed change, numbered 1, which the rows
      // inserted above refer to. The block closes it before it is spoiled.
      auto record = Record::OpenForChange(s.host, s.home());
      ASSERT_TRUE(record) << c.name;
      ASSERT_TRUE(record->addPending({1, 2}, Install({Placed("Help\\A.chm", 1)})));
      ASSERT_TRUE(record->settle({1, 2}, true));
    }
    c.spoil(s);
    // Taken over the whole scratch folder, so writes into Other, or into Elsewhere through the
    // link, would show as well.
    const auto before = test::DetailedSnapshot(s.dir.path());
    auto read = Record::OpenForReading(s.host, s.home());
    ASSERT_FALSE(read) << c.name;
    EXPECT_NE(read.error().reason.find("cannot be trusted"), std::string::npos) << c.name << ": " << read.error().reason;
    EXPECT_NE(read.error().reason.find(c.why), std::string::npos) << c.name << ": " << read.error().reason;
    auto change = Record::OpenForChange(s.host, s.home());
    EXPECT_FALSE(change) << c.name;
    // Nothing in it to settle: a change's end is not held up by it.
    auto settling = Record::OpenForSettling(s.host, s.home());
    EXPECT_TRUE(settling && !*settling) << c.name;
    EXPECT_EQ(test::DetailedSnapshot(s.dir.path()), before) << c.name;
  }
}

TEST(Record, PathsInsideTheInstallation) {
  // Both separators are accepted, and dots within a name are harmless: "x..y" is no step upwards.
  for (const char* inside : {"Help\\A.chm", "PureLibraries\\UserLibraries\\X", "a/b", "x..y\\.z"})
    EXPECT_TRUE(InsideInstallation(inside)) << inside;
  // Refused by form, without resolving: "C:x" is relative to a drive, and empty or "." components
  // and a trailing separator are refused even where the path would end up inside.
  for (const char* outside : {"", "..\\x", "a\\..\\..\\x", "\\x", "/x", "C:\\x", "C:x", "a\\\\b", "a\\.\\b", "a\\"})
    EXPECT_FALSE(InsideInstallation(outside)) << outside;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Across the block border, fed in uneven pieces.
  const std::string long56 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  // 56 bytes plus the padding byte and the 8-byte length make 65, one more than a block holds, so
  // the padding runs into a second block.
  EXPECT_EQ(Sha256Hex(long56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 pieces;
  const std::string million(1000000, 'a');
  // 777 is not a multiple of the 64-byte block, so pieces begin at shifting places within a block;
  // 1287 of them cover 999,999 bytes and the last one brings a single byte.
  for (size_t at = 0; at < million.size(); at += 777) pieces.add(million.data() + at, std::min<size_t>(777, million.size() - at));
  EXPECT_EQ(pieces.hex(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

}  // namespace
}  // namespace kestrel
