// Installing: every item of the scheme is put in place, or nothing changes;
// the road from the scheme through the dialog to the messages.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include <sys/stat.h>

#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "platform/interrupt.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntrySpec;

const std::string kLibrary = fixtures::BuildLibrary({});

// Answers the dialog from a script and records what it was shown.
class ScriptedDialog : public SchemeDialog {
 public:
  bool run(const InstallPlan& plan, const std::function<void()>& install) override {
    rows.clear();
    for (const InstallItem& item : plan.items) rows.push_back(InstallPlanRow(item));
    events.push_back("shown");
    if (goAhead) install();
    return true;
  }
  void showInstalling() override { events.push_back("installing"); }
  void showResult(bool installed) override { events.push_back(installed ? "installed" : "install error"); }

  bool goAhead = true;
  std::vector<std::string> rows;
  std::vector<std::string> events;
};

class InstallTest : public ::testing::Test {
 protected:
  InstallTest() {
    // What is installed already: a library, its help file in other case, and
    // a subsystem folder spelt otherwise than the scheme spells it.
    fixtures::WriteMainLibrary(home(), "MyLib", "old library");
    fixtures::WriteHelpFile(home(), "mylib.chm", "old help");
    fs::create_directories(home() / "SubSystems/UserLibThreadSafe/PureLibraries");
    fs::create_directories(home() / "EXAMPLES");
  }

  fs::path home() const { return dir.path() / "PB"; }
  std::string archive(const std::string& bytes) {
    fixtures::WriteHostFile(dir.path() / "MyLib.zip", bytes);
    return (dir.path() / "MyLib.zip").string();
  }
  std::string standardArchive() {
    return archive(fixtures::BuildZip({
        {.name = "MyLib/PureLibraries/UserLibraries/MyLib", .data = kLibrary},
        {.name = "MyLib/SubSystems/UserLibThreadSafe/PureLibraries/MyLib", .data = kLibrary + "ts"},
        {.name = "MyLib/Help/MyLib.chm", .data = "new help"},
        {.name = "MyLib/Examples/MyLib/demo.pb", .data = "Debug 1\n"},
        {.name = "MyLib/Examples/MyLib/Sub/more.pbi", .data = "; more\n"},
    }));
  }
  int plan(const std::string& path) {
    Result<InstallPlan> analysed = AnalyseArchive(files, path);
    scheme = analysed ? std::optional<InstallPlan>(std::move(*analysed)) : std::nullopt;
    return scheme ? 1 : 0;
  }
  int extract(const std::string& path) {
    return ExtractInstallPlan(files, installation, ui, *scheme, path).outcome == Extraction::Outcome::Installed ? 1 : 0;
  }
  InstallOutcome install(const std::string& path, SchemeDialog& dialog) {
    return InstallLibrary(files, installation, ui, path, dialog, [this] { refreshes.push_back(0); });
  }

  test::TempDir dir;
  HostFileSystem host{(dir.path() / "prefix").string()};
  FaultInjectingFileSystem files{host};
  test::ScriptedInteraction ui;
  Installation installation{test::WinPath(home()) + "\\"};
  std::optional<InstallPlan> scheme;
  std::vector<int> refreshes;
};

TEST_F(InstallTest, PutsEveryItemInPlace) {
  const std::string path = standardArchive();
  ASSERT_EQ(plan(path), 1);
  EXPECT_EQ(extract(path), 1);
  EXPECT_TRUE(ui.shown.empty());

  const auto tree = test::Snapshot(home());
  EXPECT_EQ(tree.at("PureLibraries/UserLibraries/MyLib"), kLibrary);
  // The folder that exists in other case is used, not a second one made.
  EXPECT_EQ(tree.at("SubSystems/UserLibThreadSafe/PureLibraries/MyLib"), kLibrary + "ts");
  EXPECT_EQ(tree.count("Subsystems"), 0u);
  // An existing file spelt otherwise is the one replaced, keeping its spelling.
  EXPECT_EQ(tree.at("Help/mylib.chm"), "new help");
  EXPECT_EQ(tree.count("Help/MyLib.chm"), 0u);
  // A new folder goes into the existing parent, whatever its spelling.
  EXPECT_EQ(tree.at("EXAMPLES/MyLib/demo.pb"), "Debug 1\n");
  EXPECT_EQ(tree.at("EXAMPLES/MyLib/more.pbi"), "; more\n");
  EXPECT_EQ(tree.count("Examples"), 0u);
  for (const auto& [name, content] : tree) EXPECT_EQ(name.find("~kestrel"), std::string::npos) << name;
}

