/*
 * Switches libraries off and on, uninstalls them and collects their files in a real folder tree on
 * disk, then compares the resulting bytes, folders and messages with what is expected. The fixture
 * joins a scratch prefix, a file system that can be made to fail on a chosen path, and a user
 * interface with scripted answers that records what it shows. A test writes its files through host
 * paths under home(), while the code under test names the same files as C:\PB\..., the form seen
 * in expected messages. The fixture's setEnabled and uninstall also note the change and, after a
 * deletion, read the catalogue again. Faults, answers and recorded messages stay in the fixture
 * between steps, so a test with several phases clears them itself.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "catalogue/catalogue.h"
#include "maintenance/enable.h"
#include "maintenance/uninstall.h"
#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::Subsystem;

// An installation C:\PB\ inside a scratch Wine prefix.
class Maintenance : public ::testing::Test {
 protected:
  Maintenance() {
    fs::create_directories(dir.path() / "drive_c" / "PB");
    fs::create_directories(dir.path() / "dosdevices");
    fs::create_directory_symlink("../drive_c", dir.path() / "dosdevices" / "c:");

  }

  fs::path home() const { return dir.path() / "drive_c" / "PB"; }
  // Reads the host file directly and not through `files`, so a fault that is still armed cannot
  // disturb a check.
  std::string read(const fs::path& p) const { return test::TempDir::ReadHost(p); }

  // The order of these members matters: host is built from dir.path(), and files wraps host.
  // Members are built in the order they are declared and destroyed in reverse, so the folder
  // outlives both file systems.
  test::TempDir dir;
  HostFileSystem host{dir.path().string()};
  FaultInjectingFileSystem files{host};
  test::ScriptedInteraction ui;
  const Installation installation{"C:\\PB\\"};
  // What the window does with the outcomes: note the change, read again.
  bool changed = false;
  Catalogue catalogue;
  // Gets one entry for each uninstall that deleted something, so an empty vector means that the
  // catalogue was never read again.
  std::vector<int> refreshes;
  // Folds the outcome to 1 when at least part of the library was switched and to 0 otherwise. A
  // test that must tell Switched from PartlySwitched calls SwitchLibrary itself. `changed` is only
  // ever raised here, so a later call that switches nothing does not lower it.
  int setEnabled(const std::string& name, int enable) {
    const SwitchOutcome outcome =
        SwitchLibrary(files, installation, ui, name, enable ? LibraryStatus::Enabled : LibraryStatus::Disabled);
    const bool switched = outcome == SwitchOutcome::Switched || outcome == SwitchOutcome::PartlySwitched;
    changed = changed || switched;
    return switched ? 1 : 0;
  }
  // Refreshes only after Deleted or PartlyDeleted, and after the deletion, so the catalogue shows
  // what is left on disk. On any other outcome catalogue, refreshes and changed keep their values.
  UninstallOutcome uninstall(const std::string& name) {
    const UninstallOutcome outcome = UninstallLibrary(files, installation, ui, name);
    if (outcome == UninstallOutcome::Deleted || outcome == UninstallOutcome::PartlyDeleted) {
      refreshes.push_back(0);
      catalogue = ReadCatalogue(files, ui, installation);
      changed = true;
    }
    return outcome;
  }
  // The bytes written for the library copies in these tests. They carry the enabled tag; a
  // disabled copy is the same bytes with the first four replaced by KCAB.
  const std::string library = fixtures::BuildLibrary({});
};

TEST_F(Maintenance, DisableThenEnableRestoresEveryFileByteForByte) {
  // Covers the main copy, sub-system copies in both of their folders, and residents. A resident
  // belongs to the library when its name starts with the library's name, whatever the case, so
  // FooBar.res and foo_x.RES go along with Foo.
  std::vector<fs::path> switched = {
      fixtures::WriteMainLibrary(home(), "Foo", library),
      fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", library),
      fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", library, true),
      fixtures::WriteSubsystemCopy(home(), Subsystem::UnicodeThreadSafe, "Foo", library, true),
      fixtures::WriteResidentFile(home(), "Foo.res", fixtures::BuildResident()),
      fixtures::WriteResidentFile(home(), "FooBar.res", fixtures::BuildResident()),
      fixtures::WriteResidentFile(home(), "foo_x.RES", fixtures::BuildResident()),
  };
  // Near misses: MyFoo.res has the name but not at its start, Foo.txt has another extension, and
  // Foo2 is another library, because library files must match the whole name.
  const std::vector<fs::path> untouched = {
      fixtures::WriteResidentFile(home(), "MyFoo.res", fixtures::BuildResident()),
      fixtures::WriteResidentFile(home(), "Foo.txt", fixtures::BuildResident()),
      fixtures::WriteMainLibrary(home(), "Foo2", library),
  };
  std::vector<std::string> before;
  for (const auto& p : switched) before.push_back(read(p));
  std::vector<std::string> beforeUntouched;
  for (const auto& p : untouched) beforeUntouched.push_back(read(p));

  ASSERT_EQ(setEnabled("Foo", 0), 1);
  EXPECT_TRUE(ui.shown.empty());
  EXPECT_EQ(changed, true);
  for (size_t i = 0; i < switched.size(); ++i) {
    // Replaces four bytes with four, so the length stays the same, and the comparison also proves
    // that nothing after the tag was touched.
    std::string expected = before[i];
    expected.replace(0, 4, "KCAB");
    EXPECT_EQ(read(switched[i]), expected) << switched[i];
  }
  ASSERT_EQ(setEnabled("Foo", 1), 1);
  // Each file is compared with its own earlier bytes, so enabling has to put back the right tag
  // for libraries and residents alike.
  for (size_t i = 0; i < switched.size(); ++i) EXPECT_EQ(read(switched[i]), before[i]) << switched[i];
  for (size_t i = 0; i < untouched.size(); ++i) EXPECT_EQ(read(untouched[i]), beforeUntouched[i]) << untouched[i];
  EXPECT_TRUE(ui.shown.empty());
}

// One enable meets five cases. The disabled main copy is switched; the copy that is already
// enabled, the two-byte file and the resident tagged ERUP are each reported; a folder bearing the
// library's name is passed over without a message. The call still returns 1, because one file was
// switched.
TEST_F(Maintenance, MixedAndOddFilesAreReportedAndTheRestSwitched) {
  std::string disabled = library;
  disabled.replace(0, 4, "KCAB");
  fixtures::WriteMainLibrary(home(), "Foo", disabled);
  const auto unicode = fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", library);  // already enabled
  // Two bytes cannot hold a four-byte tag, even though they match the start of KCAB. The file has
  // to be reported and left at its two bytes.
  const auto tiny = fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", "KC");
  fs::create_directories(home() / "SubSystems" / "UserLibUnicodeThreadSafe" / "PureLibraries" / "Foo");
  fixtures::WriteResidentFile(home(), "Foo.res", fixtures::BuildResident("ERUP"));

  EXPECT_EQ(setEnabled("Foo", 1), 1);
  const std::vector<std::string> expected = {
      "Bad header for library 'C:\\PB\\SubSystems\\UserLibThreadSafe\\PureLibraries\\Foo'!",
      "Bad header for library 'C:\\PB\\SubSystems\\UserLibUnicode\\PureLibraries\\Foo'!",
      "Bad header for resident 'C:\\PB\\Residents\\Foo.res'!",
  };
  // The messages follow a fixed order of places, not the order in which the files were written:
  // the Unicode copy was made first but is reported after the thread-safe one, and residents come
  // last.
  EXPECT_EQ(ui.messageTexts(), expected);
  for (const auto& s : ui.shown) EXPECT_EQ(s.title, "Error");
  EXPECT_EQ(read(home() / "PureLibraries" / "UserLibraries" / "Foo"), library);
  EXPECT_EQ(read(unicode), library);
  EXPECT_EQ(read(tiny), "KC");
}

TEST_F(Maintenance, FilesThatCannotBeOpenedAreToldAndAFailedWriteSwitchesNothing) {
  fixtures::WriteMainLibrary(home(), "Foo", library);
  const auto threadSafe = fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", library);
  fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", library);
  fixtures::WriteResidentFile(home(), "Foo.res", fixtures::BuildResident());
  // The fault is keyed by operation and Windows path, so only these two files refuse to open,
  // while the main and thread-safe copies are switched to KCAB.
  files.failOn(FileOp::OpenReadWrite, "C:\\PB\\SubSystems\\UserLibUnicode\\PureLibraries\\Foo");
  files.failOn(FileOp::OpenReadWrite, "C:\\PB\\Residents\\Foo.res");

  // A file that cannot be opened keeps its state; the others are switched.
  EXPECT_EQ(SwitchLibrary(files, installation, ui, "Foo", LibraryStatus::Disabled), SwitchOutcome::PartlySwitched);
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{
                                   "Could not open library 'C:\\PB\\SubSystems\\UserLibUnicode\\PureLibraries\\Foo'!",
                                   "Could not open resident 'C:\\PB\\Residents\\Foo.res'!",
                               }));
  EXPECT_EQ(read(threadSafe).substr(0, 4), "KCAB");

  // A write that fails takes back those already made: all or nothing.
  ui.shown.clear();
  files.clear();
  // The second run starts from the mixed state left by the first: main and thread-safe are
  // disabled, the other two still enabled. Those two therefore give bad headers, and the write
  // then fails on the thread-safe copy. The resident's header message comes before the write
  // error, which shows that all headers are checked before anything is written.
  files.failOn(FileOp::Write, "C:\\PB\\SubSystems\\UserLibThreadSafe\\PureLibraries\\Foo");
  EXPECT_EQ(SwitchLibrary(files, installation, ui, "Foo", LibraryStatus::Enabled), SwitchOutcome::Failed);
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{
                                   "Bad header for library 'C:\\PB\\SubSystems\\UserLibUnicode\\PureLibraries\\Foo'!",
                                   "Bad header for resident 'C:\\PB\\Residents\\Foo.res'!",
                                   "Could not write library 'C:\\PB\\SubSystems\\UserLibThreadSafe\\PureLibraries\\Foo'!",
                                   "Nothing was switched.",
                               }));
  // Both copies must still be disabled, the main one too, although no fault was set on it.
  EXPECT_EQ(read(home() / "PureLibraries" / "UserLibraries" / "Foo").substr(0, 4), "KCAB");
  EXPECT_EQ(read(threadSafe).substr(0, 4), "KCAB");

  ui.shown.clear();
  // A name with no files at all counts as nothing switched and brings up no message.
  EXPECT_EQ(setEnabled("Nothing", 0), 0);
  EXPECT_TRUE(ui.shown.empty());
}

// Characters whose code is below that of '9' are dropped, which takes the digits 0 to 8, the
// space, '!' and '.', but keeps '9', letters and '_'. So "Zip_2.0" becomes "Zip_". The bytes of
// the UTF-8 letter stay too, so they must compare as values above 127 and not as negative ones. A
// name made only of dropped characters becomes empty.
TEST(ReduceLibraryName, DropsCharactersBelowNine) {
  EXPECT_EQ(ReduceLibraryName("MyLib2"), "MyLib");
  EXPECT_EQ(ReduceLibraryName("Zip_2.0"), "Zip_");
  EXPECT_EQ(ReduceLibraryName("Lib9"), "Lib9");
  EXPECT_EQ(ReduceLibraryName("a b!c\xc3\xa9"), "abc\xc3\xa9");
  EXPECT_EQ(ReduceLibraryName("123"), "");
}

TEST_F(Maintenance, WorkedExampleConfirmation) {
  fixtures::WriteMainLibrary(home(), "Foo", library);
  fixtures::WriteHelpFile(home(), "Foo.chm", "help");
  EXPECT_EQ(ui.yesNoAnswers.size(), 0u);  // unscripted: the answer is No

  uninstall("Foo");
  // Stops the test here if no question was shown, since the lines below index shown[0].
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].kind, "askYesNo");
  EXPECT_EQ(ui.shown[0].title, "Uninstall Foo");
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Warning);
  EXPECT_EQ(ui.shown[0].text,
            "The following file(s) will be erased :\n"
            "- C:\\PB\\PureLibraries\\UserLibraries\\Foo\n"
            "- C:\\PB\\Help\\Foo.chm\n"
            "Continue ?\n");
  // No deletes nothing and refreshes nothing.
  EXPECT_TRUE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "Foo"));
  EXPECT_TRUE(refreshes.empty());
  EXPECT_EQ(changed, false);
}

// Lays down at least one file of every group, so the question fixes the whole order: main copy,
// sub-system copies in PureLibraries, those in UserLibraries, residents, example files followed by
// their folder, and help files.
TEST_F(Maintenance, CollectsEveryGroupInOrderAndDeletesOnYes) {
  fixtures::WriteMainLibrary(home(), "Foo", library);
  fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", library);
  fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", library);
  fixtures::WriteSubsystemCopy(home(), Subsystem::UnicodeThreadSafe, "Foo", library);
  fixtures::WriteSubsystemCopy(home(), Subsystem::ThreadSafe, "Foo", library, true);
  fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", library, true);
  fixtures::WriteSubsystemCopy(home(), Subsystem::UnicodeThreadSafe, "Foo", library, true);
  fixtures::WriteResidentFile(home(), "FooBar.res", "r");
  fixtures::WriteExampleFile(home(), "Foo", "demo.pb", "x");
  // Lies one level down. The file is listed and deleted, but its folder More is not listed, and
  // this is what later keeps Examples\Foo from being removed.
  fixtures::WriteExampleFile(home(), "Foo", "More/deep.pb", "x");
  fixtures::WriteHelpFile(home(), "Foo_old.txt", "h");
  fixtures::WriteHelpFile(home(), "FooBar.chm", "h");
  // Must survive, and is the one entry expected in the catalogue after the refresh.
  fixtures::WriteMainLibrary(home(), "Other", library);
  ui.yesNoAnswers = {true};

  uninstall("Foo");
  const std::string pb = "C:\\PB\\";
  EXPECT_EQ(ui.shown[0].text,
            "The following file(s) will be erased :\n"
            "- " + pb + "PureLibraries\\UserLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibThreadSafe\\PureLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibUnicode\\PureLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibUnicodeThreadSafe\\PureLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibThreadSafe\\PureLibraries\\UserLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibUnicode\\PureLibraries\\UserLibraries\\Foo\n"
            "- " + pb + "SubSystems\\UserLibUnicodeThreadSafe\\PureLibraries\\UserLibraries\\Foo\n"
            "- " + pb + "Residents\\FooBar.res\n"
            "- " + pb + "Examples\\Foo\\demo.pb\n"
            "- " + pb + "Examples\\Foo\\More\\deep.pb\n"
            "- " + pb + "Examples\\Foo\\\n"
            // NTFS order: names compare upper-cased, so "B" comes before "_".
            "- " + pb + "Help\\FooBar.chm\n"
            "- " + pb + "Help\\Foo_old.txt\n"
            "Continue ?\n");
  // The examples folder keeps its sub-folder, so its removal fails.
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"Could not delete directory\n" + pb + "Examples\\Foo\\"}));
  EXPECT_EQ(ui.shown.back().title, "WARNING");
  EXPECT_TRUE(fs::exists(home() / "Examples" / "Foo" / "More"));
  EXPECT_FALSE(fs::exists(home() / "Examples" / "Foo" / "More" / "deep.pb"));
  EXPECT_FALSE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "Foo"));
  EXPECT_FALSE(fs::exists(home() / "Help" / "FooBar.chm"));
  // The outcome itself is not checked here. One refresh shows that it was Deleted or
  // PartlyDeleted, despite the folder that stayed.
  EXPECT_EQ(refreshes, (std::vector<int>{0}));
  EXPECT_EQ(changed, true);
  ASSERT_EQ(catalogue.entries.size(), 1u);
  EXPECT_EQ(FileNamePart(catalogue.entries[0].path), "Other");
}

// An uninstall tells how far it is: nothing deleted while the deletion is
// prepared, then each file deleted. A stop from the user while it is
// prepared deletes nothing; once files go, the deletion is completed.
TEST_F(Maintenance, AnUninstallReportsItsDeletionsAndStopsOnlyWhileNothingIsGone) {
  fixtures::WriteMainLibrary(home(), "Foo", library);
  for (int i = 0; i < 5; ++i) fixtures::WriteExampleFile(home(), "Foo", "demo" + std::to_string(i) + ".pb", "x");
  const size_t paths = 7;  // the library, five examples, their folder
  const auto before = test::Snapshot(home());
  struct Row {
    const char* when;
    // Decides after each deletion report whether to ask for a stop. `report` counts the reports
    // from 1, and `done` is the number of paths already deleted.
    std::function<bool(size_t report, size_t done)> stop;
    UninstallOutcome outcome;
  };
  // The order of the rows matters: the first stop leaves every file in place, so the second row
  // can uninstall the same library without writing it again.
  const std::vector<Row> rows = {
      {"while it is prepared", [](size_t report, size_t) { return report == 3; }, UninstallOutcome::Interrupted},
      {"after the second file", [](size_t, size_t done) { return done == 2; }, UninstallOutcome::Deleted},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    std::vector<size_t> reports;
    // Files found while they are looked for, before the question and again
    // under the lock: no total yet.
    std::vector<size_t> found;
    ui.steps.clear();
    // Set again in each pass because it captures that pass's row and vectors by reference. The
    // name of the step tells the two kinds of report apart: searching has no total and goes to
    // `found`, deleting has one and goes to `reports`.
    ui.onProgress = [&](size_t done, size_t total, uint64_t, uint64_t) {
      if (ui.step == "Looking for the files of Foo ...") {
        EXPECT_EQ(total, 0u);
        found.push_back(done);
        return;
      }
      EXPECT_EQ(ui.step, "Deleting the files of Foo ...");
      EXPECT_EQ(total, paths);
      reports.push_back(done);
      if (row.stop(reports.size(), done)) RequestStop();
    };
    ui.yesNoAnswers = {true};
    EXPECT_EQ(uninstall("Foo"), row.outcome);
    EXPECT_TRUE(ui.messageTexts().empty());
    EXPECT_EQ(ui.steps, (std::vector<std::string>{"Looking for the files of Foo ...", "Looking for the files of Foo ...",
                                                  "Deleting the files of Foo ..."}));
    // The library and its five examples, each time; the folder is no file.
    const std::vector<size_t> once = {1, 2, 3, 4, 5, 6};
    std::vector<size_t> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(found, twice);
    if (row.outcome == UninstallOutcome::Interrupted) {
      // Three zeros: the stop was asked for in the third report, while nothing had been deleted,
      // and no fourth report followed. The snapshot then shows that preparing left no traces
      // either.
      EXPECT_EQ(reports, std::vector<size_t>(3, 0));
      EXPECT_EQ(test::Snapshot(home()), before);
    } else {
      // Preparing gives one report with 0 done for each of the seven paths, then deleting counts 1
      // to 7, which makes 14 reports. The stop asked for at 2 does not shorten the list.
      std::vector<size_t> expected(paths, 0);
      for (size_t done = 1; done <= paths; ++done) expected.push_back(done);
      EXPECT_EQ(reports, expected);
      EXPECT_FALSE(fs::exists(home() / "Examples" / "Foo"));
      EXPECT_FALSE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "Foo"));
    }
  }
}

TEST_F(Maintenance, ExamplesSecondGuessAndEmptyFolders) {
  fixtures::WriteMainLibrary(home(), "MyLib2", library);
  fixtures::WriteExampleFile(home(), "MyLib", "a.pb", "x");
  fs::create_directories(home() / "Examples" / "Empty");
  // There is no Examples\MyLib2, so the name is shortened to MyLib and that folder is taken, its
  // files before the folder itself. An examples folder with nothing in it is not listed at all, as
  // the second library shows.
  EXPECT_EQ(CollectLibraryFiles(files, installation, "MyLib2").value(), (std::vector<std::string>{"C:\\PB\\PureLibraries\\UserLibraries\\MyLib2",
                                                         "C:\\PB\\Examples\\MyLib\\a.pb", "C:\\PB\\Examples\\MyLib\\"}));
  fixtures::WriteMainLibrary(home(), "Empty", library);
  EXPECT_EQ(CollectLibraryFiles(files, installation, "Empty").value(), (std::vector<std::string>{"C:\\PB\\PureLibraries\\UserLibraries\\Empty"}));
}

TEST_F(Maintenance, ReadOnlyFilesStayWithAWarningAndAFailingDiskDeletesNothing) {
  const auto main = fixtures::WriteMainLibrary(home(), "Foo", library);
  fixtures::WriteHelpFile(home(), "Foo.chm", "h");
  // On Linux a file's own mode does not prevent its removal, as the folder's mode decides that.
  // The expected refusal therefore depends on the uninstall respecting the missing write
  // permission, as Windows does with read-only files.
  fs::permissions(main, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  ui.yesNoAnswers = {true};
  EXPECT_EQ(uninstall("Foo"), UninstallOutcome::PartlyDeleted);
  EXPECT_EQ(ui.messageTexts(),
            (std::vector<std::string>{"Could not delete file\nC:\\PB\\PureLibraries\\UserLibraries\\Foo"}));
  EXPECT_FALSE(fs::exists(home() / "Help" / "Foo.chm"));
  ASSERT_EQ(catalogue.entries.size(), 1u);  // still listed after the refresh
  EXPECT_EQ(changed, true);

  // A disk that fails midway: what was taken away comes back.
  fs::permissions(main, fs::perms::owner_all);
  // The first uninstall deleted this file, so it is written again for the second one.
  fixtures::WriteHelpFile(home(), "Foo.chm", "h");
  // Files are taken away by renaming before they are deleted for good. The main copy comes first
  // in the list, so when the rename of the help file fails, the main copy has to be put back, and
  // the change folder must be gone as well.
  files.failOn(FileOp::Rename, "C:\\PB\\Help\\Foo.chm");
  ui.shown.clear();
  ui.yesNoAnswers = {true};
  EXPECT_EQ(uninstall("Foo"), UninstallOutcome::Failed);
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"Could not delete file\nC:\\PB\\Help\\Foo.chm",
                                                         "Nothing was deleted."}));
  EXPECT_EQ(read(main), library);
  EXPECT_EQ(read(home() / "Help" / "Foo.chm"), "h");
  EXPECT_FALSE(fs::exists(home() / "~kestrel-change"));
  files.clear();

  ui.shown.clear();
  uninstall("Gone");  // nothing anywhere: silent
  EXPECT_TRUE(ui.shown.empty());
}

// Tries both kinds of link. A linked help file is listed and its link removed, while a linked
// examples folder is neither entered nor offered in the question. The files behind both links must
// keep their contents.
TEST_F(Maintenance, LinksAreDeletedAsLinksAndNeverFollowedOut) {
  const fs::path outside = dir.path() / "outside";
  fixtures::WriteHostFile(outside / "Foo.chm", "target");
  fixtures::WriteHostFile(outside / "project" / "main.pb", "mine");
  fixtures::WriteMainLibrary(home(), "Foo", library);
  fs::create_directories(home() / "Help");
  fs::create_symlink(outside / "Foo.chm", home() / "Help" / "Foo.chm");
  fs::create_directories(home() / "Examples");
  fs::create_directory_symlink(outside / "project", home() / "Examples" / "Foo");
  ui.yesNoAnswers = {true};

  uninstall("Foo");
  EXPECT_EQ(ui.shown[0].text,
            "The following file(s) will be erased :\n"
            "- C:\\PB\\PureLibraries\\UserLibraries\\Foo\n"
            "- C:\\PB\\Help\\Foo.chm\n"
            "Continue ?\n");
  // is_symlink looks at the link itself. A plain exists would follow it and could not tell a
  // removed link from one whose target is gone.
  EXPECT_FALSE(fs::is_symlink(home() / "Help" / "Foo.chm"));
  EXPECT_EQ(read(outside / "Foo.chm"), "target");
  EXPECT_EQ(read(outside / "project" / "main.pb"), "mine");
}

TEST_F(Maintenance, ALibrarysOwnExamplesFolderStopsTheShortenedGuess) {
  // Its own folder is a link (not walked) or holds only a linked folder:
  // either way it exists, so the examples of "MyLib" and "Zed" are not its.
  const fs::path outside = dir.path() / "outside";
  fixtures::WriteHostFile(outside / "linked" / "x.pb", "x");
  fixtures::WriteMainLibrary(home(), "MyLib2", library);
  fixtures::WriteMainLibrary(home(), "Zed3", library);
  fixtures::WriteExampleFile(home(), "MyLib", "demo.pb", "mine");
  fixtures::WriteExampleFile(home(), "Zed", "demo.pb", "zed's");
  fs::create_directory_symlink(outside / "linked", home() / "Examples" / "MyLib2");
  fs::create_directories(home() / "Examples" / "Zed3");
  fs::create_directory_symlink(outside / "linked", home() / "Examples" / "Zed3" / "sub");

  // Only the main copy may be found. If the search fell back to the shortened name here, the
  // uninstall below would delete demo.pb of MyLib.
  for (const char* name : {"MyLib2", "Zed3"}) {
    EXPECT_EQ(CollectLibraryFiles(files, installation, name).value(), (std::vector<std::string>{"C:\\PB\\PureLibraries\\UserLibraries\\" + std::string(name)}))
        << name;
  }
  ui.yesNoAnswers = {true};
  uninstall("MyLib2");
  EXPECT_EQ(read(home() / "Examples" / "MyLib" / "demo.pb"), "mine");
  EXPECT_EQ(read(outside / "linked" / "x.pb"), "x");
}

TEST_F(Maintenance, ALinkSwappedInAfterTheConfirmationIsNotFollowed) {
  const fs::path outside = dir.path() / "outside";
  fixtures::WriteHostFile(outside / "demo.pb", "someone else's");
  fixtures::WriteHostFile(outside / "Deep" / "more.pb", "someone else's too");
  fixtures::WriteMainLibrary(home(), "DemoLib", library);
  fixtures::WriteExampleFile(home(), "DemoLib", "demo.pb", "x");
  fixtures::WriteExampleFile(home(), "DemoLib/Deep", "more.pb", "y");
  // While the question waits, the examples folder becomes a link to elsewhere.
  ui.whileAsking = [&] {
    fs::remove_all(home() / "Examples" / "DemoLib");
    fs::create_directory_symlink(outside, home() / "Examples" / "DemoLib");
  };
  // Two answers are needed because the question is put again once the files turn out to have
  // changed. If the callback runs for that question too, remove_all takes away only the link, not
  // what it points to, and the link is made anew.
  ui.yesNoAnswers = {true, true};
  uninstall("DemoLib");
  EXPECT_EQ(read(outside / "demo.pb"), "someone else's");
  EXPECT_EQ(read(outside / "Deep" / "more.pb"), "someone else's too");
  // The link was not in the second question, so it stays, while the library that was confirmed
  // there is deleted.
  EXPECT_TRUE(fs::is_symlink(home() / "Examples" / "DemoLib"));
  EXPECT_FALSE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "DemoLib"));
  // What is there is no longer what was confirmed: the user is told and
  // asked again, about what is there now.
  EXPECT_EQ(ui.messageTexts(),
            std::vector<std::string>{"The files of DemoLib changed while this program waited; please confirm again."});
  // The three are the first question, the notice that the files changed, and the second question,
  // which now names only the library.
  ASSERT_EQ(ui.shown.size(), 3u);
  EXPECT_EQ(ui.shown[2].text, UninstallConfirmation({"C:\\PB\\PureLibraries\\UserLibraries\\DemoLib"}));
}

TEST_F(Maintenance, LinkedFilesAreNotSwitched) {
  // Switching a linked file would rewrite a file outside the installation.
  const fs::path outside = dir.path() / "outside";
  const auto lib = fixtures::WriteHostFile(outside / "lib", library);
  const auto res = fixtures::WriteHostFile(outside / "res", fixtures::BuildResident());
  fs::create_directories(home() / "PureLibraries" / "UserLibraries");
  fs::create_directories(home() / "Residents");
  fs::create_symlink(lib, home() / "PureLibraries" / "UserLibraries" / "Foo");
  fs::create_symlink(res, home() / "Residents" / "Foo.res");
  const auto copy = fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", library);

  // Main copy and resident are links, so they are reported and their targets keep their bytes. The
  // Unicode copy is a real file and is switched, which is enough for a result of 1.
  EXPECT_EQ(setEnabled("Foo", 0), 1);
  EXPECT_EQ(read(lib), library);
  EXPECT_EQ(read(res), fixtures::BuildResident());
  EXPECT_EQ(read(copy).substr(0, 4), "KCAB");
  EXPECT_EQ(ui.messageTexts(), (std::vector<std::string>{"Could not open library 'C:\\PB\\PureLibraries\\UserLibraries\\Foo'!",
                                                         "Could not open resident 'C:\\PB\\Residents\\Foo.res'!"}));
  ASSERT_EQ(ui.shown.size(), 2u);
  EXPECT_EQ(ui.shown[0].reason, "C:\\PB\\PureLibraries\\UserLibraries\\Foo is a symbolic link");
}

TEST_F(Maintenance, NamesMatchOnlyAsWindowsMatchesThem) {
  // The Kelvin sign upper-cases to itself, not to "K"; names that are not
  // UTF-8 are no Windows names; and beside an exact name, a case variant
  // (which only Linux allows) is another file.
  fixtures::WriteMainLibrary(home(), "Key", library);
  // The literal is split because a hex escape takes in every hex digit that follows: without the
  // break, the 'e' of "ey" would become part of \xAA.
  fixtures::WriteMainLibrary(home(), "\xE2\x84\xAA" "ey", library);
  fixtures::WriteHelpFile(home(), "\xE2\x84\xAA" "ey.chm", "kelvin");
  // A lone \xE9 or \xE8 is not valid UTF-8. The third name holds U+FFFD, the replacement
  // character, and is valid. A lossy conversion would turn the first two into the third and mix up
  // three different files.
  fixtures::WriteMainLibrary(home(), "Caf\xE9", library);
  fixtures::WriteMainLibrary(home(), "Caf\xE8", library);
  fixtures::WriteMainLibrary(home(), "Caf\xEF\xBF\xBD", library);
  fixtures::WriteMainLibrary(home(), "Twin", library);
  fixtures::WriteMainLibrary(home(), "TWIN", library);

  catalogue = ReadCatalogue(files, ui, installation);
  std::vector<std::string> names;
  for (const LibraryEntry& entry : catalogue.entries) names.push_back(FileNamePart(entry.path));
  // The two names that are not UTF-8 are missing, and both spellings of Twin are listed as
  // separate entries.
  EXPECT_EQ(names, (std::vector<std::string>{"Caf\xEF\xBF\xBD", "Key", "TWIN", "Twin", "\xE2\x84\xAA" "ey"}));

  // Each name finds just its own file: Key does not pull in the help file written with the Kelvin
  // sign, and Twin does not pull in TWIN.
  for (const char* name : {"Key", "Caf\xEF\xBF\xBD", "Twin"}) {
    EXPECT_EQ(CollectLibraryFiles(files, installation, name).value(), (std::vector<std::string>{"C:\\PB\\PureLibraries\\UserLibraries\\" + std::string(name)}))
        << name;
  }
  EXPECT_FALSE(NamesEqualNoCase("Key", "\xE2\x84\xAA" "ey"));
  EXPECT_FALSE(NamesEqualNoCase("Caf\xE9", "Caf\xE8"));
  // Case is compared character by character, so the sharp s is not expanded to SS. The next line
  // shows that accented letters do match their capitals.
  EXPECT_FALSE(NamesEqualNoCase("stra\xC3\x9F" "e", "STRASSE"));
  EXPECT_TRUE(NamesEqualNoCase("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"));
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

// A library in a sub-folder of the main folder is listed like the others;
// switching and uninstalling it takes that copy as its main one.
TEST_F(Maintenance, ALibraryInASubFolderIsSwitchedAndUninstalledAsListed) {
  const auto copy = fixtures::WriteHostFile(home() / "PureLibraries" / "UserLibraries" / "Network" / "HttpGet", library);
  fixtures::WriteResidentFile(home(), "HttpGet.res", fixtures::BuildResident());
  catalogue = ReadCatalogue(files, ui, installation);
  ASSERT_EQ(catalogue.entries.size(), 1u);
  // The sub-folder is known only from the catalogue, so the copies are worked out from it and
  // handed to both calls below. Switching rewrites the file in place, so the same paths still hold
  // for the uninstall.
  const auto copies = SubfolderCopies(catalogue, installation, "HttpGet");
  EXPECT_EQ(copies, std::vector<std::string>{"C:\\PB\\PureLibraries\\UserLibraries\\Network\\HttpGet"});

  EXPECT_EQ(SwitchLibrary(files, installation, ui, "HttpGet", LibraryStatus::Disabled, {}, copies),
            SwitchOutcome::Switched);
  EXPECT_EQ(read(copy).substr(0, 4), "KCAB");
  EXPECT_EQ(read(home() / "Residents" / "HttpGet.res").substr(0, 4), "KCAB");
  EXPECT_TRUE(ui.shown.empty());

  ui.yesNoAnswers = {true};
  EXPECT_EQ(UninstallLibrary(files, installation, ui, "HttpGet", {}, copies), UninstallOutcome::Deleted);
  ASSERT_EQ(ui.shown.size(), 1u);
  // The copy in the sub-folder takes the first place, where the main copy is otherwise listed, and
  // the resident follows as usual.
  EXPECT_EQ(ui.shown[0].text, UninstallConfirmation({"C:\\PB\\PureLibraries\\UserLibraries\\Network\\HttpGet",
                                                     "C:\\PB\\Residents\\HttpGet.res"}));
  EXPECT_FALSE(fs::exists(copy));
}

// Asked for the state it is in, a library says so once, instead of a bad
// header for every file; a library in both states keeps the messages.
TEST_F(Maintenance, ALibraryAlreadyInTheWishedStateSaysSo) {
  std::string disabled = library;
  disabled.replace(0, 4, "KCAB");
  fixtures::WriteMainLibrary(home(), "Foo", disabled);
  fixtures::WriteSubsystemCopy(home(), Subsystem::Unicode, "Foo", disabled);
  fixtures::WriteResidentFile(home(), "Foo.res", fixtures::BuildResident("KCAB"));
  const auto before = test::Snapshot(home());
  // All three files already carry the disabled tag, so one information message replaces the
  // bad-header messages that a partly switched library would give.
  EXPECT_EQ(SwitchLibrary(files, installation, ui, "Foo", LibraryStatus::Disabled), SwitchOutcome::AlreadyInState);
  EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{"Foo is already disabled."});
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Information);
  // The files must be unchanged, and no change folder may be left for a request that had nothing
  // to do.
  EXPECT_EQ(test::Snapshot(home()), before);
  EXPECT_FALSE(fs::exists(home() / "~kestrel-change"));
}

}  // namespace
}  // namespace kestrel
