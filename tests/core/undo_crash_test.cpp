// An undo, the keeping of copies and a pruning, killed at every step that
// changes a file or failed by the disk: once the next start settled it, the
// files and the record are as before or as after, and the store holds
// whole every change's copies that the record calls whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "maintenance/uninstall.h"
#include "tests/core/undo_support.h"
#include "tests/support/fault_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

using Files = std::map<std::string, std::string>;

// Runs an undo of the newest change in a child killed at its changing step
// step, or with atWitness as its record is told how it ended.
bool KilledUndo(const ScratchRun& run, size_t step, bool atWitness) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    HostFileSystem host = run.host();
    FaultInjectingFileSystem killing(host);
    killing.onStep = [step](size_t at) {
      if (at == step) ::raise(SIGKILL);
    };
    if (atWitness)
      SetChangeWitness([](FileSystem&, const std::string&, const FileIdentity&, bool) -> Status {
        ::raise(SIGKILL);
        return {};
      });
    ScriptedInteraction ui;
    ui.yesNoAnswers = {true};
    Undo(run, killing, ui);
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// What stands between the record and the files after an undo of change 1
// that was made (undone) or not.
std::string UndoDisagreement(const ScratchRun& run, bool undone) {
  const auto changes = Changes(run);
  if (changes.size() != (undone ? 2u : 1u)) return std::to_string(changes.size()) + " changes recorded";
  if (changes[0].undoneBy.has_value() != undone) return "change 1 is marked otherwise";
  if (undone && (changes[1].action != RecordedAction::Undo || changes[1].undoes != std::optional<int64_t>(1)))
    return "the undo is recorded otherwise";
  return StoreDisagreement(run);
}

// The store folders that no change with copies owns.
std::vector<std::string> Orphans(const ScratchRun& run) {
  std::set<std::string> owned;
  for (const RecordedChange& change : Changes(run))
    if (change.kept == KeptState::Whole || change.kept == KeptState::Incomplete)
      owned.insert(std::to_string(change.number));
  std::vector<std::string> orphans;
  const fs::path store = run.home() / kRecordFolder / kKeptFolder;
  if (fs::exists(store))
    for (const auto& entry : fs::directory_iterator(store))
      if (!owned.count(entry.path().filename().string())) orphans.push_back(entry.path().filename().string());
  return orphans;
}

struct UndoReference {
  Files changed, undone;
  size_t steps = 0;
};

UndoReference UndoReferenceOf(const Scenario& scenario) {
  UndoReference reference;
  ScratchRun run(scenario);
  HostFileSystem host = run.host();
  reference.undone = RecordFiles(run);
  EXPECT_TRUE(run.changed(host)) << scenario.name;
  reference.changed = RecordFiles(run);
  FaultInjectingFileSystem counting(host);
  counting.crashAtStep(0);
  ScriptedInteraction ui;
  ui.yesNoAnswers = {true};
  EXPECT_EQ(Undo(run, counting, ui), UndoOutcome::Undone) << scenario.name << "\n" << Said(ui);
  reference.steps = counting.steps();
  EXPECT_EQ(RecordFiles(run), reference.undone) << scenario.name;
  return reference;
}

TEST(CrashSafety, AnUndoKilledAtAnyStepIsMadeWholeOrNotAtAll) {
  KeptRecords kept;
  for (const Scenario& scenario : UndoScenarios()) {
    const UndoReference reference = UndoReferenceOf(scenario);
    for (size_t step = 1; step <= reference.steps + 1; ++step) {
      ScratchRun run(scenario);
      HostFileSystem host = run.host();
      ASSERT_TRUE(run.changed(host)) << scenario.name;
      ASSERT_TRUE(KilledUndo(run, step, step > reference.steps)) << scenario.name << ", step " << step;
      const Recovery recovery = run.recover();
      const Files now = RecordFiles(run);
      const std::string what = std::string(scenario.name) + ": undo killed at step " + std::to_string(step);
      ASSERT_TRUE(now == reference.changed || now == reference.undone) << what;
      const bool undone = now == reference.undone;
      EXPECT_EQ(UndoDisagreement(run, undone), "") << what;
      // The start says which: it finished the undo, or took it back; or
      // nothing, when the undo had ended or not begun.
      if (recovery.outcome == Recovery::Outcome::Completed) EXPECT_TRUE(undone) << what;
      if (recovery.outcome == Recovery::Outcome::Undone) EXPECT_FALSE(undone) << what;
      EXPECT_NE(recovery.outcome, Recovery::Outcome::Pending) << what;
    }
  }
}

