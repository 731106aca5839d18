// Undoing a recorded change: the files come back as they were, the undo is
// a change of its own that can be undone, and every refusal leaves the
// installation and its record exactly as they were. Kept copies are pruned
// to their limit, and a record of the first layout is read and brought up.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "maintenance/undo.h"
#include "maintenance/uninstall.h"
#include "record/record.h"
#include "record/recording.h"
#include "tests/core/undo_support.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

TEST(Undo, PutsTheFilesBackAndCanItselfBeUndone) {
  KeptRecords kept;
  for (const Scenario& scenario : UndoScenarios()) {
    ScratchRun run(scenario);
    HostFileSystem host = run.host();
    const auto before = RecordFiles(run);
    ASSERT_TRUE(run.changed(host)) << scenario.name;
    const auto after = RecordFiles(run);
    ASSERT_NE(before, after) << scenario.name;

    ScriptedInteraction ui;
    ui.yesNoAnswers = {true};
    ASSERT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << scenario.name << "\n" << Said(ui);
    EXPECT_EQ(RecordFiles(run), before) << scenario.name;
    // The question named every file it touches.
    ASSERT_FALSE(ui.shown.empty());
    for (const auto& [path, bytes] : after) {
      if (before.count(path) && before.at(path) == bytes) continue;
      EXPECT_NE(ui.shown.front().text.find(FileNamePart(path)), std::string::npos) << scenario.name << ": " << path;
    }
    auto changes = Changes(run);
    ASSERT_EQ(changes.size(), 2u) << scenario.name;
    EXPECT_EQ(changes[0].undoneBy, std::optional<int64_t>(2)) << scenario.name;
    EXPECT_EQ(changes[1].action, RecordedAction::Undo) << scenario.name;
    EXPECT_EQ(changes[1].undoes, std::optional<int64_t>(1)) << scenario.name;

    // The undo undone by its number: the change stands again.
    ui.yesNoAnswers = {true};
    ASSERT_EQ(Undo(run, host, ui, 2), UndoOutcome::Undone) << scenario.name << "\n" << Said(ui);
    EXPECT_EQ(RecordFiles(run), after) << scenario.name;
    changes = Changes(run);
    ASSERT_EQ(changes.size(), 3u) << scenario.name;
    EXPECT_EQ(changes[0].undoneBy, std::nullopt) << scenario.name;
    EXPECT_EQ(changes[1].undoneBy, std::optional<int64_t>(3)) << scenario.name;

    // The undo and its undo cancel out: the change can be undone again.
    ui.yesNoAnswers = {true};
    ASSERT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << scenario.name << "\n" << Said(ui);
    EXPECT_EQ(RecordFiles(run), before) << scenario.name;
    EXPECT_EQ(Changes(run)[0].undoneBy, std::optional<int64_t>(4)) << scenario.name;
  }
}

TEST(Undo, RepeatedUndoWalksBack) {
  KeptRecords kept;
  const Scenario& reinstall = UndoScenarios()[1];
  ScratchRun run(reinstall);
  HostFileSystem host = run.host();
  const auto before = RecordFiles(run);
  ASSERT_TRUE(run.changed(host));
  const auto reinstalled = RecordFiles(run);
  ASSERT_TRUE(Disable(run, host));
  ScriptedInteraction ui;
  ui.yesNoAnswers = {true, true};
  ASSERT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << Said(ui);
  EXPECT_EQ(RecordFiles(run), reinstalled);
  ASSERT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << Said(ui);
  EXPECT_EQ(RecordFiles(run), before);
  // Nothing is left that is not undone but undos.
  EXPECT_EQ(Undo(run, host, ui), UndoOutcome::NothingToUndo);
}

