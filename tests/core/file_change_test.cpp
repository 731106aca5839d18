// A change of the installation stopped at any step, by a crash, a kill or a
// signal, leaves it exactly as before or exactly as after once either program
// starts again; and a second change waits for the first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/uninstall.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "tests/core/change_scenarios.h"
#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "platform/interrupt.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;
using fixtures::WriteHostFile;

TEST(CrashSafety, ACrashAtAnyStepOfAChangeOrOfItsRecoveryLeavesBeforeOrAfter) {
  for (const Scenario& scenario : ChangeScenarios()) {
    const Reference reference = ReferenceOf(scenario);
    ASSERT_GT(reference.steps, 5u) << scenario.name;
    size_t endedBefore = 0;
    size_t endedAfter = 0;
    // Many steps leave the same files behind; each such state has its
    // recovery cut short at every step once.
    std::set<Tree> recovered;
    for (size_t step = 1; step <= reference.steps; ++step) {
      {
        ScratchRun probe(scenario);
        HostFileSystem host = probe.host();
        FaultInjectingFileSystem crashing(host);
        crashing.crashAtStep(step);
        probe.changed(crashing);
        if (!recovered.insert(probe.tree()).second) continue;
      }
      // The recovery itself may be cut short too, at any of its own steps:
      // the next start finishes it.
      for (size_t recoveryStep = 1;; ++recoveryStep) {
        ScratchRun run(scenario);
        {
          HostFileSystem host = run.host();
          FaultInjectingFileSystem crashing(host);
          crashing.crashAtStep(step);
          run.changed(crashing);
          ASSERT_TRUE(crashing.crashed()) << scenario.name << ", step " << step;
        }
        bool recoveryCrashed = false;
        {
          HostFileSystem host = run.host();
          FaultInjectingFileSystem crashing(host);
          crashing.crashAtStep(recoveryStep);
          run.recover(crashing);
          recoveryCrashed = crashing.crashed();
        }
        run.recover();
        const Tree now = run.tree();
        if (now == reference.before) {
          ++endedBefore;
        } else if (now == reference.after) {
          ++endedAfter;
        } else {
          ADD_FAILURE() << scenario.name << ": a crash at step " << step << " and in the recovery at step "
                        << recoveryStep << " left\n"
                        << Describe(now) << "before was\n"
                        << Describe(reference.before) << "after was\n"
                        << Describe(reference.after);
          return;
        }
        if (!recoveryCrashed) break;
      }
    }
    // Crashes early and late: both ends were met.
    EXPECT_GT(endedBefore, 0u) << scenario.name;
    EXPECT_GT(endedAfter, 0u) << scenario.name;
  }
}

TEST(CrashSafety, AKillAtAnyStepLeavesBeforeOrAfterOnceRecovered) {
  for (const Scenario& scenario : ChangeScenarios()) {
    const Reference reference = ReferenceOf(scenario);
    for (size_t step = 1; step <= reference.steps; ++step) {
      ScratchRun run(scenario);
      ASSERT_TRUE(run.killedAt(step)) << scenario.name << ", step " << step;
      const Recovery recovery = run.recover();
      const Tree now = run.tree();
      EXPECT_TRUE(now == reference.before || now == reference.after)
          << scenario.name << ": killed at step " << step << ", then " << RecoverySummary(recovery, "home") << "\n"
          << Describe(now);
    }
  }
}

volatile sig_atomic_t interruptsCarriedOut = 0;

void CountInterrupt(int) { interruptsCarriedOut = interruptsCarriedOut + 1; }

