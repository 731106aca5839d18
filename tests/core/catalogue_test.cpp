/*
 * Lays small libraries in a scratch home, reads them with ReadCatalogue and compares the rows,
 * subsystem tags, messages and info lines with what was laid. The fixture reads through a
 * fault-injecting file system wrapped around the host's, and a scripted interaction collects what
 * is shown and supplies answers. A test lays its files first and then calls read(), which replaces
 * the shared catalogue that the later checks look at. Info lines and uninstalls go back to the
 * files themselves, so they can differ from a catalogue read earlier.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "catalogue/library_file.h"
#include "maintenance/uninstall.h"
#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::BuildLibrary;
using fixtures::LibrarySpec;
using fixtures::Subsystem;

class CatalogueTest : public ::testing::Test {
 protected:
  // Keeps the order of the catalogue, so comparing with a list checks the order of the rows as
  // well as their presence.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : catalogue.entries) out.push_back(FileNamePart(e.path));
    return out;
  }
  // Goes through the fault-injecting wrapper, which does not read in parallel; a test that needs
  // the threaded path has to pass host itself.
  void read() { catalogue = ReadCatalogue(files, ui, installation); }

  // Members are built in this order, and it matters: host and installation take their paths from
  // dir, and files wraps host.
  test::TempDir dir;
  HostFileSystem host{(dir.path() / "prefix").string()};
  FaultInjectingFileSystem files{host};
  test::ScriptedInteraction ui;
  Installation installation{dir.home()};
  Catalogue catalogue;
};

TEST_F(CatalogueTest, WalkTakesUndottedNamesAndEndsOnLinkCycles) {
  const std::string lib = BuildLibrary({});
  fixtures::WriteMainLibrary(dir.path(), "Alpha", lib);
  fixtures::WriteMainLibrary(dir.path(), "Beta", lib, "Sub");
  fixtures::WriteMainLibrary(dir.path(), "Gamma", lib, "Sub.d");  // dotted folder: not entered
  fixtures::WriteMainLibrary(dir.path(), "Delta.txt", lib);        // dotted file: not read
  const fs::path main = dir.path() / "PureLibraries" / "UserLibraries";
  // Following this link would meet Alpha and Sub again at every level, so a walk that entered it
  // would list them repeatedly.
  fs::create_directory_symlink(main, main / "Sub" / "Loop");        // back up the tree
  fixtures::WriteHostFile(dir.path() / "Elsewhere" / "Outside", lib);
  fs::create_directory_symlink(dir.path() / "Elsewhere", main / "Out");  // out of the tree

  read();
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
  // The path in an entry has a backslash between folders, though the test lays the files with the
  // host's own separators.
  EXPECT_EQ(catalogue.entries[1].path, installation.userLibraries() + "Sub\\Beta");
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(CatalogueTest, EntriesCarryReaderFieldsAndSubsystemTags) {
  LibrarySpec spec;
  // This tag at the head of the library is what makes its row Disabled; the builder's "ERUP" gives
  // Enabled.
  spec.state = "KCAB";
  spec.dlls = {"user32.dll"};
  spec.helpFile = "Foo.chm";
  spec.libs = {"Gadget", "Object"};
  fixtures::FunctionSpec first, variant;
  first.name = "Foo";
  first.prototype = "(a.l) - does foo";
  variant.name = "Foo2";
  spec.functions = {first, variant};
  const std::string foo = BuildLibrary(spec);
  fixtures::WriteMainLibrary(dir.path(), "Foo", foo);
  fixtures::WriteMainLibrary(dir.path(), "Bar", BuildLibrary({}));
  // Foo gets two thread-safe copies in different places and one thread-safe Unicode copy. Each
  // copy found adds a tag of its own, which is why [TS] is expected twice below.
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::ThreadSafe, "Foo", foo);
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::ThreadSafe, "Foo", foo, true);
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::UnicodeThreadSafe, "Foo", foo);
  // The copy named Bar holds Foo's bytes and still counts for Bar: a copy belongs to a library by
  // its name, not by its content.
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::Unicode, "Bar", foo, true);
  fs::create_directories(dir.path() / "SubSystems" / "UserLibUnicode" / "PureLibraries" / "Foo");  // a folder is no copy

  read();
  ASSERT_EQ(names(), (std::vector<std::string>{"Bar", "Foo"}));
  const LibraryEntry& e = catalogue.entries[1];
  EXPECT_EQ(e.status, LibraryStatus::Disabled);
  EXPECT_EQ(e.usedDlls, "user32.dll");
  EXPECT_EQ(e.usedLibs, "Gadget, Object");
  EXPECT_EQ(e.helpFile, "Foo.chm");
  EXPECT_EQ(e.pbVersion, "Version 4");
  EXPECT_EQ(SubsystemTags(e.subsystems), "[TS] [TS] [TS+UC]");
  EXPECT_EQ(SubsystemTags(catalogue.entries[0].subsystems), "[UC]");
}

TEST_F(CatalogueTest, ARowIsReadAsFarAsItsListsGoWhateverFollows) {
  // Names long enough to run past the first read, and function tables that
  // do not matter to the row: a huge one, and garbage.
  LibrarySpec longLists;
  // Each name is 120 letters and ".dll", 124 characters, so the 40 of them come to 4960 before any
  // separator.
  for (int i = 0; i < 40; ++i) longLists.dlls.push_back(std::string(120, static_cast<char>('a' + i % 26)) + ".dll");
  longLists.libs = {"Gadget", "Object"};
  LibrarySpec manyFunctions;
  manyFunctions.libs = {"Gadget"};
  for (int i = 0; i < 5000; ++i) {
    fixtures::FunctionSpec f;
    f.name = "Fn" + std::to_string(i);
    f.prototype = "(a, b) - does " + std::to_string(i);
    manyFunctions.functions.push_back(f);
  }
  std::string garbage = BuildLibrary(LibrarySpec{});
  // The 100000 bytes come after a complete library, so the row must be the one the library gives
  // without them.
  garbage += std::string(100000, '\xFF');
  fixtures::WriteMainLibrary(dir.path(), "Long", BuildLibrary(longLists));
  fixtures::WriteMainLibrary(dir.path(), "Many", BuildLibrary(manyFunctions));
  fixtures::WriteMainLibrary(dir.path(), "Odd", garbage);
  // Cut off inside the LIB list: what was read stands.
  const std::string whole = BuildLibrary(longLists);
  fixtures::WriteMainLibrary(dir.path(), "Short", whole.substr(0, whole.size() - 12));
  read();
  ASSERT_EQ(names(), (std::vector<std::string>{"Long", "Many", "Odd", "Short"}));
  // ReadLibraryFile serves as the measure here: the shorter read made for the list must agree with
  // it on each of these fields, also for the file that was cut off.
  for (size_t i = 0; i < 4; ++i) {
    // What reading the whole file gives, down to the last field.
    const auto full = ReadLibraryFile(files, ui, catalogue.entries[i].path);
    ASSERT_TRUE(full) << i;
    EXPECT_EQ(catalogue.entries[i].usedDlls, full->usedDlls) << i;
    EXPECT_EQ(catalogue.entries[i].usedLibs, full->usedLibs) << i;
    EXPECT_EQ(catalogue.entries[i].pbVersion, full->pbVersion) << i;
    EXPECT_EQ(catalogue.entries[i].helpFile, full->helpFile) << i;
  }
  EXPECT_EQ(catalogue.entries[0].usedLibs, "Gadget, Object");
  // 40 names of 124 characters joined by 39 separators of two: 4960 + 78 = 5038. A list cut at the
  // end of the first read would be shorter.
  EXPECT_EQ(catalogue.entries[0].usedDlls.size(), 40u * 124 + 39 * 2);
  // Losing the last 12 bytes costs the second name, "Object", while the first one stays and the
  // row is still listed.
  EXPECT_EQ(catalogue.entries[3].usedLibs, "Gadget");
}

TEST_F(CatalogueTest, UnopenableFilesAreReportedOthersSkippedSilently) {
  fixtures::WriteMainLibrary(dir.path(), "Good", BuildLibrary({}));
  fixtures::WriteMainLibrary(dir.path(), "Locked", BuildLibrary({}));
  fixtures::WriteMainLibrary(dir.path(), "Empty", "");
  fixtures::WriteMainLibrary(dir.path(), "Notes", "just some text, not a library");
  const std::string locked = installation.userLibraries() + "Locked";
  // Only opening the file for reading fails. The walk still finds its name, so this is a file that
  // is there but cannot be read.
  files.failOn(FileOp::OpenRead, locked);

  read();
  EXPECT_EQ(names(), (std::vector<std::string>{"Good"}));
  // One message for three files that give no row: the empty file and the plain text are no
  // libraries and are skipped without a word.
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "Error");
  EXPECT_EQ(ui.shown[0].text, "Could not open file '" + locked + "'!");
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Error);
}

TEST_F(CatalogueTest, HugeAndSparseFilesArePassedOverAndCanBeUninstalled) {
  const fs::path main = dir.path() / "PureLibraries" / "UserLibraries";
  fixtures::WriteMainLibrary(dir.path(), "Good", BuildLibrary({}));
  // Sparse files: they claim their size without holding it.
  for (const auto& [name, size] : {std::pair<const char*, uintmax_t>{"Huge", uintmax_t{1} << 40},
                                   {"JustTooBig", kMaxLibraryFileSize + 1}}) {
    // Both begin as proper libraries, so nothing but their size can keep them off the list.
    // JustTooBig is one byte over the limit and pins down the edge; Huge is 2^40 bytes.
    fixtures::WriteMainLibrary(dir.path(), name, BuildLibrary({}));
    fs::resize_file(main / name, size);
  }
  read();
  EXPECT_EQ(names(), std::vector<std::string>{"Good"});
  EXPECT_TRUE(ui.shown.empty());

  // Answers the one question the uninstall asks. It is given a name and not a catalogue, so it can
  // remove a file that has no row.
  ui.yesNoAnswers = {true};
  EXPECT_EQ(UninstallLibrary(files, installation, ui, "Huge"), UninstallOutcome::Deleted);
  EXPECT_FALSE(fs::exists(main / "Huge"));
}

TEST_F(CatalogueTest, EveryFolderLayoutGivesTheSameList) {
  // The same libraries with every folder present, with the usual ones
  // missing, spelt in other case than the folder table, and with a folder
  // dated in the future: the same rows, subsystem tags and functions.
  struct Layout {
    const char* what;
    std::vector<std::string> folders;  // created empty, relative to the home
    const char* main;
    const char* ts;
    const char* uc;
    // Null where the layout has no such folder; the copies meant for it are then not written, and
    // the comparison below allows for their tags.
    const char* tsuc;
    bool futureDate = false;
  };
  const std::vector<Layout> layouts = {
      {"every folder", {"SubSystems/UserLibUnicodeThreadSafe/PureLibraries/UserLibraries",
                        "SubSystems/UserLibThreadSafe/PureLibraries/UserLibraries",
                        "SubSystems/UserLibUnicode/PureLibraries/UserLibraries"},
       "PureLibraries/UserLibraries", "SubSystems/UserLibThreadSafe/PureLibraries",
       "SubSystems/UserLibUnicode/PureLibraries", "SubSystems/UserLibUnicodeThreadSafe/PureLibraries"},
      {"usual folders missing", {}, "PureLibraries/UserLibraries", "SubSystems/UserLibThreadSafe/PureLibraries",
       "SubSystems/UserLibUnicode/PureLibraries", nullptr},
      {"other case", {}, "purelibraries/USERLIBRARIES", "subsystems/userlibthreadsafe/purelibraries",
       "subsystems/USERLIBUNICODE/purelibraries", "subsystems/UserLibUnicodeThreadsafe/Purelibraries"},
      {"future date", {}, "PureLibraries/UserLibraries", "SubSystems/UserLibThreadSafe/PureLibraries",
       "SubSystems/UserLibUnicode/PureLibraries", "SubSystems/UserLibUnicodeThreadSafe/PureLibraries", true},
  };
  // The rows the next layout is compared with. Empty means that the next layout supplies them.
  std::vector<std::string> first;
  for (const Layout& layout : layouts) {
    test::TempDir home;
    for (const std::string& folder : layout.folders) fs::create_directories(home.path() / folder);
    for (int i = 0; i < 30; ++i) {
      LibrarySpec spec;
      spec.functions.resize(2);
      spec.functions[0].name = "Fn" + std::to_string(i);
      spec.functions[1].name = "Other" + std::to_string(i);
      const std::string bytes = BuildLibrary(spec);
      const std::string name = "Lib" + std::to_string(i);
      fixtures::WriteHostFile(home.path() / layout.main / name, bytes);
      // The three divisors give a mix of tags: Lib0 gets all three copies, Lib12 the first two,
      // Lib15 the first and the last, Lib5 only the last and Lib1 none.
      if (i % 3 == 0) fixtures::WriteHostFile(home.path() / layout.ts / name, bytes);
      if (i % 4 == 0) fixtures::WriteHostFile(home.path() / layout.uc / name, bytes);
      if (i % 5 == 0 && layout.tsuc) fixtures::WriteHostFile(home.path() / layout.tsuc / name, bytes);
    }
    // Done after the files are written, since adding a file to a folder would renew the folder's
    // date. All four paths are used, so a layout with this flag must name a thread-safe Unicode
    // folder.
    if (layout.futureDate) {
      const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(24);
      for (const char* folder : {layout.main, layout.ts, layout.uc, layout.tsuc})
        fs::last_write_time(home.path() / folder, ahead);
    }
    installation = Installation(home.home());
    read();
    std::vector<std::string> rows;
    for (const LibraryEntry& e : catalogue.entries)
      rows.push_back(FileNamePart(e.path) + "|" + SubsystemTags(e.subsystems));
    // Lib12 is no multiple of 5 and so has no thread-safe Unicode copy, which keeps its info lines
    // the same in the layout that lacks that folder.
    for (const std::string& line : LibraryInfoLines(files, ui, catalogue, "Lib12")) rows.push_back(line);
    EXPECT_EQ(catalogue.entries.size(), 30u) << layout.what;
    // True for the first layout and again for "other case", because the layout before it altered
    // the rows and then emptied them. "Future date" is thus compared with "other case", and the
    // two checks here make sure that each new measure holds what it should.
    if (first.empty()) {
      first = rows;
      EXPECT_NE(std::find(rows.begin(), rows.end(), "Lib0|[TS] [UC] [TS+UC]"), rows.end());
      EXPECT_NE(std::find(rows.begin(), rows.end(), ".Fn12"), rows.end());
    } else if (layout.tsuc) {
      EXPECT_EQ(rows, first) << layout.what;
    } else {
      // Without the thread-safe Unicode folder only its tags are missing.
      for (std::string& row : first) {
        // The tag comes last in a row, so everything from it on can go, along with the space
        // before it if there is one: "Lib0|[TS] [UC] [TS+UC]" becomes "Lib0|[TS] [UC]", and
        // "Lib5|[TS+UC]" becomes "Lib5|".
        const size_t tag = row.find("[TS+UC]");
        if (tag == std::string::npos) continue;
        const bool spaced = tag > 0 && row[tag - 1] == ' ';
        row.erase(spaced ? tag - 1 : tag);
      }
      EXPECT_EQ(rows, first) << layout.what;
      first.clear();
    }
  }
}

TEST_F(CatalogueTest, ReadingOnSeveralThreadsGivesWhatOneThreadReads) {
  // Enough libraries for helper threads, of every kind a row can come from:
  // sub-folders, disabled ones, files that are no library, subsystem copies,
  // and a linked file, which only a second opening by its path reads.
  const fs::path main = dir.path() / "PureLibraries" / "UserLibraries";
  for (int i = 0; i < 300; ++i) {
    LibrarySpec spec;
    if (i % 7 == 0) spec.state = "KCAB";
    if (i % 5 == 0) spec.dlls = {"kernel32.dll"};
    spec.libs = {i % 2 ? "Gadget" : "Object"};
    spec.helpFile = "Help" + std::to_string(i) + ".chm";
    const std::string name = "Lib" + std::to_string(i);
    const std::string bytes = i % 11 == 0 ? std::string("no library here") : BuildLibrary(spec);
    // Multiples of 3 go into one of four sub-folders, so Lib3 lands in Sub3 and Lib12 in Sub0; the
    // others stay in the main folder.
    fixtures::WriteMainLibrary(dir.path(), name, bytes, i % 3 == 0 ? "Sub" + std::to_string(i % 4) : "");
    if (i % 4 == 0) fixtures::WriteSubsystemCopy(dir.path(), Subsystem::ThreadSafe, name, bytes);
  }
  fixtures::WriteHostFile(dir.path() / "Elsewhere" / "Target", BuildLibrary({}));
  fs::create_symlink(dir.path() / "Elsewhere" / "Target", main / "Linked");

  // Puts all the fields of an entry into one string, so that a single comparison covers the order
  // of the rows and their whole content.
  auto rows = [](const Catalogue& c) {
    std::vector<std::string> out;
    for (const LibraryEntry& e : c.entries)
      out.push_back(e.path + "|" + StatusText(e.status) + "|" + e.usedDlls + "|" + e.usedLibs + "|" + e.helpFile +
                    "|" + e.pbVersion + "|" + SubsystemTags(e.subsystems));
    return out;
  };
  // Without these two checks both reads could take the same path and the comparison would prove
  // nothing.
  ASSERT_TRUE(host.readsInParallel());
  ASSERT_FALSE(files.readsInParallel());
  const std::vector<std::string> parallel = rows(ReadCatalogue(host, ui, installation));
  const std::vector<std::string> serial = rows(ReadCatalogue(files, ui, installation));
  EXPECT_EQ(parallel, serial);
  // From 0 to 297 there are 28 multiples of 11, which are no libraries; the linked file adds one:
  // 300 - 28 + 1 = 273.
  EXPECT_EQ(parallel.size(), 300u - 28u + 1u);
  // The three empty fields are DLLs, LIBs and help file, and the last is empty because no
  // subsystem copy is called Linked.
  EXPECT_NE(std::find(parallel.begin(), parallel.end(),
                      installation.userLibraries() + "Linked|Enabled||||Unknown|"),
            parallel.end());
  EXPECT_TRUE(ui.shown.empty());
}

// The home holds no library folder at all, which counts as no libraries and not as an error to
// show.
TEST_F(CatalogueTest, MissingFolderGivesEmptyCatalogue) {
  read();
  EXPECT_TRUE(catalogue.empty());
  EXPECT_TRUE(ui.shown.empty());
}

TEST(InfoLines, SubsystemWords) {
  const auto in = [](std::initializer_list<std::pair<Subsystem, bool>> places) {
    SubsystemSet set;
    for (const auto& [subsystem, userLibraries] : places) set.add(subsystem, userLibraries);
    return SubsystemWords(set);
  };
  EXPECT_EQ(in({{Subsystem::ThreadSafe, false}, {Subsystem::Unicode, false}}), "Threadsafe,Unicode");
  EXPECT_EQ(in({{Subsystem::Unicode, false}, {Subsystem::UnicodeThreadSafe, false}}), "Unicode,Thread+Unicode");
  // Two places of the same subsystem give its word once, unlike the tags, which repeat for each
  // copy.
  EXPECT_EQ(in({{Subsystem::ThreadSafe, false}, {Subsystem::ThreadSafe, true}}), "Threadsafe");
  EXPECT_EQ(in({{Subsystem::UnicodeThreadSafe, true}}), "Thread+Unicode");
}

TEST_F(CatalogueTest, InfoDescribesEveryEntryOfTheNameThenItsFunctionsReadNow) {
  auto spec = [](std::vector<std::pair<std::string, std::string>> functions, std::string state = "ERUP") {
    LibrarySpec library;
    library.state = std::move(state);
    for (auto& [name, prototype] : functions) {
      fixtures::FunctionSpec f;
      f.name = name;
      // With no prototype given, the field keeps whatever the builder puts there by default.
      if (!prototype.empty()) f.prototype = prototype;
      library.functions.push_back(f);
    }
    return library;
  };
  LibrarySpec foo = spec({{"FooOpen", "(Name$) - opens it"}});
  foo.dlls = {"user32.dll"};
  foo.libs = {"Gadget", "Object"};
  foo.helpFile = "Foo.chm";
  fixtures::WriteMainLibrary(dir.path(), "Foo", BuildLibrary(foo));
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::ThreadSafe, "Foo", BuildLibrary(foo));
  fixtures::WriteSubsystemCopy(dir.path(), Subsystem::Unicode, "Foo", BuildLibrary(foo));
  fixtures::WriteMainLibrary(dir.path(), "Other", BuildLibrary(spec({{"Other", "()"}})));
  fixtures::WriteMainLibrary(dir.path(), "Foo", BuildLibrary(spec({{"FooClose", ""}}, "KCAB")), "Sub");
  read();
  // A function added after the list was read shows: the file is read now.
  fixtures::WriteMainLibrary(dir.path(), "Foo", BuildLibrary(spec({{"FooOpen", "(Name$) - opens it"}, {"FooNew", "()"}})), "Sub");
  // The descriptions come from the catalogue and the functions from the files. The Foo in Sub is
  // still Disabled, as when the list was read, yet FooOpen and FooNew have replaced its FooClose.
  // Lines for DLLs, LIBs and help file drop out when empty, while the blank lines around them
  // stay. A prototype is split at its dash into the call and a quoted description; "()" has no
  // description and so no second line.
  const std::vector<std::string> expected = {
      "Library Foo", "", "Status : Enabled", "",
      "Used DLLs : user32.dll", "Used LIBs : Gadget, Object", "Help file : Foo.chm", "",
      "PB Version : Version 4", "Subsystems : Threadsafe,Unicode",
      // Subsystem copies are found by name: they count for every copy.
      "Library Foo", "", "Status : Disabled", "", "", "PB Version : Unknown", "Subsystems : Threadsafe,Unicode",
      "", "Available functions :", "",
      ".FooOpen(Name$)", " 'opens it'", "",
      ".FooOpen(Name$)", " 'opens it'", "", ".FooNew()", "",
  };
  EXPECT_EQ(LibraryInfoLines(files, ui, catalogue, "Foo"), expected);
  // A name that is not in the catalogue is no error: the heading of the functions is given with
  // nothing under it.
  EXPECT_EQ(LibraryInfoLines(files, ui, catalogue, "Missing"),
            (std::vector<std::string>{"", "Available functions :", ""}));
}

}  // namespace
}  // namespace kestrel
