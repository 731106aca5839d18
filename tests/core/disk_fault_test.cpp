// A disk that fails a kind of call, once or from then on, at any point of a
// change or of the recovery after one: every byte the user had stays on the
// disk, the change says truthfully what it did, and the next start leaves the
// installation as before or as after.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "change/journal.h"
#include "tests/core/change_scenarios.h"
#include "tests/support/fault_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Ties an operation to the words the failure messages use for it, as in "the short write call 3
// alone failing".
struct CallKind {
  FileOp op;
  const char* name;
};
// Both tests go through this list one kind at a time, so an operation missing here is never made
// to fail by them.
const std::vector<CallKind> kCalls = {
    {FileOp::Write, "write"},          {FileOp::ShortWrite, "short write"},
    {FileOp::Rename, "rename"},        {FileOp::Link, "link"},
    {FileOp::List, "listing"},         {FileOp::Stat, "stat"},
    {FileOp::Sync, "sync"},            {FileOp::Create, "create"},
    {FileOp::Delete, "delete"},        {FileOp::MakeFolder, "make folder"},
    {FileOp::RemoveFolder, "remove folder"}, {FileOp::OpenRead, "open to read"},
    {FileOp::OpenReadWrite, "open to write"}, {FileOp::OpenFolder, "open folder"},
    {FileOp::Read, "read"},            {FileOp::SetAttributes, "set attributes"},
    {FileOp::SetTime, "set time"},
};


// The words complete "the change said it was ...". The switch has no default; the empty text after
// it is reached only by a value that is none of the enumerators.
const char* ResultName(Told::Result result) {
  switch (result) {
    case Told::Result::Done:
      return "done";
    case Told::Result::Failed:
      return "failed";
    case Told::Result::Pending:
      return "left for the next start";
  }
  return "";
}

// One indented line for each message shown during the change, with its reason in brackets if it
// has one; empty if nothing was shown.
std::string Said(const Told& told) {
  std::string text;
  for (const auto& shown : told.ui.shown) text += "  said: " + shown.text + (shown.reason.empty() ? "" : " (" + shown.reason + ")") + "\n";
  return text;
}

// How many calls of op the run makes.
size_t Calls(FileOp op, const std::function<void(FileSystem&)>& run, HostFileSystem& host) {
  // The tests number calls from 1, so 0 picks none of them: the run goes through undisturbed and
  // its calls are only counted.
  FaultInjectingFileSystem counting(host);
  counting.failCalls({op}, 0, false);
  run(counting);
  return counting.calls();
}

// A probe run counts the calls of one kind, then each call gets fresh runs in which it fails. With
// 3 renames that makes 6 runs: the first, second and third, each failing alone and then with every
// later one. The first failure ends the whole test, not just its scenario.
TEST(DiskFaults, AChangeOnAFailingDiskLosesNothingAndSaysWhatItDid) {
  for (const Scenario& scenario : ChangeScenarios()) {
    const Reference reference = ReferenceOf(scenario);
    for (const CallKind& call : kCalls) {
      // Stays 0 when the scenario makes no call of this kind, and the loop below then has nothing
      // to run.
      size_t count = 0;
      {
        ScratchRun probe(scenario);
        HostFileSystem host = probe.host();
        count = Calls(call.op, [&](FileSystem& files) { probe.change(files); }, host);
      }
      for (size_t nth = 1; nth <= count; ++nth) {
        for (const bool persist : {false, true}) {
          const std::string what = std::string(scenario.name) + ", the " + call.name + " call " + std::to_string(nth) +
                                   (persist ? " and every later one" : " alone") + " failing";
          ScratchRun run(scenario);
          // Must be taken before the change runs, as it is the record of what the user had that
          // the loss check compares with.
          const auto userFiles = UserFiles(run.home(), SwitchesTags(scenario));
          Told told;
          {
            // The failing disk lives only in this block; the recovery further down works on one
            // without faults.
            HostFileSystem host = run.host();
            FaultInjectingFileSystem failing(host);
            failing.failCalls({call.op}, nth, persist);
            told = run.change(failing);
          }
          // Checked before the recovery, so the bytes must still be there in whatever state the
          // failed change left, not merely be brought back later.
          if (const std::string lost = Lost(run, reference, userFiles); !lost.empty()) {
            ADD_FAILURE() << what << ": the bytes of " << lost << " are gone\n" << Said(told) << Describe(run.tree());
            return;
          }
          const Recovery recovery = run.recover();
          const Tree now = run.tree();
          const bool asBefore = now == reference.before;
          // What the change claimed decides which trees pass. "Done" must match the after state,
          // allowing for the files it reported leaving as they were; "failed" must match before
          // exactly, so a complete after tree is still an error there; "pending" may settle either
          // way.
          const bool asTold = told.result == Told::Result::Done      ? now == Expected(reference, told.leftAsTheyWere)
                              : told.result == Told::Result::Failed  ? asBefore
                                                                     : asBefore || now == reference.after;
          if (!asTold) {
            ADD_FAILURE() << what << ": the change said it was " << ResultName(told.result)
                          << ", and the next start (" << RecoverySummary(recovery, "home") << ") left\n"
                          << Said(told)
                          << Describe(now) << "before was\n"
                          << Describe(reference.before) << "after was\n"
                          << Describe(reference.after);
            return;
          }
        }
      }
    }
  }
}

