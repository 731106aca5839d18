// Uninstall and disable go by the record where it knows whose a file is:
// FooBar.res of another library stays when Foo goes, a file the record
// gives Foo goes with it whatever its name, and what the record has not
// seen goes by the name patterns as before.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "maintenance/uninstall.h"
#include "platform/files/host_files.h"
#include "record/record.h"
#include "record/recording.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using Entries = std::vector<fixtures::ZipEntrySpec>;

// An installation with records kept at a fixed time.
struct Scratch {
  // The time source is handed over as a callback that captures nothing, so the record code holds
  // no pointer into this scratch. The destructor passes an empty one, so a later test does not
  // inherit the fixed clock.
  Scratch() {
    KeepRecords([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
    fs::create_directories(home() / "PureLibraries" / "UserLibraries");
  }
  ~Scratch() { KeepRecords({}); }

  fs::path home() const { return dir.path() / "PB"; }
  // Runs the real analysis and extraction, so the files and their record come from the same path a
  // user's install takes. Each call writes archive.zip anew. A failed ASSERT returns from this
  // helper alone, and the test then goes on with an incomplete installation.
  void installs(const Entries& entries) {
    const fs::path archive = fixtures::WriteHostFile(dir.path() / "archive.zip", fixtures::BuildZip(entries));
    auto plan = AnalyseArchive(host, archive.string());
    ASSERT_TRUE(plan) << plan.error().reason;
    ASSERT_EQ(ExtractInstallPlan(host, installation, ui, *plan, archive.string()).outcome,
              Extraction::Outcome::Installed);
  }
  // The files an uninstall of name asks about, below the installation
  // folder; nothing is deleted.
  std::vector<std::string> asked(const std::string& name) {
    // Without this, ui.shown.back() below could be the question of an earlier uninstall in the
    // same test.
    ui.shown.clear();
    // Declined is what keeps the files in place, so a caller must leave no yes waiting in
    // ui.yesNoAnswers.
    EXPECT_EQ(UninstallLibrary(host, installation, ui, name), UninstallOutcome::Declined);
    std::vector<std::string> paths;
    if (ui.shown.empty()) return paths;
    std::istringstream lines(ui.shown.back().text);
    // The list is read out of the question's own text: "- <home>/Help/Foo.chm" becomes
    // "Help/Foo.chm". A listed path that is not below home stays whole, so it shows up as a
    // mismatch in the comparison instead of being dropped.
    const std::string prefix = "- " + home().string() + "/";
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("- ", 0) == 0) paths.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : line);
    return paths;
  }
  // The residents whose state tag reads disabled.
  std::vector<std::string> disabledResidents() const {
    // Names are relative to Residents, hence "Foo.res" and not "Residents/Foo.res", and come in
    // the order of the snapshot, not in that of the uninstall question.
    std::vector<std::string> names;
    for (const auto& [path, bytes] : test::Snapshot(home() / "Residents"))
      if (bytes.rfind("KCAB", 0) == 0) names.push_back(path);
    return names;
  }

