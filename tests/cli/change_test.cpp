// Changes made by the kestrel program itself: two at once, one killed, one
// stopped by a file-size limit. Whatever happens, the installation ends as
// one change after the other left it, and the exit codes say what happened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "change/journal.h"
#include "common/installation.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "platform/files/host_files.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using Tree = std::map<std::string, std::string>;
using fixtures::WriteHostFile;
using fixtures::ZipEntrySpec;

// Makes s one word for sh. Inside single quotes only a quote needs care: each one closes the
// quoting, adds an escaped quote and opens it again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// kestrel run by a shell in the background; its standard error goes to a file.
class Background {
 public:
  // The shell runs prefix first, then its exec puts kestrel in the shell's own process. So pid_ is
  // kestrel itself, which kill must reach, and limits set by prefix (ulimit) still hold for it.
  Background(const std::string& arguments, const fs::path& errors, const std::string& prefix = "") : errors_(errors) {
    pid_ = ::fork();
    if (pid_ == 0) {
      // The arguments go in as shell text, so callers quote paths themselves. Standard input is
      // /dev/null: the program never has a terminal to ask at and needs --yes to go ahead.
      const std::string command = prefix + " exec " + Quote(KESTREL_CLI) + " " + arguments + " >/dev/null 2>" +
                                  Quote(errors.string()) + " </dev/null";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  // The exit code, or -signal when a signal ended it.
  int wait() {
    // A child can be reaped only once. When ended() has already done so, its status_ is used and
    // waitpid is not called again.
    if (!reaped_) ::waitpid(pid_, &status_, 0);
    reaped_ = true;
    // Exit codes run from 0 to 255, so a negative value cannot be mistaken for one: SIGKILL gives
    // -9.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -WTERMSIG(status_);
  }
  bool ended() {
    // With WNOHANG waitpid returns 0 while the child still runs, which leaves reaped_ false. Once
    // it returns pid_, status_ is filled for a later wait().
    if (!reaped_) reaped_ = ::waitpid(pid_, &status_, WNOHANG) == pid_;
    return reaped_;
  }
  // Call this before wait() or a true ended(): until it is reaped, even a finished child keeps its
  // process number, so the signal cannot reach a stranger.
  void kill(int signal) { ::kill(pid_, signal); }
  // Reads the file as it stands at the moment, so a test can poll it while the program is still
  // writing.
  std::string errors() const { return test::TempDir::ReadHost(errors_); }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
  fs::path errors_;
};

const std::string kLibrary = fixtures::BuildLibrary({});

// An archive of library name with many examples, so that a change takes a
// while; extra adds files the other versions do not have.
std::string LibraryArchive(const std::string& name, const std::string& version, int examples, bool extra = false) {
  // The version is appended to the library's bytes so that two versions can be told apart.
  // Help/Shared.chm has the same path in every archive, so its content tells which install wrote
  // last.
  std::vector<ZipEntrySpec> entries = {{.name = name, .data = kLibrary + version},
                                       {.name = "Help/" + name + ".chm", .data = version + " help"},
                                       {.name = "Help/Shared.chm", .data = name + " " + version}};
  // The names do not depend on the version, the contents do: a newer archive replaces demo0.pb,
  // demo1.pb and so on, and a mix of two versions shows in the tree.
  for (int i = 0; i < examples; ++i)
    entries.push_back({.name = "Examples/" + name + "/demo" + std::to_string(i) + ".pb", .data = version + std::to_string(i)});
  if (extra) entries.push_back({.name = "Examples/" + name + "/only-in-" + version + ".pb", .data = version});
  return fixtures::BuildZip(entries);
}

// Each test has its own installation in PB below a temporary folder. Archives and error files lie
// beside PB, not in it, so they never show up in the trees compared.
class Changes : public ::testing::Test {
 protected:
  // home() reads dir, which is declared last but is still constructed before this body runs.
  Changes() { fs::create_directories(home() / "PureLibraries" / "UserLibraries"); }
  fs::path home() const { return dir.path() / "PB"; }
  std::string homeOption() const { return "--home " + Quote(home().string()); }
  fs::path archive(const std::string& name, const std::string& bytes) const {
    return WriteHostFile(dir.path() / name, bytes);
  }
  // The files, without the installation's record, whose bytes hold times.
  static Tree Files(const fs::path& home) {
    Tree tree = test::Snapshot(home);
    // Searching backwards from position 0 can match only at the start, so this drops the record
    // and whatever lies below it, but no path that has the name further in.
    std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("~kestrel-record", 0) == 0; });
    return tree;
  }
  Tree tree() const { return Files(home()); }
  // The recorded changes' actions, oldest first.
  std::vector<std::string> recorded() const {
    // Asks the program itself, in a process of its own, so what is checked is the history a user
    // would see. Tests compare the tree as well, since the record is left out of that.
    const std::string command = Quote(KESTREL_CLI) + " " + homeOption() + " --json history 2>/dev/null </dev/null";
    std::string json;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) json.append(buffer, n);
      EXPECT_EQ(::pclose(pipe), 0);
    }
    std::vector<std::string> actions;
    // A plain search instead of a JSON parser: from each "action" key to the colon, then the text
    // between the next two quotes. "action": "install" gives install. It relies on action values
    // having no escaped quotes.
    for (size_t at = json.find("\"action\""); at != std::string::npos; at = json.find("\"action\"", at + 1)) {
      const size_t from = json.find('"', json.find(':', at)) + 1;
      actions.push_back(json.substr(from, json.find('"', from) - from));
    }
    return actions;
  }
  // What installing these archives one after the other into an empty
  // installation gives.
  Tree installedInOrder(const std::vector<fs::path>& archives) const {
    test::TempDir other;
    fs::create_directories(other.path() / "PureLibraries" / "UserLibraries");
    for (const fs::path& a : archives) {
      // Here the temporary folder itself is the installation, so the errors go to a file beside
      // it, which would otherwise be part of the tree returned.
      Background run("--home " + Quote(other.path().string()) + " install " + Quote(a.string()) + " --yes",
                     other.path() / "../errors");
      // Waiting inside the loop is what makes the order certain: the next install starts only when
      // this one has ended.
      EXPECT_EQ(run.wait(), 0);
    }
    // The file lies outside the temporary folder, so it is deleted by name.
    fs::remove(other.path() / "../errors");
    return Files(other.path());
  }
  // Apart from the record, a path with ~kestrel in it is a working file that a finished change
  // should have cleared away. Takes a tree with or without the record.
  static void ExpectNothingOfOurs(const Tree& tree) {
    for (const auto& [name, content] : tree)
      EXPECT_TRUE(name.find("~kestrel") == std::string::npos || name.rfind("~kestrel-record", 0) == 0) << name;
  }

  test::TempDir dir;
};