TEST(CrashSafety, AStopBeforeTheCommitUndoesAndOneAfterItWaitsForTheEnd) {
  struct sigaction counting {}, previous {};
  counting.sa_handler = CountInterrupt;
  sigemptyset(&counting.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &counting, &previous), 0);
  for (const Scenario& scenario : ChangeScenarios()) {
    // A switch of a few files has no stop of its own: a signal ends it, and
    // the next start settles it (the kill test shows that).
    if (scenario.action != Scenario::Action::Install && scenario.action != Scenario::Action::Uninstall) continue;
    const Reference reference = ReferenceOf(scenario);
    size_t undone = 0;
    size_t completed = 0;
    for (size_t step = 1; step <= reference.steps; ++step) {
      ScratchRun run(scenario);
      HostFileSystem host = run.host();
      FaultInjectingFileSystem signalling(host);
      signalling.onStep = [step](size_t at) {
        if (at == step) ::raise(SIGINT);
      };
      const sig_atomic_t before = interruptsCarriedOut;
      const bool done = run.changed(signalling);
      const Tree now = run.tree();
      if (now == reference.before) {
        // Undone, and only then the stop carried out.
        EXPECT_FALSE(done);
        EXPECT_EQ(interruptsCarriedOut, before + 1) << scenario.name << ", step " << step;
        ++undone;
      } else {
        // Completed, and the program says so instead of ending as stopped.
        EXPECT_EQ(now, reference.after) << scenario.name << ", step " << step;
        EXPECT_TRUE(done);
        EXPECT_EQ(interruptsCarriedOut, before) << scenario.name << ", step " << step;
        EXPECT_TRUE(InterruptAbsorbed());
        ++completed;
      }
      EXPECT_TRUE(run.recover().empty());
    }
    EXPECT_GT(completed, 0u) << scenario.name;
    if (!scenario.archive.empty()) {
      EXPECT_GT(undone, 0u) << scenario.name;
    }
  }
  ::sigaction(SIGINT, &previous, nullptr);
}

TEST(CrashSafety, RecoveryTellsWhatItDidAndRemovesWhatEarlierRunsLeft) {
  const Scenario scenario = ChangeScenarios()[1];
  const Reference reference = ReferenceOf(scenario);
  // The latest crash that leaves a change to complete: while files go in place.
  for (size_t step = reference.steps; step > 0; --step) {
    ScratchRun run(scenario);
    {
      HostFileSystem host = run.host();
      FaultInjectingFileSystem crashing(host);
      crashing.crashAtStep(step);
      run.changed(crashing);
    }
    // Temporary files of an earlier version's runs, beside their destinations.
    WriteHostFile(run.home() / "Help" / "~kestrel-41-7.tmp", "half written");
    WriteHostFile(run.home() / "Examples" / "ChartLib" / "~kestrel-41-8.tmp", "half written");
    WriteHostFile(run.home() / "Examples" / "~kestrel-41-9.tmp", "half written");
    WriteHostFile(run.home() / "SubSystems" / "UserLibThreadSafe" / "PureLibraries" / "~kestrel-41-9.bak", "the old");

    const Recovery recovery = run.recover();
    if (recovery.outcome != Recovery::Outcome::Completed) continue;
    EXPECT_EQ(recovery.leftovers, 3u);
    const std::string aside = run.homeText() + "SubSystems\\UserLibThreadSafe\\PureLibraries\\~kestrel-41-9.bak";
    EXPECT_EQ(recovery.keptAside, std::vector<std::string>{aside});
    const std::string line = RecoverySummary(recovery, run.homeText());
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.rfind("An interrupted installation into " + run.homeText() + " was completed: ", 0), 0u) << line;
    EXPECT_NE(line.find("Removed 3 temporary files left by an earlier run."), std::string::npos) << line;
    EXPECT_NE(line.find(aside), std::string::npos) << line;

    // The set-aside file stays: it may be the only copy of what it replaced.
    Tree now = run.tree();
    EXPECT_EQ(now.erase("SubSystems/UserLibThreadSafe/PureLibraries/~kestrel-41-9.bak"), 1u);
    EXPECT_EQ(now, reference.after);
    EXPECT_EQ(run.recover().outcome, Recovery::Outcome::None);
    return;
  }
  FAIL() << "no crash left a change to complete";
}