  // Must stay the first member: host and installation are initialised from its path, and members
  // are initialised in the order they are declared.
  test::TempDir dir;
  HostFileSystem host{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  const Installation installation{home().string() + "/"};
  const std::string library = fixtures::BuildLibrary({});
  const std::string resident = fixtures::BuildResident();
};

// How the installation came to be: archives installed (recorded) and files
// written by hand (not recorded), in order.
struct Case {
  const char* name;
  std::function<void(Scratch&)> make;
  // Compared as a vector, so the order in which the question lists the files counts too.
  std::vector<std::string> uninstallFoo;
  std::vector<std::string> disabledWithFoo;
};

std::vector<Case> Cases() {
  return {
      {"FooBar's resident and help file, each of its own archive",
       [](Scratch& t) {
         // FooBar comes first, so its files are already there when Foo is installed. Each archive
         // holds one library, which leaves no doubt about the owner: FooBar.res and FooBar.chm
         // stay out of Foo's lists although the name patterns alone would take them, as the next
         // case shows.
         t.installs({{.name = "FooBar", .data = t.library},
                     {.name = "Residents/FooBar.res", .data = t.resident},
                     {.name = "Help/FooBar.chm", .data = "foobar help"}});
         t.installs({{.name = "Foo", .data = t.library},
                     {.name = "Residents/Foo.res", .data = t.resident},
                     {.name = "Help/Foo.chm", .data = "foo help"}});
       },
       {"PureLibraries/UserLibraries/Foo", "Residents/Foo.res", "Help/Foo.chm"},
       {"Foo.res"}},
      {"the same files written by hand: nothing recorded, the patterns decide",
       [](Scratch& t) {
         // The same six files as above, but written past the installer, so no change is recorded
         // for them. Foo's patterns then also match names that merely begin with Foo.
         fixtures::WriteMainLibrary(t.home(), "FooBar", t.library);
         fixtures::WriteResidentFile(t.home(), "FooBar.res", t.resident);
         fixtures::WriteHelpFile(t.home(), "FooBar.chm", "foobar help");
         fixtures::WriteMainLibrary(t.home(), "Foo", t.library);
         fixtures::WriteResidentFile(t.home(), "Foo.res", t.resident);
         fixtures::WriteHelpFile(t.home(), "Foo.chm", "foo help");
       },
       {"PureLibraries/UserLibraries/Foo", "Residents/Foo.res", "Residents/FooBar.res", "Help/Foo.chm",
        "Help/FooBar.chm"},
       {"Foo.res", "FooBar.res"}},
      {"Foo's files taken over by a later install of FooBar",
       [](Scratch& t) {
         // Both archives place Residents/FooBar.res and Help/FooBar.chm. The first install records
         // them for Foo, the second replaces them with other bytes and records them for FooBar.
         // The latest owner counts, so Foo keeps just its main library and has no resident to
         // disable.
         t.installs({{.name = "Foo", .data = t.library},
                     {.name = "Residents/FooBar.res", .data = t.resident},
                     {.name = "Help/FooBar.chm", .data = "foo's"}});
         t.installs({{.name = "FooBar", .data = t.library},
                     {.name = "Residents/FooBar.res", .data = t.resident + "2"},
                     {.name = "Help/FooBar.chm", .data = "foobar's"}});
       },
       {"PureLibraries/UserLibraries/Foo"},
       {}},
      {"half recorded: files by hand beside an install, and recorded files the patterns miss",
       [](Scratch& t) {
         // Each source adds what the other cannot know: the patterns find Foo.res and old.pb, the
         // record finds Consts.res and Guide.chm, whose names say nothing of Foo. The example
         // folder is listed after the files in it.
         fixtures::WriteResidentFile(t.home(), "Foo.res", t.resident);
         fixtures::WriteExampleFile(t.home(), "Foo", "old.pb", "; by hand");
         t.installs({{.name = "Foo", .data = t.library},
                     {.name = "Residents/Consts.res", .data = t.resident},
                     {.name = "Examples/Foo/demo.pb", .data = "; demo"},
                     {.name = "Help/Guide.chm", .data = "guide"}});
       },
       {"PureLibraries/UserLibraries/Foo", "Residents/Foo.res", "Residents/Consts.res", "Examples/Foo/demo.pb",
        "Examples/Foo/old.pb", "Examples/Foo/", "Help/Guide.chm"},
       {"Consts.res", "Foo.res"}},
      {"one archive of Foo and FooBar: its files shared, the names decide",
       [](Scratch& t) {
         // The record ties every file to one install that brought both libraries, so it cannot
         // tell their owners apart. FooBar.res then goes with the longer name that fits it, and
         // Common.chm, which fits neither name, is left out of Foo's list.
         t.installs({{.name = "Foo", .data = t.library},
                     {.name = "FooBar", .data = t.library},
                     {.name = "Residents/Foo.res", .data = t.resident},
                     {.name = "Residents/FooBar.res", .data = t.resident},
                     {.name = "Help/Common.chm", .data = "both"}});
       },
       {"PureLibraries/UserLibraries/Foo", "Residents/Foo.res"},
       {"Foo.res"}},
  };
}

TEST(RecordOwners, UninstallAndDisableOfFooTakeWhatIsFoos) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    {
      // Uninstalling and disabling each get an installation of their own, so neither sees messages
      // or changed state from the other.
      Scratch t;
      c.make(t);
      EXPECT_EQ(t.asked("Foo"), c.uninstallFoo);
    }
    {
      Scratch t;
      c.make(t);
      EXPECT_EQ(SwitchLibrary(t.host, t.installation, t.ui, "Foo", LibraryStatus::Disabled), SwitchOutcome::Switched);
      EXPECT_EQ(t.disabledResidents(), c.disabledWithFoo);
      EXPECT_EQ(t.ui.messageTexts(), std::vector<std::string>());
    }
  }
}

TEST(RecordOwners, WhatOneUninstallLeftSharedGoesWithTheLast) {
  Scratch t;
  t.installs({{.name = "Foo", .data = t.library},
              {.name = "FooBar", .data = t.library},
              {.name = "Residents/FooBar.res", .data = t.resident},
              {.name = "Help/Common.chm", .data = "both"}});
  // One yes for the one question of Foo's uninstall. It has to be used up there, because asked()
  // further down expects to be declined.
  t.ui.yesNoAnswers = {true};
  ASSERT_EQ(UninstallLibrary(t.host, t.installation, t.ui, "Foo"), UninstallOutcome::Deleted);
  const auto left = test::Snapshot(t.home());
  EXPECT_EQ(left.count("PureLibraries/UserLibraries/Foo"), 0u);
  EXPECT_EQ(left.count("Residents/FooBar.res"), 1u);
  EXPECT_EQ(left.count("Help/Common.chm"), 1u);
  // Foo is gone: nothing keeps the shared help file from FooBar now.
  EXPECT_EQ(t.asked("FooBar"), (std::vector<std::string>{"PureLibraries/UserLibraries/FooBar",
                                                         "Residents/FooBar.res", "Help/Common.chm"}));
}

// An unreadable record must stop both operations outright; falling back to the name patterns could
// take files that belong to another library.
TEST(RecordOwners, AnUntrustedRecordStopsTheUninstallBeforeItAsks) {
  Scratch t;
  t.installs({{.name = "Foo", .data = t.library}, {.name = "Help/Foo.chm", .data = "foo help"}});
  // Overwrites the database that the install above has just made, so the library is really there
  // and the record alone is at fault.
  fixtures::WriteHostFile(t.home() / kRecordFolder / kRecordName, std::string(4096, 'x'));
  const auto before = test::Snapshot(t.home());
  t.ui.yesNoAnswers = {true};
  EXPECT_EQ(UninstallLibrary(t.host, t.installation, t.ui, "Foo"), UninstallOutcome::Failed);
  EXPECT_EQ(t.ui.messageTexts(), std::vector<std::string>{"Nothing was deleted."});
  // The prepared yes is still in the queue, which shows that the question was not put at all.
  EXPECT_EQ(t.ui.yesNoAnswers.size(), 1u);
  EXPECT_EQ(SwitchLibrary(t.host, t.installation, t.ui, "Foo", LibraryStatus::Disabled), SwitchOutcome::Failed);
  // Covers the damaged record as well: neither failed call may repair, replace or remove it.
  EXPECT_EQ(test::Snapshot(t.home()), before);
}

}  // namespace
}  // namespace kestrel