TEST_F(Changes, TwoInstallsAtOnceEndAsOneAfterTheOther) {
  const fs::path a = archive("A.zip", LibraryArchive("LibA", "a", 300));
  const fs::path b = archive("B.zip", LibraryArchive("LibB", "b", 300));
  // Both orders are needed as references: the archives share Help/Shared.chm, which ends as "LibB
  // b" in one and "LibA a" in the other.
  const Tree aThenB = installedInOrder({a, b});
  const Tree bThenA = installedInOrder({b, a});
  // Which install gets the lock first is a matter of timing, so several rounds give both orders a
  // chance.
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(home());
    fs::create_directories(home() / "PureLibraries" / "UserLibraries");
    Background first(homeOption() + " install " + Quote(a.string()) + " --yes", dir.path() / "a.err");
    Background second(homeOption() + " install " + Quote(b.string()) + " --yes", dir.path() / "b.err");
    EXPECT_EQ(first.wait(), 0) << first.errors();
    EXPECT_EQ(second.wait(), 0) << second.errors();
    const Tree now = tree();
    EXPECT_TRUE(now == aThenB || now == bThenA) << "round " << round;
    ExpectNothingOfOurs(test::Snapshot(home()));
    // The second install replaces Help/Shared.chm and is still no "reinstall": only a replaced
    // file that belongs to a library makes it one.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"install", "install"})) << "round " << round;
  }
}