// Each refusal names why and changes nothing at all: not a file, not the
// record, not the store.
TEST(Undo, RefusesAndChangesNothing) {
  KeptRecords kept;
  const Scenario& reinstall = UndoScenarios()[1];
  const Scenario& uninstall = UndoScenarios()[2];
  const fs::path help = fs::path("Help") / "ChartLib.chm";
  struct Case {
    const char* name;
    const Scenario& scenario;
    std::function<void(ScratchRun&, HostFileSystem&)> then;
    std::optional<int64_t> number;
    UndoOutcome outcome;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a later change touched its files", reinstall, [](ScratchRun& run, HostFileSystem& host) { Disable(run, host); },
       1, UndoOutcome::Refused, "change 2 changed its file"},
      {"the user changed a file it put there", reinstall,
       [&](ScratchRun& run, HostFileSystem&) { WriteHostFile(run.home() / help, "the user's own"); }, std::nullopt,
       UndoOutcome::Refused, "is no longer what it left there"},
      {"the user deleted a file it put there", reinstall,
       [&](ScratchRun& run, HostFileSystem&) { fs::remove(run.home() / help); }, std::nullopt, UndoOutcome::Refused,
       "is no longer what it left there"},
      {"a file it deleted is there again", uninstall,
       [&](ScratchRun& run, HostFileSystem&) { WriteHostFile(run.home() / help, "made again"); }, std::nullopt,
       UndoOutcome::Refused, "is there again"},
      {"a kept copy was tampered with", reinstall,
       [](ScratchRun& run, HostFileSystem&) {
         for (const auto& entry : fs::directory_iterator(StoreOf(run, 1))) WriteHostFile(entry.path(), "other bytes");
       },
       std::nullopt, UndoOutcome::Refused, "kept copies are gone"},
      {"the kept copies were deleted", reinstall,
       [](ScratchRun& run, HostFileSystem&) { fs::remove_all(StoreOf(run, 1)); }, std::nullopt, UndoOutcome::Refused,
       "kept copies are gone"},
      {"its kept copies lie behind a link", reinstall,
       [](ScratchRun& run, HostFileSystem&) {
         const fs::path elsewhere = run.dir.path() / "elsewhere";
         fs::rename(StoreOf(run, 1), elsewhere);
         fs::create_directory_symlink(elsewhere, StoreOf(run, 1));
       },
       std::nullopt, UndoOutcome::Refused, "kept copies are gone"},
      {"their keeping was cut short", reinstall,
       [](ScratchRun& run, HostFileSystem&) { Sql(run, "UPDATE changes SET kept = 1"); }, std::nullopt,
       UndoOutcome::Refused, "kept copies are gone"},
      {"it is undone already", reinstall,
       [](ScratchRun& run, HostFileSystem& host) {
         ScriptedInteraction yes;
         yes.yesNoAnswers = {true};
         Undo(run, host, yes);
       },
       1, UndoOutcome::Refused, "change 2 undid it already"},
      {"there is no such change", reinstall, {}, 7, UndoOutcome::Refused, "no change 7"},
      {"the record cannot be trusted", reinstall,
       [](ScratchRun& run, HostFileSystem&) {
         std::ofstream(run.home() / kRecordFolder / kRecordName, std::ios::binary | std::ios::trunc)
             << std::string(4096, 'x');
       },
       std::nullopt, UndoOutcome::Failed, "could not be read"},
      {"the user says no", reinstall, {}, std::nullopt, UndoOutcome::Declined, ""},
  };
  for (const Case& c : cases) {
    ScratchRun run(c.scenario);
    HostFileSystem host = run.host();
    ASSERT_TRUE(run.changed(host)) << c.name;
    if (c.then) c.then(run, host);
    const auto before = DetailedSnapshot(run.home());
    ScriptedInteraction ui;
    ui.yesNoAnswers = {c.outcome != UndoOutcome::Declined};
    EXPECT_EQ(Undo(run, host, ui, c.number), c.outcome) << c.name << "\n" << Said(ui);
    EXPECT_NE(Said(ui).find(c.said), std::string::npos) << c.name << "\n" << Said(ui);
    EXPECT_EQ(DetailedSnapshot(run.home()), before) << c.name;
  }
}