// A change killed while its copies go into the store: completed at the next
// start, with every copy kept, so that it can be undone exactly.
TEST(CrashSafety, KeepingCopiesKilledAtAnyStepLeavesThemWholeForUndo) {
  KeptRecords kept;
  for (const Scenario& scenario : {UndoScenarios()[1], UndoScenarios()[2]}) {
    size_t steps = 0;
    Files before, after;
    {
      ScratchRun run(scenario);
      HostFileSystem host = run.host();
      before = RecordFiles(run);
      FaultInjectingFileSystem counting(host);
      counting.crashAtStep(0);
      ASSERT_TRUE(run.changed(counting));
      steps = counting.steps();
      after = RecordFiles(run);
    }
    for (size_t step = 1; step <= steps; ++step) {
      ScratchRun run(scenario);
      ASSERT_TRUE(run.killedAt(step)) << scenario.name << ", step " << step;
      run.recover();
      const std::string what = std::string(scenario.name) + ": killed at step " + std::to_string(step);
      const Files now = RecordFiles(run);
      ASSERT_TRUE(now == before || now == after) << what;
      EXPECT_EQ(StoreDisagreement(run), "") << what;
      if (now == before) continue;
      const auto changes = Changes(run);
      ASSERT_EQ(changes.size(), 1u) << what;
      EXPECT_EQ(changes[0].kept, KeptState::Whole) << what;
      EXPECT_TRUE(Orphans(run).empty()) << what;
      HostFileSystem host = run.host();
      ScriptedInteraction ui;
      ui.yesNoAnswers = {true};
      EXPECT_EQ(Undo(run, host, ui), UndoOutcome::Undone) << what << "\n" << Said(ui);
      EXPECT_EQ(RecordFiles(run), before) << what;
    }
  }
}

// Ten uninstalls keep their copies; the eleventh, within a limit of nothing,
// prunes the first's. Killed at any step of it: the record never calls
// copies whole that are not, and a folder a kill left is gone with the next
// pruning.
TEST(CrashSafety, APruningKilledAtAnyStepLeavesAtWorstAFolderTheNextOneRemoves) {
  KeptRecords kept;
  const Scenario many = ManyLibraries(12);
  const auto uninstall = [](const ScratchRun& run, FileSystem& files, int i) {
    ScriptedInteraction ui;
    ui.yesNoAnswers = {true};
    return UninstallLibrary(files, Installation(run.homeText()), ui, std::string("Lib") + static_cast<char>('A' + i)) ==
           UninstallOutcome::Deleted;
  };
  const auto lay = [&](const ScratchRun& run) {
    HostFileSystem host = run.host();
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(uninstall(run, host, i));
  };
  size_t steps = 0;
  {
    ScratchRun run(many);
    lay(run);
    HostFileSystem host = run.host();
    FaultInjectingFileSystem counting(host);
    counting.crashAtStep(0);
    SetKeepLimit(0);
    ASSERT_TRUE(uninstall(run, counting, 10));
    SetKeepLimit(std::nullopt);
    steps = counting.steps();
    ASSERT_EQ(Changes(run)[0].kept, KeptState::Pruned);
  }
  for (size_t step = 1; step <= steps; ++step) {
    ScratchRun run(many);
    lay(run);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      HostFileSystem host = run.host();
      FaultInjectingFileSystem killing(host);
      killing.onStep = [step](size_t at) {
        if (at == step) ::raise(SIGKILL);
      };
      SetKeepLimit(0);
      uninstall(run, killing, 10);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string what = "killed at step " + std::to_string(step);
    ASSERT_TRUE(WIFSIGNALED(status)) << what;
    run.recover();
    EXPECT_EQ(StoreDisagreement(run), "") << what;
    // The next change prunes what is left over.
    HostFileSystem host = run.host();
    SetKeepLimit(0);
    ASSERT_TRUE(uninstall(run, host, 11)) << what;
    SetKeepLimit(std::nullopt);
    EXPECT_TRUE(Orphans(run).empty()) << what;
    EXPECT_EQ(StoreDisagreement(run), "") << what;
  }
}