TEST_F(Changes, AnInstallBesideAnUninstallOfTheSameLibrary) {
  const fs::path v1 = archive("v1.zip", LibraryArchive("Chart", "v1", 200));
  const fs::path v2 = archive("v2.zip", LibraryArchive("Chart", "v2", 300, true));
  const Tree onlyV2 = installedInOrder({v2});
  // What an uninstall should leave: an installation of v1 without the paths that name Chart. The
  // folders made along the way, such as Help, stay in it.
  Tree nothing = installedInOrder({v1});
  for (auto entry = nothing.begin(); entry != nothing.end();)
    entry = entry->first.find("Chart") != std::string::npos ? nothing.erase(entry) : std::next(entry);
  for (int round = 0; round < 4; ++round) {
    fs::remove_all(home());
    fs::create_directories(home() / "PureLibraries" / "UserLibraries");
    Background setup(homeOption() + " install " + Quote(v1.string()) + " --yes", dir.path() / "setup.err");
    // Without Chart in place an uninstall that comes first would have nothing to delete, so the
    // round cannot go on.
    ASSERT_EQ(setup.wait(), 0);
    Background install(homeOption() + " install " + Quote(v2.string()) + " --yes", dir.path() / "install.err");
    Background uninstall(homeOption() + " uninstall Chart --yes", dir.path() / "uninstall.err");
    EXPECT_EQ(install.wait(), 0) << install.errors();
    EXPECT_EQ(uninstall.wait(), 0) << uninstall.errors();
    // The uninstall came first and the new version is in place, or it came
    // second and deleted what was there then, the new version's files too.
    Tree now = tree();
    // The shared help file is taken out of all three trees: the reference made from v1 holds
    // "Chart v1" there, but v2 writes "Chart v2", so it would differ even after a correct run.
    now.erase("Help/Shared.chm");
    Tree expectedAfterUninstall = nothing;
    expectedAfterUninstall.erase("Help/Shared.chm");
    Tree expectedV2 = onlyV2;
    expectedV2.erase("Help/Shared.chm");
    // Files of v1 left among those of v2, or only some of Chart's files deleted, match neither
    // tree.
    EXPECT_TRUE(now == expectedV2 || now == expectedAfterUninstall) << "round " << round;
    ExpectNothingOfOurs(now);
  }
}

TEST_F(Changes, ASecondChangeWaitsSayingWhatFor) {
  const fs::path a = archive("A.zip", LibraryArchive("LibA", "a", 3));
  // Another program's change holds the lock.
  const int held = ::open(home().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  // The lock sits on the installation folder itself. A flock is shared by inherited descriptors,
  // so O_CLOEXEC matters: a copy kept by the child would hold the lock even after the close below.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Background waiting(homeOption() + " install " + Quote(a.string()) + " --yes", dir.path() / "a.err");
  const std::string line = "kestrel: Waiting for another program to finish its change to " + home().string() + "/ ...\n";
  // However long it takes to start: it cannot end while the lock is held.
  while (waiting.errors().find(line) == std::string::npos && !waiting.ended())
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  // The loop above also stops when the program ends, so that a failed start does not hang the
  // test; this tells the two cases apart.
  EXPECT_FALSE(waiting.ended()) << waiting.errors();
  EXPECT_TRUE(fs::exists(home() / "PureLibraries" / "UserLibraries"));
  EXPECT_FALSE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "LibA"));
  ::close(held);
  // Closing the only descriptor released the lock, so the install can now go through.
  EXPECT_EQ(waiting.wait(), 0);
  // Compared whole: the wait is announced once, however long it lasts, and nothing else is said.
  EXPECT_EQ(waiting.errors(), line);
  EXPECT_TRUE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "LibA"));
}