// Twelve uninstalls, each keeping copies of its own files: within a limit of
// nothing, the newest ten keep theirs and the older go, oldest first; a
// folder in the store that no change owns goes with them.
TEST(KeptCopies, ArePrunedToTheirLimitButForTheNewestTen) {
  KeptRecords kept;
  const Scenario many = ManyLibraries(12);
  ScratchRun run(many);
  HostFileSystem host = run.host();
  const fs::path stray = run.home() / kRecordFolder / kKeptFolder / "999";
  for (int i = 0; i < 12; ++i) {
    if (i == 11) {
      fs::create_directories(stray);
      WriteHostFile(stray / "0", "left by a kill");
    }
    ScriptedInteraction ui;
    ui.yesNoAnswers = {true};
    SetKeepLimit(i < 10 ? std::nullopt : std::optional<int64_t>(0));
    ASSERT_EQ(UninstallLibrary(host, Installation(run.homeText()), ui, std::string("Lib") + static_cast<char>('A' + i)),
              UninstallOutcome::Deleted);
  }
  SetKeepLimit(std::nullopt);
  const auto changes = Changes(run);
  ASSERT_EQ(changes.size(), 12u);
  for (const RecordedChange& change : changes) {
    const bool pruned = change.number <= 2;
    EXPECT_EQ(change.kept, pruned ? KeptState::Pruned : KeptState::Whole) << change.number;
    EXPECT_EQ(fs::exists(StoreOf(run, change.number)), !pruned) << change.number;
  }
  EXPECT_FALSE(fs::exists(stray));
  // The limit stays in the record for later runs.
  auto record = Record::OpenForReading(host, run.homeText());
  ASSERT_TRUE(record && *record);
  EXPECT_EQ((*record)->setting(kKeepMibSetting).valueOr(std::nullopt), std::optional<int64_t>(0));

  const auto before = DetailedSnapshot(run.home());
  ScriptedInteraction ui;
  ui.yesNoAnswers = {true};
  EXPECT_EQ(Undo(run, host, ui, 1), UndoOutcome::Refused);
  EXPECT_NE(Said(ui).find("pruned"), std::string::npos) << Said(ui);
  EXPECT_EQ(DetailedSnapshot(run.home()), before);
  ui.yesNoAnswers = {true};
  EXPECT_EQ(Undo(run, host, ui, 3), UndoOutcome::Undone) << Said(ui);
}

// A record of the first layout, without kept copies: read as it is, and
// brought up by the first change, its changes kept.
TEST(Record, OfTheFirstLayoutIsReadAndBroughtUpByAChange) {
  KeptRecords kept;
  const Scenario& reinstall = UndoScenarios()[1];
  ScratchRun run(reinstall);
  HostFileSystem host = run.host();
  WriteFirstLayout(run, "INSERT INTO changes(time, action) VALUES (1600000000, 'uninstall');"
                        "INSERT INTO change_names VALUES (1, 0, 'Gone');"
                        "INSERT INTO files(change, path, key, what) VALUES (1, 'Help\\Gone.chm', 'help\\gone.chm', 2);");
  auto changes = Changes(run);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].names, std::vector<std::string>{"Gone"});
  EXPECT_EQ(changes[0].kept, KeptState::None);
  ASSERT_TRUE(run.changed(host));
  EXPECT_EQ(Sql(run, "PRAGMA user_version"), "2");
  changes = Changes(run);
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].time, 1600000000);
  EXPECT_EQ(changes[1].kept, KeptState::Whole);
  // Recorded before copies were kept: nothing to put back.
  ScriptedInteraction ui;
  ui.yesNoAnswers = {true, true};
  ASSERT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << Said(ui);
  EXPECT_EQ(Undo(run, host, ui, 1), UndoOutcome::Refused);
  EXPECT_NE(Said(ui).find("its kept copies are gone"), std::string::npos) << Said(ui);
}

}  // namespace
}  // namespace kestrel