// A disk that fails a kind of call, once or from then on, at any point of an
// undo: once the next start settled it, the undo is in the files and the
// record, or in neither.
TEST(DiskFaults, AFailingDiskLeavesAnUndoWholeOrNotAtAll) {
  KeptRecords kept;
  const std::vector<FileOp> kinds = {FileOp::Write, FileOp::Rename, FileOp::Link,   FileOp::Sync,
                                     FileOp::Create, FileOp::Delete, FileOp::MakeFolder, FileOp::OpenReadWrite};
  for (const Scenario& scenario : {UndoScenarios()[1], UndoScenarios()[2], UndoScenarios()[3]}) {
    const UndoReference reference = UndoReferenceOf(scenario);
    for (const FileOp op : kinds) {
      size_t count = 0;
      {
        ScratchRun probe(scenario);
        HostFileSystem host = probe.host();
        ASSERT_TRUE(probe.changed(host));
        FaultInjectingFileSystem counting(host);
        counting.failCalls({op}, 0, false);
        ScriptedInteraction ui;
        ui.yesNoAnswers = {true};
        Undo(probe, counting, ui);
        count = counting.calls();
      }
      for (size_t nth = 1; nth <= count; ++nth)
        for (const bool persist : {false, true}) {
          ScratchRun run(scenario);
          HostFileSystem host = run.host();
          ASSERT_TRUE(run.changed(host));
          {
            FaultInjectingFileSystem failing(host);
            failing.failCalls({op}, nth, persist);
            ScriptedInteraction ui;
            ui.yesNoAnswers = {true};
            Undo(run, failing, ui);
          }
          run.recover();
          const std::string what = std::string(scenario.name) + ", call " + std::to_string(nth) + " of kind " +
                                   std::to_string(static_cast<int>(op)) + (persist ? " and later ones" : "") +
                                   " failing";
          const Files now = RecordFiles(run);
          ASSERT_TRUE(now == reference.changed || now == reference.undone) << what;
          EXPECT_EQ(UndoDisagreement(run, now == reference.undone), "") << what;
        }
    }
  }
}

// Copies that could not all go into the store: the change stands, the
// record knows its copies are incomplete, and an undo refuses rather than
// put back less than it took.
TEST(DiskFaults, CopiesThatCouldNotBeStoredAreKnownIncomplete) {
  KeptRecords kept;
  for (const Scenario& scenario : {UndoScenarios()[1], UndoScenarios()[2]}) {
    ScratchRun run(scenario);
    HostFileSystem host = run.host();
    FaultInjectingFileSystem failing(host);
    failing.failOn(FileOp::Rename, run.homeText() + kRecordFolder + "\\" + kKeptFolder + "\\1\\1");
    ASSERT_TRUE(run.changed(failing)) << scenario.name;
    const auto after = RecordFiles(run);
    EXPECT_FALSE(fs::exists(run.home() / kChangeFolder)) << scenario.name;
    const auto changes = Changes(run);
    ASSERT_EQ(changes.size(), 1u) << scenario.name;
    EXPECT_EQ(changes[0].kept, KeptState::Incomplete) << scenario.name;
    const auto before = DetailedSnapshot(run.home());
    ScriptedInteraction ui;
    ui.yesNoAnswers = {true};
    EXPECT_EQ(Undo(run, host, ui), UndoOutcome::Refused) << scenario.name;
    EXPECT_NE(Said(ui).find("kept copies are gone"), std::string::npos) << Said(ui);
    EXPECT_EQ(DetailedSnapshot(run.home()), before) << scenario.name;
    EXPECT_EQ(RecordFiles(run), after) << scenario.name;
  }
}

}  // namespace
}  // namespace kestrel