TEST_F(InstallTest, FilesTakeTheEntrysDateAndOnlyItsReadOnlyAttribute) {
  const std::string path = archive(fixtures::BuildZip({
      {.name = "MyLib", .data = kLibrary},
      {.name = "Examples/MyLib/Dated.pb", .data = "d", .date = fixtures::ZipDate{2005, 6, 15, 13, 45, 30}},
      {.name = "Examples/MyLib/ReadOnly.pb", .data = "ro", .externalAttributes = 0x01},
      // A Unix archiver's setuid executable: its mode must not reach our file.
      {.name = "Examples/MyLib/tool.pb", .data = "#!/bin/sh\n", .externalAttributes = 0104755u << 16,
       .versionMadeByHost = 3},
      fixtures::SymlinkEntry("Examples/MyLib/link.pb", "/etc/passwd"),
      {.name = "Examples/MyLib/NoDate.pb", .data = "n", .date = std::nullopt},
  }));
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  ASSERT_EQ(plan(path), 1);
  ASSERT_EQ(extract(path), 1);

  const fs::path examples = home() / "EXAMPLES" / "MyLib";
  struct stat st {};
  ASSERT_EQ(::stat((examples / "Dated.pb").c_str(), &st), 0);
  std::tm local{};
  local.tm_year = 105;
  local.tm_mon = 5;
  local.tm_mday = 15;
  local.tm_hour = 13;
  local.tm_min = 45;
  local.tm_isdst = -1;
  EXPECT_EQ(st.st_mtime, std::mktime(&local));  // local time, seconds 0
  EXPECT_NE(st.st_mode & 0200, 0u);
  ASSERT_EQ(::stat((examples / "ReadOnly.pb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat((examples / "tool.pb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07111, 0u);
  // A link entry is a file holding the link's text, as on Windows.
  ASSERT_EQ(::lstat((examples / "link.pb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::TempDir::ReadHost(examples / "link.pb"), "/etc/passwd");
  // No calendar date: the file keeps the time it was written.
  ASSERT_EQ(::stat((examples / "NoDate.pb").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, std::chrono::system_clock::to_time_t(before));
}

TEST_F(InstallTest, AnyFailureLeavesTheInstallationAsItWas) {
  const std::string home = test::WinPath(this->home());
  const struct {
    const char* what;
    FileOp op;
    std::string path;
    std::vector<std::string> failing;  // the items reported
  } cases[] = {
      // Files are written into the staging folder's first part, numbered in scheme order:
      // MyLib, its thread-safe copy, MyLib.chm, demo.pb, more.pbi.
      {"a write fails", FileOp::Write, home + "\\~kestrel-change\\0\\2", {"MyLib.chm"}},
      {"a write comes up short", FileOp::ShortWrite, home + "\\~kestrel-change\\0\\3", {"demo.pb"}},
      {"a file cannot be made", FileOp::Create, home + "\\~kestrel-change\\0\\0", {"MyLib"}},
      {"a date cannot be set", FileOp::SetTime, home + "\\~kestrel-change\\0\\1", {"MyLib"}},
      {"a folder cannot be made", FileOp::MakeFolder, home + "\\Examples\\MyLib", {"demo.pb", "more.pbi"}},
      // Moving into place fails after earlier items were moved: they go back.
      {"a move into place fails", FileOp::Rename, home + "\\Examples\\MyLib\\more.pbi", {"more.pbi"}},
      {"a replaced file cannot be kept", FileOp::Link, home + "\\Help\\mylib.chm", {"MyLib.chm"}},
      {"the staged files cannot be made durable", FileOp::Sync, home + "\\~kestrel-change\\", {}},
  };
  const std::string path = standardArchive();
  const auto before = test::Snapshot(this->home());
  for (const auto& c : cases) {
    ASSERT_EQ(plan(path), 1);
    ui.shown.clear();
    files.clear();
    files.failOn(c.op, c.path);
    EXPECT_EQ(extract(path), 0) << c.what;
    std::vector<std::string> expected;
    for (const std::string& item : c.failing) expected.push_back("Could not unzip file " + item);
    EXPECT_EQ(ui.messageTexts(), expected) << c.what;
    EXPECT_EQ(test::Snapshot(this->home()), before) << c.what;
  }
}

TEST_F(InstallTest, NothingIsWrittenThroughALink) {
  // The library's examples folder is a link to a folder elsewhere: its files
  // fail, saying why, and the rest is not installed either.
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, home() / "EXAMPLES" / "MyLib");
  const std::string path = standardArchive();
  const auto before = test::DetailedSnapshot(home());
  ASSERT_EQ(plan(path), 1);
  EXPECT_EQ(extract(path), 0);
  EXPECT_EQ(ui.messageTexts(),
            (std::vector<std::string>{"Could not unzip file demo.pb", "Could not unzip file more.pbi"}));
  for (const auto& shown : ui.shown)
    EXPECT_EQ(shown.reason, test::WinPath(home()) + "\\EXAMPLES\\MyLib is a symbolic link");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_EQ(test::DetailedSnapshot(home()), before);
}

TEST_F(InstallTest, ArchivesMadeByInfoZipInstallAlsoWithZip64Records) {
  // "zip -fz" gives every entry zip64 sizes, which minizip alone misreads.
  const fs::path source = dir.path() / "source";
  std::string help;
  for (int i = 0; help.size() < 300000; ++i) help += "Page " + std::to_string(i) + " of the manual\n";
  fixtures::WriteHostFile(source / "MyLib", kLibrary);
  fixtures::WriteHostFile(source / "Help" / "MyLib.chm", help);
  fixtures::WriteHostFile(source / "Examples" / "MyLib" / "demo.pb", "Debug 1\n");
  for (const char* options : {"-fz", "-fz -0", ""}) {
    const fs::path zip = dir.path() / "infozip.zip";
    fs::remove(zip);
    const std::string command = "cd '" + source.string() + "' && zip -q -r " + options + " '" + zip.string() +
                                "' MyLib Help Examples";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    ui.shown.clear();
    ASSERT_EQ(plan(zip.string()), 1) << options;
    EXPECT_EQ(extract(zip.string()), 1) << options;
    EXPECT_TRUE(ui.shown.empty()) << options << ": " << (ui.shown.empty() ? "" : ui.shown[0].text + " " + ui.shown[0].reason);
    const auto tree = test::Snapshot(home());
    EXPECT_EQ(tree.at("PureLibraries/UserLibraries/MyLib"), kLibrary) << options;
    EXPECT_EQ(tree.at("Help/mylib.chm"), help) << options;
    EXPECT_EQ(tree.at("EXAMPLES/MyLib/demo.pb"), "Debug 1\n") << options;
  }
}

TEST_F(InstallTest, ItemsThatCannotBeReplacedOrReadFail) {
  // A read-only file cannot be replaced, and a damaged entry fails; the rest
  // is not installed either.
  fs::permissions(home() / "Help/mylib.chm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  std::string zip = fixtures::BuildZip({{.name = "MyLib", .data = kLibrary},
                                        {.name = "Help/MyLib.chm", .data = "new help"},
                                        {.name = "Examples/MyLib/demo.pb", .data = std::string(5000, 'd')}});
  fixtures::PatchCrc(zip, 2, 0);
  const std::string path = archive(zip);
  const auto before = test::Snapshot(home());
  ASSERT_EQ(plan(path), 1);
  EXPECT_EQ(extract(path), 0);
  EXPECT_EQ(ui.messageTexts(),
            (std::vector<std::string>{"Could not unzip file MyLib.chm", "Could not unzip file demo.pb"}));
  EXPECT_EQ(test::Snapshot(home()), before);
}

TEST_F(InstallTest, AnInterruptionUndoesEverything) {
  const std::string path = standardArchive();
  const auto before = test::Snapshot(home());
  ASSERT_EQ(plan(path), 1);
  ui.onProgress = [](size_t doneItems, size_t, uint64_t, uint64_t) {
    if (doneItems == 3) RequestInterrupt();
  };
  EXPECT_EQ(extract(path), 0);
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ(test::Snapshot(home()), before);
}

// The user's Abort asks for a stop that undoes everything while files are
// written; from the last report on they go in place, the stop is passed
// over, and while they do the reports keep coming, each the last again.
TEST_F(InstallTest, AUserStopUndoesUntilEveryFileIsWritten) {
  const std::string path = standardArchive();
  const auto before = test::Snapshot(home());
  ASSERT_EQ(plan(path), 1);
  const size_t items = scheme->items.size();
  struct Row {
    const char* when;
    size_t stopAtReport;  // counted among the reports that say every file is written; 0: at the third file
    bool installed;
  };
  for (const Row& row : {Row{"at the third file", 0, false}, Row{"at the last report", 1, true},
                         Row{"while the files go in place", 3, true}}) {
    SCOPED_TRACE(row.when);
    size_t endReports = 0;
    size_t undone = 0;  // files deleted again, of those written
    ui.steps.clear();
    ui.step.clear();
    ui.onProgress = [&](size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) {
      if (ui.step == "Undoing the install ...") {
        EXPECT_LE(doneItems, totalItems);
        undone = doneItems;
        return;
      }
      EXPECT_EQ(totalItems, items);
      if (doneItems == totalItems) {
        EXPECT_EQ(doneBytes, totalBytes);
        ++endReports;
      }
      if (row.stopAtReport == 0 ? doneItems == 2 : endReports == row.stopAtReport) RequestStop();
    };
    EXPECT_EQ(extract(path), row.installed ? 1 : 0);
    EXPECT_TRUE(ui.shown.empty());
    if (row.installed) {
      EXPECT_EQ(test::TempDir::ReadHost(home() / "Help/mylib.chm"), "new help");
      // The last report, then one for each file put in place.
      EXPECT_EQ(endReports, 1 + items);
    } else {
      EXPECT_EQ(test::Snapshot(home()), before);
      EXPECT_EQ(endReports, 0u);
      // The undoing told, and how far it came: its last report is its end.
      EXPECT_EQ(ui.steps, std::vector<std::string>{"Undoing the install ..."});
      EXPECT_GT(undone, 0u);
    }
  }
}

TEST_F(InstallTest, TheRoadFromSchemeToMessages) {
  const std::string path = standardArchive();
  ScriptedDialog dialog;
  dialog.goAhead = false;
  EXPECT_EQ(install(path, dialog), InstallOutcome::Aborted);
  EXPECT_EQ(dialog.rows, (std::vector<std::string>{"MyLib -> PureLibraries\\UserLibraries\\",
                                                   "MyLib -> Subsystems\\UserLibThreadSafe\\Purelibraries\\",
                                                   "MyLib.chm -> Help\\", "demo.pb -> Examples\\MyLib\\",
                                                   "more.pbi -> Examples\\MyLib\\"}));
  EXPECT_EQ(test::TempDir::ReadHost(home() / "Help/mylib.chm"), "old help");
  EXPECT_TRUE(refreshes.empty());

  dialog.goAhead = true;
  dialog.events.clear();
  EXPECT_EQ(install(path, dialog), InstallOutcome::Installed);
  EXPECT_EQ(dialog.events, (std::vector<std::string>{"shown", "installing", "installed"}));
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "Information");
  EXPECT_EQ(ui.shown[0].text, "Installation completed");
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Information);
  EXPECT_EQ(refreshes, std::vector<int>{0});
}

TEST_F(InstallTest, FailuresAndArchivesWithoutLibrary) {
  ScriptedDialog dialog;
  const std::string docs = archive(fixtures::BuildZip({{.name = "Help/MyLib.chm", .data = "help"}}));
  EXPECT_EQ(install(docs, dialog), InstallOutcome::NoLibrary);
  EXPECT_TRUE(dialog.events.empty());
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "ERROR");
  EXPECT_EQ(ui.shown[0].text, "No purebasic userlibrary found in this file !\n\n" + docs);
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Error);
  EXPECT_EQ(ui.shown[0].reason, "");
  // A file that is no archive says so beside the same text.
  const std::string program = archive(fixtures::ProgramStub());
  ui.shown.clear();
  EXPECT_EQ(install(program, dialog), InstallOutcome::NoLibrary);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].text, "No purebasic userlibrary found in this file !\n\n" + program);
  EXPECT_EQ(ui.shown[0].reason, "not a ZIP archive");

  // Two items fail: one message each, then the summary.
  std::string zip = fixtures::BuildZip({{.name = "MyLib", .data = kLibrary},
                                        {.name = "a.chm", .data = std::string(3000, 'a')},
                                        {.name = "b.chm", .data = std::string(3000, 'b')}});
  fixtures::PatchCrc(zip, 1, 1);
  fixtures::PatchCrc(zip, 2, 2);
  const std::string path = archive(zip);
  ui.shown.clear();
  EXPECT_EQ(install(path, dialog), InstallOutcome::Failed);
  EXPECT_EQ(dialog.events, (std::vector<std::string>{"shown", "installing", "install error"}));
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"Could not unzip file a.chm", "Could not unzip file b.chm",
                                                         "Library not properly installed !\n\n" + path}));
  EXPECT_EQ(ui.shown[0].reason, "the entry's data is damaged");
  EXPECT_EQ(ui.shown[1].reason, "the entry's data is damaged");
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(test::TempDir::ReadHost(home() / "PureLibraries/UserLibraries/MyLib"), "old library");

  // Without a compiler folder nothing is written anywhere.
  installation = Installation();
  ui.shown.clear();
  EXPECT_EQ(install(path, dialog), InstallOutcome::NoInstallation);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "ERROR");
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// The scheme was shown; before Continue, another program changed what it
// would replace. The user is asked again, naming what changed, and a no
// installs nothing over it.
TEST_F(InstallTest, AnInstallationChangedSinceTheSchemeWasShownIsAskedAboutAgain) {
  const std::string path = standardArchive();
  ASSERT_EQ(plan(path), 1);
  const auto seen = LookAtTargets(files, installation, *scheme);
  ASSERT_TRUE(seen);

  // Another program installs its newer MyLib meanwhile.
  fixtures::WriteMainLibrary(home(), "MyLib", "a newer library");
  const auto before = test::Snapshot(home());
  ui.yesNoAnswers = {false};
  EXPECT_EQ(ExtractInstallPlan(files, installation, ui, *scheme, path, &*seen).outcome,
            Extraction::Outcome::Declined);
  EXPECT_EQ(test::Snapshot(home()), before);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "askYesNo");
  const std::string changed = test::WinPath(home()) + "\\PureLibraries\\UserLibraries\\MyLib (changed)";
  EXPECT_NE(ui.shown[0].text.find(changed), std::string::npos) << ui.shown[0].text;
  // Only what changed is named.
  EXPECT_EQ(ui.shown[0].text.find("mylib.chm"), std::string::npos) << ui.shown[0].text;

  // Said yes, it goes over it; unchanged, nothing is asked.
  ui.shown.clear();
  ui.yesNoAnswers = {true};
  EXPECT_EQ(ExtractInstallPlan(files, installation, ui, *scheme, path, &*seen).outcome,
            Extraction::Outcome::Installed);
  EXPECT_EQ(test::Snapshot(home()).at("PureLibraries/UserLibraries/MyLib"), kLibrary);
  const auto now = LookAtTargets(files, installation, *scheme);
  ASSERT_TRUE(now);
  ui.shown.clear();
  EXPECT_EQ(ExtractInstallPlan(files, installation, ui, *scheme, path, &*now).outcome, Extraction::Outcome::Installed);
  EXPECT_TRUE(ui.shown.empty());
}

// Ctrl-C, a hang-up or a polite kill while another program's change holds
// the lock ends the wait: nothing is changed, and the user is told.
TEST_F(InstallTest, AStopWhileWaitingForAnotherProgramChangesNothing) {
  const std::string path = standardArchive();
  ASSERT_EQ(plan(path), 1);
  auto other = host.openFolder(test::WinPath(home()) + "\\");
  ASSERT_TRUE(other && (*other)->tryLock());
  const auto before = test::Snapshot(home());
  ui.whileWaiting = [] { RequestInterrupt(); };
  const Extraction extraction = ExtractInstallPlan(files, installation, ui, *scheme, path);
  EXPECT_EQ(extraction.outcome, Extraction::Outcome::Interrupted);
  EXPECT_EQ(test::Snapshot(home()), before);
  ASSERT_FALSE(ui.shown.empty());
  EXPECT_EQ(ui.shown.back().kind, "notice");
  EXPECT_EQ(ui.shown.back().text, "Stopped while waiting for another program: nothing was installed.");
}

}  // namespace
}  // namespace kestrel
