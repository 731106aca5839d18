// What a reinstallation cut short midway leaves, damaged in the ways a disk,
// a tool or a user can damage it: the next start deletes no kept copy, says
// what it found, and the user can still put the replaced files back or
// finish the change where the journal tells enough for it.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "change/file_change.h"
#include "common/installation_lock.h"
#include "change/journal.h"
#include "tests/core/change_scenarios.h"
#include "tests/support/fault_files.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

fs::path Staging(const ScratchRun& run) { return run.home() / kChangeFolder; }

std::string Read(const fs::path& p) { return TempDir::ReadHost(p); }
void Write(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The n-th line of the journal (0 the header) with one byte changed.
void FlipInLine(const fs::path& journal, size_t line, size_t at) {
  std::string text = Read(journal);
  size_t start = 0;
  for (size_t i = 0; i < line; ++i) start = text.find('\n', start) + 1;
  text[start + at] = static_cast<char>(text[start + at] ^ 0x01);
  Write(journal, text);
}

// The journal's first record of a placement that replaced a file, which
// therefore has a kept copy.
size_t LineReplacing(const ScratchRun& run) {
  const std::string text = Read(Staging(run) / kJournalName);
  size_t line = 0;
  for (size_t start = 0; start < text.size(); start = text.find('\n', start) + 1, ++line) {
    const std::string record = text.substr(start, text.find('\n', start) - start);
    // place, slot, staged, size, crc, then the replaced file's identity or "-"
    size_t field = start;
    for (int i = 0; i < 5; ++i) field = text.find('\t', field) + 1;
    if (record.rfind("place\t", 0) == 0 && text[field] != '-') return line;
  }
  return 0;
}

// A staged file that waits to go in place, by its path in the staging folder.
fs::path AStagedFile(const ScratchRun& run) {
  for (const auto& entry : fs::recursive_directory_iterator(Staging(run)))
    if (entry.is_regular_file() && entry.path().parent_path() != Staging(run) &&
        entry.path().filename().string().find('.') == std::string::npos)
      return entry.path();
  return {};
}

// What settling leaves: the installation as before, as after, or what it
// could, with what it could not told and no byte of the user's lost.
enum class Settles { AsBefore, AsAfter, Told };

struct Damage {
  const char* name;
  std::function<void(const ScratchRun&)> damage;
  bool unchecked;      // left alone at the next start
  Settles putBack;     // what putting the kept copies back leaves
  Settles finish;      // what finishing the change leaves
  FileOp unreadable = FileOp::Stat;  // with Read or OpenRead: the journal cannot be read
};

TEST(DamagedJournal, NoKeptCopyIsDeletedAndTheUserCanStillSettleIt) {
  const Scenario scenario = ChangeScenarios()[1];
  ASSERT_STREQ(scenario.name, "a reinstallation");
  const Reference reference = ReferenceOf(scenario);
  const size_t commit = FirstStepWith(scenario, kCommitName);
  ASSERT_GT(commit, 0u);
  // The commit is written, synced, then the files go in place: two are.
  const size_t midway = commit + 4;
  const fs::path outside = fs::temp_directory_path() / "kestrel-damaged-journal-outside";

  const std::vector<Damage> damages = {
      // Read again when the user asks, it is settled by itself first.
      {"an undamaged journal cannot be read", [](const ScratchRun&) {}, true, Settles::AsAfter, Settles::AsAfter,
       FileOp::Read},
      {"an undamaged journal cannot be opened", [](const ScratchRun&) {}, true, Settles::AsAfter, Settles::AsAfter,
       FileOp::OpenRead},
      {"the journal cut to its first line",
       [](const ScratchRun& run) {
         const std::string text = Read(Staging(run) / kJournalName);
         Write(Staging(run) / kJournalName, text.substr(0, text.find('\n') + 1));
       },
       true, Settles::Told, Settles::Told},
      {"the journal cut in a record",
       [](const ScratchRun& run) {
         const std::string text = Read(Staging(run) / kJournalName);
         Write(Staging(run) / kJournalName, text.substr(0, text.size() - 7));
       },
       true, Settles::Told, Settles::Told},
      {"a flipped byte in the header", [](const ScratchRun& run) { FlipInLine(Staging(run) / kJournalName, 0, 3); },
       true, Settles::Told, Settles::Told},
      {"a flipped byte in a record naming a kept copy",
       [](const ScratchRun& run) { FlipInLine(Staging(run) / kJournalName, LineReplacing(run), 10); }, true,
       Settles::Told, Settles::Told},
      {"a record whose checksum fails",
       [](const ScratchRun& run) {
         std::string text = Read(Staging(run) / kJournalName);
         const size_t end = text.find('\n', text.find('\n') + 1);
         text[end - 1] = text[end - 1] == '0' ? '1' : '0';
         Write(Staging(run) / kJournalName, text);
       },
       true, Settles::Told, Settles::Told},
      {"a damaged commit", [](const ScratchRun& run) { FlipInLine(Staging(run) / kCommitName, 0, 8); }, true,
       Settles::AsBefore, Settles::AsAfter},
      {"a missing journal", [](const ScratchRun& run) { fs::remove(Staging(run) / kJournalName); }, true,
       Settles::Told, Settles::Told},
      {"a missing staged file", [](const ScratchRun& run) { fs::remove(AStagedFile(run)); }, false, Settles::Told,
       Settles::Told},
      {"a staged file with other bytes",
       [](const ScratchRun& run) {
         const fs::path staged = AStagedFile(run);
         std::string bytes = Read(staged);
         bytes[0] = static_cast<char>(bytes[0] ^ 0x20);
         Write(staged, bytes);
       },
       false, Settles::Told, Settles::Told},
      {"a staged file replaced by a link out",
       [&outside](const ScratchRun& run) {
         const fs::path staged = AStagedFile(run);
         fs::copy_file(staged, outside, fs::copy_options::overwrite_existing);
         fs::remove(staged);
         fs::create_symlink(outside, staged);
       },
       false, Settles::Told, Settles::Told},
  };

  for (const Damage& damage : damages) {
    ScratchRun run(scenario);
    const auto userFiles = UserFiles(run.home());
    {
      HostFileSystem host = run.host();
      FaultInjectingFileSystem crashing(host);
      crashing.crashAtStep(midway);
      run.change(crashing);
    }
    damage.damage(run);
    const std::string outsideBytes = fs::exists(outside) ? Read(outside) : std::string();

    // The next start, as either program makes it.
    HostFileSystem host = run.host();
    FaultInjectingFileSystem files(host);
    if (damage.unreadable != FileOp::Stat) files.failOn(damage.unreadable, run.homeText() + "~kestrel-change\\journal");
    const Recovery recovery = run.recover(files);
    EXPECT_EQ(recovery.outcome, Recovery::Outcome::Pending) << damage.name;
    EXPECT_EQ(!recovery.unchecked.empty(), damage.unchecked) << damage.name << ": " << RecoverySummary(recovery, "home");
    const std::string line = RecoverySummary(recovery, run.homeText());
    EXPECT_EQ(line.find('\n'), std::string::npos) << damage.name;
    EXPECT_NE(line.find("kestrel recover"), std::string::npos) << damage.name << ": " << line;
    EXPECT_TRUE(fs::exists(Staging(run))) << damage.name;
    // Nothing the user had is gone, and nothing outside was placed.
    EXPECT_EQ(Lost(run, reference, userFiles), "") << damage.name;
    if (!outsideBytes.empty()) {
      EXPECT_EQ(Read(outside), outsideBytes) << damage.name;
      for (const auto& entry : fs::recursive_directory_iterator(run.home())) {
        const std::string path = entry.path().lexically_relative(run.home()).string();
        if (path.rfind(kChangeFolder, 0) != 0) {
          EXPECT_FALSE(entry.is_symlink()) << damage.name << ": a link was put in place at " << path;
        }
      }
    }
    EXPECT_EQ(run.recover(files).outcome, Recovery::Outcome::Pending) << damage.name << ": asked again, left alone again";

    // What the user is shown of it.
    test::ScriptedInteraction ui;
    const auto pending = InspectPendingChange(files, run.homeText(), ui);
    ASSERT_TRUE(pending) << damage.name;
    EXPECT_TRUE(pending->found) << damage.name;
    files.clear();

    // Either way the user settles it, the bytes stay where they are not put back.
    for (const Settlement how : {Settlement::PutBack, Settlement::Finish}) {
      const Settles expected = how == Settlement::PutBack ? damage.putBack : damage.finish;
      ScratchRun again(scenario);
      {
        HostFileSystem againHost = again.host();
        FaultInjectingFileSystem crashing(againHost);
        crashing.crashAtStep(midway);
        again.change(crashing);
      }
      damage.damage(again);
      HostFileSystem againHost = again.host();
      const auto settled = SettlePendingChange(againHost, again.homeText(), how, ui);
      ASSERT_TRUE(settled) << damage.name;
      const char* way = how == Settlement::PutBack ? "put back" : "finished";
      if (expected == Settles::Told) {
        EXPECT_FALSE(settled->problems.empty()) << damage.name << ", " << way;
        EXPECT_EQ(Lost(again, reference, userFiles), "") << damage.name << ", " << way;
      } else {
        EXPECT_EQ(again.tree(), expected == Settles::AsBefore ? reference.before : reference.after)
            << damage.name << ", " << way << ": " << RecoverySummary(*settled, "home") << "\n"
            << Describe(again.tree());
      }
    }
  }
  fs::remove(outside);
}

// A copy of an installation (cp -a, a backup restored) holds the staging
// folder of a change made in the original: its identities are not those of
// the copy's files, so it is left alone; settled by the user, what the files
// hold decides.
TEST(DamagedJournal, AChangeFoundInACopyOfTheInstallationIsLeftToTheUser) {
  const Scenario scenario = ChangeScenarios()[1];
  const Reference reference = ReferenceOf(scenario);
  const size_t commit = FirstStepWith(scenario, kCommitName);
  // The commit is written, synced, then the files go in place: two are.
  const size_t midway = commit + 4;
  for (const Settlement how : {Settlement::PutBack, Settlement::Finish}) {
    ScratchRun run(scenario);
    {
      HostFileSystem host = run.host();
      FaultInjectingFileSystem crashing(host);
      crashing.crashAtStep(midway);
      run.change(crashing);
    }
    const fs::path copy = run.dir.path() / "Copy";
    ASSERT_EQ(std::system(("cp -a '" + run.home().string() + "' '" + copy.string() + "'").c_str()), 0);
    const Tree original = DetailedSnapshot(run.home());
    const std::string copyText = WinPath(copy) + "\\";
    HostFileSystem host = run.host();
    const Recovery recovery = RecoverInstallation(host, copyText);
    EXPECT_EQ(recovery.outcome, Recovery::Outcome::Pending);
    EXPECT_NE(recovery.unchecked.find("another folder"), std::string::npos) << RecoverySummary(recovery, "copy");
    EXPECT_EQ(DetailedSnapshot(run.home()), original);

    test::ScriptedInteraction ui;
    const auto settled = SettlePendingChange(host, copyText, how, ui);
    ASSERT_TRUE(settled);
    EXPECT_EQ(DetailedSnapshot(copy), how == Settlement::PutBack ? reference.before : reference.after)
        << RecoverySummary(*settled, "copy");
    // The original is its own: its next start completes its change.
    run.recover();
    EXPECT_EQ(run.tree(), reference.after);
  }
}

}  // namespace
}  // namespace kestrel
