// The record and the files agree after a change was killed at any step, or
// its record could not be told how it ended: once the next start settled it,
// the change is in both or in neither.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "change/file_change.h"
#include "common/installation_lock.h"
#include "record/record.h"
#include "record/recording.h"
#include "tests/core/change_scenarios.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Records kept, at a time of the test's, for as long as it lives.
struct KeptRecords {
  KeptRecords() {
    KeepRecords([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  }
  ~KeptRecords() { KeepRecords({}); }
};

Tree FilesOnly(const ScratchRun& run) {
  Tree tree = run.tree();
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(kRecordFolder, 0) == 0; });
  return tree;
}

RecordedAction ActionOf(const Scenario& scenario) {
  switch (scenario.action) {
    case Scenario::Action::Install:
      return std::string(scenario.name) == "a reinstallation" ? RecordedAction::Reinstall : RecordedAction::Install;
    case Scenario::Action::Uninstall:
      return RecordedAction::Uninstall;
    case Scenario::Action::Disable:
      return RecordedAction::Disable;
    case Scenario::Action::Enable:
      return RecordedAction::Enable;
  }
  return RecordedAction::Install;
}

// What stands between the record and the files, empty when they agree: the
// change is recorded exactly when it was made, and every file it recorded
// is as it says.
std::string Disagreement(const ScratchRun& run, bool changed) {
  HostFileSystem host = run.host();
  auto record = Record::OpenForReading(host, run.homeText());
  if (!record) return record.error().reason;
  if (!*record) return changed ? "no record" : "";
  auto changes = (*record)->changes(true);
  if (!changes) return changes.error().reason;
  if (!changed) return changes->empty() ? "" : "a change recorded that is not in the files";
  if (changes->size() != 1) return std::to_string(changes->size()) + " changes recorded";
  const RecordedChange& change = changes->front();
  if (change.action != ActionOf(run.scenario)) return std::string("recorded as ") + ActionText(change.action);
  if (change.files.empty()) return "no files recorded";
  for (const RecordedFile& file : change.files) {
    std::string relative = file.path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path at = run.home() / relative;
    const bool there = fs::is_regular_file(at);
    if (file.what == RecordedFile::What::Deleted) {
      if (there) return file.path + " recorded as deleted is there";
      continue;
    }
    if (!there) return file.path + " is missing";
    const std::string bytes = TempDir::ReadHost(at);
    if (file.what == RecordedFile::What::Switched) {
      uint32_t tag = 0;
      for (int i = 3; i >= 0; --i) tag = tag << 8 | static_cast<unsigned char>(bytes[i]);
      if (bytes.size() < 4 || tag != file.tag) return file.path + " holds another tag than recorded";
      continue;
    }
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
    if (file.size != bytes.size() || file.crc != crc) return file.path + " holds other bytes than recorded";
  }
  return {};
}

struct RecordedReference {
  Tree before, after;
  size_t steps = 0;
};

RecordedReference RecordedReferenceOf(const Scenario& scenario) {
  RecordedReference reference;
  ScratchRun run(scenario);
  reference.before = FilesOnly(run);
  HostFileSystem host = run.host();
  FaultInjectingFileSystem counting(host);
  counting.crashAtStep(0);
  EXPECT_TRUE(run.changed(counting)) << scenario.name;
  reference.steps = counting.steps();
  reference.after = FilesOnly(run);
  EXPECT_EQ(Disagreement(run, true), "") << scenario.name;
  return reference;
}

// Killed at each step that changes a file, and once as the record is told
// how the change ended: the next start leaves record and files agreeing.
TEST(CrashSafety, AKillAtAnyStepLeavesTheRecordInStepWithTheFiles) {
  KeptRecords kept;
  for (const Scenario& scenario : ChangeScenarios()) {
    const RecordedReference reference = RecordedReferenceOf(scenario);
    // The last "step" kills as the record is told of the end.
    for (size_t step = 1; step <= reference.steps + 1; ++step) {
      ScratchRun run(scenario);
      const bool killed = run.killedAt(step, [&] {
        if (step > reference.steps)
          SetChangeWitness([](FileSystem&, const std::string&, const FileIdentity&, bool) -> Status {
            ::raise(SIGKILL);
            return {};
          });
      });
      ASSERT_TRUE(killed) << scenario.name << ", step " << step;
      run.recover();
      const Tree now = FilesOnly(run);
      ASSERT_TRUE(now == reference.before || now == reference.after)
          << scenario.name << ": killed at step " << step << "\n"
          << Describe(now);
      EXPECT_EQ(Disagreement(run, now == reference.after), "") << scenario.name << ": killed at step " << step;
    }
  }
}