TEST_F(Changes, AFileSizeLimitFailsTheInstallWhichUndoesItself) {
  std::string big;
  // About 18,000 lines, each with a changing number (0, 7919, 15838 and so on). The product stays
  // near 140 million, well within an int.
  for (int i = 0; big.size() < 200000; ++i) big += "Line " + std::to_string(i * 7919 % 100003) + "\n";
  const fs::path a = archive("Big.zip", fixtures::BuildZip({{.name = "Big", .data = kLibrary},
                                                              {.name = "Help/Big.chm", .data = big}}));
  const Tree before = tree();
  // 64 KiB of file: the help file cannot be written whole.
  Background limited(homeOption() + " install " + Quote(a.string()) + " --yes", dir.path() / "big.err", "ulimit -f 64;");
  // A write past the limit raises SIGXFSZ, which by default ends the process. Exit code 1, not a
  // negative one, shows that the program lived on to report the error and undo its work.
  EXPECT_EQ(limited.wait(), 1);
  EXPECT_EQ(limited.errors(), "ERROR: Could not unzip file Big.chm\n  File too large\n"
                              "ERROR: Library not properly installed !\n\n" + a.string() + "\n");
  EXPECT_EQ(tree(), before);
}

TEST_F(Changes, AKilledInstallIsSettledByTheNextStart) {
  fixtures::WriteMainLibrary(home(), "Chart", kLibrary + "old");
  fixtures::WriteExampleFile(home(), "Chart", "demo1.pb", "old example");
  const Tree before = tree();
  const fs::path v2 = archive("v2.zip", LibraryArchive("Chart", "v2", 2000));
  Tree after;
  {
    // The finished state is made on a copy, so that home() is not changed and the reference still
    // starts from the same old files.
    test::TempDir other;
    fs::copy(home(), other.path() / "PB", fs::copy_options::recursive);
    Background run("--home " + Quote((other.path() / "PB").string()) + " install " + Quote(v2.string()) + " --yes",
                   other.path() / "errors");
    ASSERT_EQ(run.wait(), 0);
    after = Files(other.path() / "PB");
  }
  int endedBefore = 0;
  int endedAfter = 0;
  // The delays are spread so that kills land before, during and after the change, on fast machines
  // and slow ones.
  for (int delay : {0, 20, 50, 100, 150, 200, 300, 450, 700, 1000}) {
    // This also removes the record of the round before; otherwise its history would be counted in
    // this one.
    fs::remove_all(home());
    fs::create_directories(home());
    for (const auto& [name, content] : before) {
      // The snapshot marks a folder with this text in place of a content. A folder sorts before
      // what lies in it, so it is made first.
      if (content == "<dir>") {
        fs::create_directories(home() / name);
      } else {
        WriteHostFile(home() / name, content);
      }
    }
    Background install(homeOption() + " install " + Quote(v2.string()) + " --yes", dir.path() / "install.err");
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    install.kill(SIGKILL);
    // -SIGKILL when the kill struck in time, 0 when the install had already finished.
    const int code = install.wait();
    // The next start of the program, for anything at all, settles it first.
    Background list(homeOption() + " list", dir.path() / "list.err");
    EXPECT_EQ(list.wait(), 0);
    const Tree now = tree();
    if (now == before) {
      ++endedBefore;
      // Rows written for a change that was then taken back must be gone from the history.
      EXPECT_EQ(recorded(), std::vector<std::string>()) << "killed after " << delay << " ms";
    } else if (now == after) {
      ++endedAfter;
      // Chart's own library file was there before and was replaced, hence "reinstall".
      EXPECT_EQ(recorded(), std::vector<std::string>{"reinstall"}) << "killed after " << delay << " ms";
    } else {
      ADD_FAILURE() << "killed after " << delay << " ms (" << code << "): neither before nor after; " << list.errors();
    }
    // Only when the start had something to say: a kill that came after the last step leaves
    // nothing to settle, and list is then silent.
    if (code == -SIGKILL && now == after && !list.errors().empty()) {
      EXPECT_NE(list.errors().find("was completed"), std::string::npos) << list.errors();
    }
  }
  // Where a given delay strikes depends on the machine, so neither outcome is demanded by itself.
  EXPECT_GT(endedBefore + endedAfter, 0);
}

