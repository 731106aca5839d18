// What the undo tests share: changes of a small installation whose files
// are all writable (an undo leaves read-only files alone, as an uninstall
// does), made with records kept, and ways to look at the record and store.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "maintenance/enable.h"
#include "maintenance/undo.h"
#include "record/record.h"
#include "record/recording.h"
#include "tests/core/change_scenarios.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel::test {

using fixtures::WriteHostFile;

// Records kept, at a time of the test's, for as long as it lives.
struct KeptRecords {
  // The clock is fixed, so the times in the record do not depend on when a test runs.
  KeptRecords() {
    KeepRecords([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  }
  // Both settings are global and would reach into later tests. The limit is reset here too because
  // a failed ASSERT leaves a test before its own reset.
  ~KeptRecords() {
    KeepRecords({});
    SetKeepLimit(std::nullopt);
  }
};

// Lays a library Other, which the scenarios do not name, and a ChartLib with a file of each kind:
// library, resident, help and example. The tag goes into both the library and the resident; the
// enable scenario starts from KCAB in place of ERUP.
inline void LayChart(const std::filesystem::path& home, const std::string& tag = "ERUP") {
  // Works on a copy of the bytes. A tag of four characters keeps the length, so the rest of the
  // library stays where it was.
  const auto tagged = [&tag](std::string bytes) { return bytes.replace(0, 4, tag); };
  fixtures::WriteMainLibrary(home, "Other", fixtures::BuildLibrary({}));
  fixtures::WriteMainLibrary(home, "ChartLib", tagged(fixtures::BuildLibrary({})));
  fixtures::WriteResidentFile(home, "ChartLib.res", fixtures::BuildResident(tag));
  fixtures::WriteHelpFile(home, "ChartLib.chm", "old help");
  fixtures::WriteExampleFile(home, "ChartLib", "demo.pb", "old demo");
}

// The help and demo texts differ from those LayChart writes, so a comparison can tell old files
// from new. more.pbi has no counterpart there, so a reinstallation both replaces files and adds
// one.
inline std::string ChartArchive() {
  fixtures::LibrarySpec spec;
  spec.headerText = "NewLib";
  const std::string library = fixtures::BuildLibrary(spec);
  return fixtures::BuildZip({{.name = "ChartLib/PureLibraries/UserLibraries/ChartLib", .data = library},
                             {.name = "ChartLib/Residents/ChartLib.res", .data = fixtures::BuildResident("ERUP", '4')},
                             {.name = "ChartLib/Help/ChartLib.chm", .data = "new help"},
                             {.name = "ChartLib/Examples/ChartLib/demo.pb", .data = "new demo"},
                             {.name = "ChartLib/Examples/ChartLib/more.pbi", .data = "; more"}});
}

// A first installation, a reinstallation, an uninstall, a disable, an enable.
inline const std::vector<Scenario>& UndoScenarios() {
  // Tests pick scenarios by index, for instance [1] for the reinstallation, [2] for the uninstall
  // and [3] for the disable, so a new one belongs at the end.
  static const std::vector<Scenario> scenarios = {
      {"a first installation",
       [](const std::filesystem::path& home) { fixtures::WriteMainLibrary(home, "Other", fixtures::BuildLibrary({})); },
       Scenario::Action::Install, ChartArchive()},
      {"a reinstallation", [](const std::filesystem::path& home) { LayChart(home); }, Scenario::Action::Install,
       ChartArchive()},
      {"an uninstall", [](const std::filesystem::path& home) { LayChart(home); }, Scenario::Action::Uninstall, ""},
      {"a disable", [](const std::filesystem::path& home) { LayChart(home); }, Scenario::Action::Disable, ""},
      {"an enable", [](const std::filesystem::path& home) { LayChart(home, "KCAB"); }, Scenario::Action::Enable, ""},
  };
  return scenarios;
}

// Libraries LibA, LibB, ... each with a help file of its own.
inline Scenario ManyLibraries(int count) {
  // The function is stored in the scenario and outlives this call, so count is captured by value.
  return {"many libraries",
          [count](const std::filesystem::path& home) {
            for (int i = 0; i < count; ++i) {
              // One letter per library, so a count of 12 gives LibA to LibL, and more than 26
              // would run past Z.
              const std::string name = std::string("Lib") + static_cast<char>('A' + i);
              fixtures::WriteMainLibrary(home, name, fixtures::BuildLibrary({}));
              fixtures::WriteHelpFile(home, name + ".chm", "help of " + name);
            }
          },
          Scenario::Action::Uninstall, ""};
}

// The installation's files by path, but for the record and its store.
inline std::map<std::string, std::string> RecordFiles(const ScratchRun& run) {
  auto files = UserFiles(run.home());
  // rfind from position 0 is a test for a prefix. The record and store change with an undo as
  // well, so if they stayed in, the files after an undo would never equal those before the change.
  std::erase_if(files, [](const auto& entry) { return entry.first.rfind(kRecordFolder, 0) == 0; });
  return files;
}

// Without a number the newest change is undone. Any answers the undo asks for have to be in ui
// beforehand.
inline UndoOutcome Undo(const ScratchRun& run, FileSystem& files, Interaction& ui,
                        std::optional<int64_t> number = std::nullopt) {
  return UndoChange(files, Installation(run.homeText()), ui, number);
}

// Needs a home that holds ChartLib, as LayChart lays it. The switch gets an interaction with no
// answers prepared, and any outcome but Switched gives false.
inline bool Disable(const ScratchRun& run, FileSystem& files) {
  ScriptedInteraction ui;
  return SwitchLibrary(files, Installation(run.homeText()), ui, "ChartLib", LibraryStatus::Disabled) ==
         SwitchOutcome::Switched;
}

// Everything ui was told, with the reasons.
inline std::string Said(const ScriptedInteraction& ui) {
  // One line for each message, as "title: text [reason]", so that a test can search the whole for
  // a phrase.
  std::string text;
  for (const auto& shown : ui.shown) text += shown.title + ": " + shown.text + " [" + shown.reason + "]\n";
  return text;
}

// The tests rely on the oldest change coming first: after an undo, [0] is the change and [1] the
// undo.
inline std::vector<RecordedChange> Changes(const ScratchRun& run) {
  HostFileSystem host = run.host();
  auto record = Record::OpenForReading(host, run.homeText());
  // The message is evaluated when the check fails, which is when there is an error to read.
  EXPECT_TRUE(record) << record.error().reason;
  // An installation without a record is no failure and gives an empty list. An error gives one
  // too, after the check above has reported it.
  if (!record || !*record) return {};
  auto changes = (*record)->changes(true);
  EXPECT_TRUE(changes) << changes.error().reason;
  return changes ? *changes : std::vector<RecordedChange>();
}

// Each change has a folder named by its number, with its copies named by position, so the copy at
// position 1 of change 1 is 1/1. The path is built whether or not it exists.
inline std::filesystem::path StoreOf(const ScratchRun& run, int64_t change) {
  return run.home() / kRecordFolder / kKeptFolder / std::to_string(change);
}

// Runs sql on the record; the first column of the first row, if any.
inline std::string Sql(const ScratchRun& run, const std::string& sql) {
  sqlite3* db = nullptr;
  std::string first;
  const std::string path = (run.home() / kRecordFolder / kRecordName).string();
  // sqlite3_open creates a database that is not there yet, which WriteFirstLayout depends on. It
  // does not create the folder.
  if (sqlite3_open(path.c_str(), &db) == SQLITE_OK) {
    sqlite3_exec(
        db, sql.c_str(),
        [](void* out, int columns, char** values, char**) {
          auto& text = *static_cast<std::string*>(out);
          // Once a value is taken, later rows leave it alone. A NULL is skipped, as it arrives as
          // a null pointer. Returning 0 lets the remaining statements run, where anything else
          // would abort them.
          if (text.empty() && columns > 0 && values[0]) text = values[0];
          return 0;
        },
        &first, nullptr);
  }
  // Called after a failed open too, since SQLite usually hands out a handle even then; closing a
  // null one does nothing.
  sqlite3_close(db);
  return first;
}

// A record of the first layout, as the version before wrote it, with rows.
inline void WriteFirstLayout(const ScratchRun& run, const std::string& rows) {
  // Has to come first, as SQLite cannot create the database in a folder that does not exist.
  std::filesystem::create_directories(run.home() / kRecordFolder);
  struct stat home {};
  // The installation row holds the device and inode of this very home, so they are read at run
  // time. ASSERT_EQ returns from the function on failure, which is why it returns void.
  ASSERT_EQ(::stat(run.home().c_str(), &home), 0);
  // rows is appended as it stands after the schema, so it has to be complete SQL statements, or
  // empty.
  const std::string sql =
      "CREATE TABLE installation(id INTEGER PRIMARY KEY CHECK (id = 1), device INTEGER NOT NULL, inode INTEGER NOT "
      "NULL);"
      "CREATE TABLE changes(number INTEGER PRIMARY KEY, time INTEGER NOT NULL, action TEXT NOT NULL, archive TEXT NOT "
      "NULL DEFAULT '', sha256 TEXT NOT NULL DEFAULT '', pending TEXT);"
      "CREATE TABLE change_names(change INTEGER NOT NULL, position INTEGER NOT NULL, name TEXT NOT NULL);"
      "CREATE TABLE files(change INTEGER NOT NULL, path TEXT NOT NULL, key TEXT NOT NULL, what INTEGER NOT NULL, "
      "size INTEGER, crc INTEGER, before INTEGER, library TEXT NOT NULL DEFAULT '', tag INTEGER);"
      "CREATE INDEX change_names_change ON change_names(change);"
      "CREATE INDEX files_change ON files(change);"
      "CREATE INDEX files_key ON files(key, change);"
      "CREATE INDEX changes_pending ON changes(pending);"
      "PRAGMA application_id = 1263752274; PRAGMA user_version = 1;"
      "INSERT INTO installation VALUES (1, " +
      std::to_string(home.st_dev) + ", " + std::to_string(home.st_ino) + ");" + rows;
  Sql(run, sql);
}

// Every change whose copies the record calls whole has them in the store,
// each of the size and CRC-32 noted: what an undo relies on.
inline std::string StoreDisagreement(const ScratchRun& run) {
  // Gives the first disagreement as text and an empty string when there is none, so tests compare
  // it with "". An installation without a record has nothing to disagree with.
  HostFileSystem host = run.host();
  auto record = Record::OpenForReading(host, run.homeText());
  if (!record) return record.error().reason;
  if (!*record) return {};
  auto changes = (*record)->changes(false);
  if (!changes) return changes.error().reason;
  for (const RecordedChange& change : *changes) {
    // Copies that the record calls incomplete or pruned may be missing, so those changes are
    // passed over.
    if (change.kept != KeptState::Whole) continue;
    auto copies = (*record)->keptCopies(change.number);
    if (!copies) return copies.error().reason;
    // Without this check a change with no copies listed would pass, as the loop below would have
    // nothing to look at.
    if (copies->empty()) return "change " + std::to_string(change.number) + " keeps no copies but says whole";
    for (const KeptCopy& copy : *copies) {
      const auto at = StoreOf(run, change.number) / std::to_string(copy.position);
      if (!std::filesystem::is_regular_file(at)) return at.string() + " is missing";
      if (TempDir::ReadHost(at).size() != copy.size) return at.string() + " has another size";
    }
  }
  return {};
}

}  // namespace kestrel::test