// A record that cannot be told how a change ended keeps the journal: the
// change says it could not be settled, and the next start settles both.
TEST(DiskFaults, ARecordThatCannotBeToldLeavesTheChangeForTheNextStart) {
  KeptRecords kept;
  for (const Scenario& scenario : ChangeScenarios()) {
    ScratchRun run(scenario);
    const Tree before = FilesOnly(run);
    SetChangeWitness([](FileSystem&, const std::string&, const FileIdentity&, bool) -> Status {
      return Error::FromErrno(EIO);
    });
    HostFileSystem host = run.host();
    const Told told = run.change(host);
    EXPECT_EQ(told.result, Told::Result::Pending) << scenario.name;
    EXPECT_TRUE(fs::exists(run.home() / kChangeFolder)) << scenario.name;
    // Nothing counts yet.
    EXPECT_EQ(Disagreement(run, false), "") << scenario.name;
    // A start whose record still cannot be told leaves it again.
    EXPECT_EQ(run.recover().outcome, Recovery::Outcome::Pending) << scenario.name;
    KeepRecords([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
    const Recovery recovery = run.recover();
    EXPECT_EQ(recovery.outcome, Recovery::Outcome::Completed) << scenario.name;
    EXPECT_FALSE(fs::exists(run.home() / kChangeFolder)) << scenario.name;
    EXPECT_NE(FilesOnly(run), before) << scenario.name;
    EXPECT_EQ(Disagreement(run, true), "") << scenario.name;
  }
}

// A disk that fails any kind of call, once or from then on, at any point of
// a change: once the next start settled it, record and files agree.
TEST(DiskFaults, AFailingDiskLeavesTheRecordInStepWithTheFiles) {
  KeptRecords kept;
  const std::vector<FileOp> kinds = {FileOp::Write, FileOp::Rename, FileOp::Link,   FileOp::Stat,
                                     FileOp::Sync,  FileOp::Create, FileOp::Delete, FileOp::OpenReadWrite};
  for (const Scenario& scenario : ChangeScenarios()) {
    const RecordedReference reference = RecordedReferenceOf(scenario);
    for (const FileOp op : kinds) {
      size_t count = 0;
      {
        ScratchRun probe(scenario);
        HostFileSystem host = probe.host();
        FaultInjectingFileSystem counting(host);
        counting.failCalls({op}, 0, false);
        probe.change(counting);
        count = counting.calls();
      }
      for (size_t nth = 1; nth <= count; ++nth)
        for (const bool persist : {false, true}) {
          ScratchRun run(scenario);
          {
            HostFileSystem host = run.host();
            FaultInjectingFileSystem failing(host);
            failing.failCalls({op}, nth, persist);
            run.change(failing);
          }
          run.recover();
          const Tree now = FilesOnly(run);
          const std::string what = std::string(scenario.name) + ", call " + std::to_string(nth) + " of kind " +
                                   std::to_string(static_cast<int>(op)) + (persist ? " and later ones" : "") +
                                   " failing";
          // Where a file was left as it was, the change still counts.
          EXPECT_EQ(Disagreement(run, now != reference.before), "") << what << "\n" << Describe(now);
        }
    }
  }
}

// A change stops before it writes anything when the record cannot be
// trusted, and the record stays as it was.
TEST(Recording, AnUntrustedRecordStopsEveryChangeAndStaysAsItIs) {
  KeptRecords kept;
  for (const Scenario& scenario : ChangeScenarios()) {
    ScratchRun run(scenario);
    fs::create_directories(run.home() / kRecordFolder);
    std::ofstream(run.home() / kRecordFolder / kRecordName) << std::string(2048, 'x');
    const auto before = DetailedSnapshot(run.home());
    HostFileSystem host = run.host();
    const Told told = run.change(host);
    EXPECT_EQ(told.result, Told::Result::Failed) << scenario.name;
    EXPECT_EQ(DetailedSnapshot(run.home()), before) << scenario.name;
    // An install hands its reason to whoever shows the result.
    if (scenario.action == Scenario::Action::Install) continue;
    bool said = false;
    for (const auto& shown : told.ui.shown) said = said || shown.reason.find("cannot be trusted") != std::string::npos;
    EXPECT_TRUE(said) << scenario.name;
  }
}

}  // namespace
}  // namespace kestrel