// A reinstallation cut short while its files went in place, its commit
// then damaged: no start settles it by itself; recover shows it, and puts
// the replaced files back when asked.
TEST_F(Changes, RecoverShowsAChangeNoStartCanCheckAndPutsTheReplacedFilesBack) {
  fixtures::WriteMainLibrary(home(), "Chart", kLibrary + "old");
  fixtures::WriteHelpFile(home(), "Chart.chm", "old help");
  fixtures::WriteExampleFile(home(), "Chart", "demo0.pb", "old example");
  const Tree before = tree();
  const fs::path v2 = archive("v2.zip", LibraryArchive("Chart", "v2", 3));
  const Installation installation(test::WinPath(home()) + "\\");
  // Runs the installer inside the test, on a file system that counts its steps and can crash at
  // one of them. Returns the first step at which the commit file was seen; crashAt 0 lets the run
  // go to its end.
  const auto cutShort = [&](size_t crashAt) {
    HostFileSystem host((dir.path() / "prefix").string());
    FaultInjectingFileSystem files(host);
    size_t committed = 0;
    files.onStep = [&](size_t step) {
      if (!committed && fs::exists(home() / kChangeFolder / kCommitName)) committed = step;
    };
    if (crashAt) files.crashAtStep(crashAt);
    const auto plan = AnalyseArchive(files, v2.string());
    test::ScriptedInteraction ui;
    // The outcome is not looked at: the run with a crash is meant to be cut short.
    ExtractInstallPlan(files, installation, ui, *plan, v2.string());
    return committed;
  };
  // Where the commit lands, found on a copy of the run; then the files go
  // in place, two of them.
  size_t commit = 0;
  {
    // The trial run changes the installation, so it is put back from this snapshot. The second run
    // then starts from the same files, and the step number found still applies.
    const Tree saved = tree();
    commit = cutShort(0);
    fs::remove_all(home());
    for (const auto& [name, content] : saved)
      content == "<dir>" ? (void)fs::create_directories(home() / name) : (void)WriteHostFile(home() / name, content);
  }
  // With 0 here the next run would crash at step 4, which need not be after the commit.
  ASSERT_GT(commit, 0u);
  cutShort(commit + 4);
  std::string commitBytes = test::TempDir::ReadHost(home() / kChangeFolder / kCommitName);
  // Whatever stood there, the byte is now a different one, while the length stays the same.
  commitBytes[8] = commitBytes[8] == '1' ? '2' : '1';
  WriteHostFile(home() / kChangeFolder / kCommitName, commitBytes);

  Background list(homeOption() + " list", dir.path() / "list.err");
  // A change that cannot be checked does not block other commands: list does its work and only
  // warns.
  EXPECT_EQ(list.wait(), 0);
  EXPECT_NE(list.errors().find("cannot be checked"), std::string::npos) << list.errors();
  EXPECT_NE(list.errors().find("kestrel recover"), std::string::npos) << list.errors();
  EXPECT_TRUE(fs::exists(home() / kChangeFolder));

  Background show(homeOption() + " recover", dir.path() / "show.err");
  // Showing an open change gives 1; the same command gives 0 at the end, when nothing is left to
  // recover.
  EXPECT_EQ(show.wait(), 1);
  Background refused(homeOption() + " recover put-back", dir.path() / "refused.err");
  // Without --yes it would have to ask, and with no terminal it refuses and leaves the change
  // folder alone.
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.errors().find("not asking without a terminal"), std::string::npos) << refused.errors();
  EXPECT_TRUE(fs::exists(home() / kChangeFolder));

  Background putBack(homeOption() + " recover put-back --yes", dir.path() / "put-back.err");
  EXPECT_EQ(putBack.wait(), 0) << putBack.errors();
  // The whole tree is compared, so files the new version added must be gone too, and the change
  // folder with them.
  EXPECT_EQ(tree(), before);
  Background again(homeOption() + " recover", dir.path() / "again.err");
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace
}  // namespace kestrel