// States that a change cut short leaves, to recover from on a failing disk.
struct Pending {
  const char* name;
  // Called anew on the file system of each run, before the change starts, so it must set up the
  // same interruption every time.
  std::function<void(FaultInjectingFileSystem&)> arrange;
};

// Steps count from 1 and 0 means no step was found. A scenario without a commit step therefore
// gives no states, and the recovery test passes over it.
std::vector<Pending> PendingStates(const Scenario& scenario) {
  const size_t commit = FirstStepWith(scenario, kCommitName);
  std::vector<Pending> states;
  if (commit == 0) return states;
  // The step is captured by value, since the returned function is called after this one has ended.
  // With the commit at step 12, the two states below crash at steps 11 and 16.
  const auto crashAt = [](size_t step) { return [step](FaultInjectingFileSystem& f) { f.crashAtStep(step); }; };
  states.push_back({"before the commit", crashAt(commit - 1)});
  // The commit is written and synced; then the files go in place: two of them.
  states.push_back({"midway through its files", crashAt(commit + 4)});
  // A step that fails once the change began to go in place takes it back;
  // cut short while it does so.
  const auto renameFails = [](FaultInjectingFileSystem& f) { f.failCalls({FileOp::Rename}, 2, false); };
  // Kept only if the scenario, with its second rename failing, really reaches the step that takes
  // the change back. Only that one rename fails, so those made while taking back still work.
  if (FirstStepWith(scenario, kAbortName, renameFails) != 0)
    states.push_back({"while it is taken back", [renameFails](FaultInjectingFileSystem& f) {
                        renameFails(f);
                        // Waits for the rename to fail, then arms the crash. The flag makes this
                        // happen once; otherwise each later step would arm it again.
                        f.onStep = [&f, set = false](size_t) mutable {
                          if (set || !f.failedCall()) return;
                          set = true;
                          f.crashAfter(1);
                        };
                      }});
  return states;
}

// Each run has three stages: a change cut short, a recovery on a failing disk, and a recovery on a
// sound one. Loss is checked after the second stage, the resulting tree after the third.
TEST(DiskFaults, RecoveryOnAFailingDiskKeepsWhatItMayNeedAndTheNextStartSettlesIt) {
  for (const Scenario& scenario : ChangeScenarios()) {
    // A first installation recovers as a reinstallation does, with nothing
    // kept; an enable as a disable.
    if (std::string(scenario.name) == "a first installation" || scenario.action == Scenario::Action::Enable) continue;
    const Reference reference = ReferenceOf(scenario);
    for (const Pending& state : PendingStates(scenario)) {
      // Repeats the same interruption on any fresh run, so the calls counted on the probe match
      // those of the runs that follow. What the change returns is of no use here, as it was cut
      // short.
      const auto leave = [&](const ScratchRun& run) {
        HostFileSystem host = run.host();
        FaultInjectingFileSystem cut(host);
        state.arrange(cut);
        run.change(cut);
      };
      for (const CallKind& call : kCalls) {
        size_t count = 0;
        {
          ScratchRun probe(scenario);
          leave(probe);
          HostFileSystem host = probe.host();
          // Only the recovery is counted: the interrupted change ran on a file system of its own.
          count = Calls(call.op, [&](FileSystem& files) { probe.recover(files); }, host);
        }

        for (size_t nth = 1; nth <= count; ++nth) {
          for (const bool persist : {false, true}) {
            const std::string what = std::string(scenario.name) + " cut short " + state.name + ", its recovery with the " +
                                     call.name + " call " + std::to_string(nth) +
                                     (persist ? " and every later one" : " alone") + " failing";
            ScratchRun run(scenario);
            const auto userFiles = UserFiles(run.home(), SwitchesTags(scenario));
            leave(run);
            {
              HostFileSystem host = run.host();
              FaultInjectingFileSystem failing(host);
              failing.failCalls({call.op}, nth, persist);
              // The result is ignored, for this recovery may well fail; what matters is what it
              // leaves on the disk.
              run.recover(failing);
            }
            if (const std::string lost = Lost(run, reference, userFiles); !lost.empty()) {
              ADD_FAILURE() << what << ": the bytes of " << lost << " are gone\n" << Describe(run.tree());
              return;
            }
            const Recovery recovery = run.recover();
            const Tree settled = run.tree();
            // Either end is accepted whatever the state was, but nothing in between.
            if (settled != reference.before && settled != reference.after) {
              ADD_FAILURE() << what << ": the next start (" << RecoverySummary(recovery, "home") << ") left\n"
                            << Describe(settled) << "before was\n"
                            << Describe(reference.before) << "after was\n"
                            << Describe(reference.after);
              return;
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kestrel