TEST(Lock, ASecondChangeWaitsSayingSoOnce) {
  const Scenario scenario = ChangeScenarios()[0];
  const Reference reference = ReferenceOf(scenario);
  ScratchRun run(scenario);
  HostFileSystem host = run.host();
  // Another program's change holds the lock.
  auto other = host.openFolder(run.homeText());
  ASSERT_TRUE(other && (*other)->tryLock());
  EXPECT_FALSE(InstallationLock::Take(host, run.homeText(), {}));

  test::ScriptedInteraction ui;
  ui.whileWaiting = [&other] { other->reset(); };
  const auto plan = AnalyseArchive(host, run.archive().string());
  ASSERT_TRUE(plan);
  EXPECT_EQ(ExtractInstallPlan(host, Installation(run.homeText()), ui, *plan, run.archive().string()).outcome,
            Extraction::Outcome::Installed);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "wait");
  EXPECT_EQ(ui.shown[0].text, "Waiting for another program to finish its change to " + run.homeText() + " ...");
  EXPECT_EQ(run.tree(), reference.after);

  // A user who gives up waiting changes nothing.
  ScratchRun second(scenario);
  auto holder = host.openFolder(second.homeText());
  ASSERT_TRUE(holder && (*holder)->tryLock());
  struct GivingUp : test::ScriptedInteraction {
    bool waitUntil(const std::string& text, const std::function<bool()>&) override {
      shown.push_back({"wait", "", text, MessageIcon::None, ""});
      return false;
    }
  } impatient;
  const auto secondPlan = AnalyseArchive(host, second.archive().string());
  ASSERT_TRUE(secondPlan);
  const Extraction extraction =
      ExtractInstallPlan(host, Installation(second.homeText()), impatient, *secondPlan, second.archive().string());
  EXPECT_EQ(extraction.outcome, Extraction::Outcome::Failed);
  EXPECT_FALSE(extraction.reason.reason.empty());
  EXPECT_EQ(second.tree(), reference.before);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

using namespace test;

// Settling a large interrupted change takes a while: it tells how far it
// has come, so that both programs can show it.
TEST(CrashSafety, RecoveryTellsHowFarItHasCome) {
  const Scenario scenario = ChangeScenarios()[1];
  const size_t commit = FirstStepWith(scenario, kCommitName);
  ASSERT_GT(commit, 0u);
  ScratchRun run(scenario);
  {
    HostFileSystem host = run.host();
    FaultInjectingFileSystem crashing(host);
    crashing.crashAtStep(commit + 2);
    run.changed(crashing);
  }
  std::vector<std::pair<size_t, size_t>> told;
  HostFileSystem host = run.host();
  const Recovery recovery =
      RecoverInstallation(host, run.homeText(), [&told](size_t done, size_t total) { told.emplace_back(done, total); });
  EXPECT_EQ(recovery.outcome, Recovery::Outcome::Completed);
  // Its steps one after the other (the files put in place, then the
  // staging folder cleared), each counted from one to its total.
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front().second, recovery.files);
  for (size_t i = 0; i < told.size(); ++i) {
    const bool first = i == 0 || told[i].first == 1;
    if (!first) {
      EXPECT_EQ(told[i].first, told[i - 1].first + 1);
      EXPECT_EQ(told[i].second, told[i - 1].second);
    }
    if (first && i > 0) EXPECT_EQ(told[i - 1].first, told[i - 1].second) << "a step left before its end";
    EXPECT_LE(told[i].first, told[i].second);
  }
  EXPECT_EQ(told.back().first, told.back().second);
}

// Where the file system gives no file a second name, a replaced file is
// moved aside at its turn: a crash at any step, and the recovery after it,
// still leave before or after, and nothing the user had is gone meanwhile.
TEST(CrashSafety, WithoutSecondNamesACrashAtAnyStepLeavesBeforeOrAfter) {
  const Scenario scenario = ChangeScenarios()[1];
  ASSERT_STREQ(scenario.name, "a reinstallation");
  Reference reference;
  {
    ScratchRun run(scenario);
    reference.before = run.tree();
    HostFileSystem host = run.host();
    FaultInjectingFileSystem counting(host);
    counting.noSecondNames = true;
    counting.crashAtStep(0);
    ASSERT_TRUE(run.changed(counting));
    reference.steps = counting.steps();
    reference.after = run.tree();
  }
  for (size_t step = 1; step <= reference.steps; ++step) {
    ScratchRun run(scenario);
    const auto userFiles = UserFiles(run.home());
    {
      HostFileSystem host = run.host();
      FaultInjectingFileSystem crashing(host);
      crashing.noSecondNames = true;
      crashing.crashAtStep(step);
      run.changed(crashing);
    }
    EXPECT_EQ(Lost(run, reference, userFiles), "") << "step " << step;
    const Recovery recovery = run.recover();
    const Tree now = run.tree();
    EXPECT_TRUE(now == reference.before || now == reference.after)
        << "crashed at step " << step << ", then " << RecoverySummary(recovery, "home") << "\n"
        << Describe(now);
  }
}

}  // namespace
}  // namespace kestrel
