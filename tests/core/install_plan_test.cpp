// The installation scheme built from archives made by the fixture writer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "installer/install_plan.h"
#include "platform/files/host_files.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using fixtures::ZipEntrySpec;

// Both blobs are built once and shared, so tests must copy before altering them. The cases below
// swap the first four bytes or cut the length, which makes the smallest change that turns a
// recognised file into an unrecognised one.
const std::string kLibrary = fixtures::BuildLibrary({});
const std::string kResident = fixtures::BuildResident();

ZipEntrySpec Entry(const std::string& name, const std::string& data = "text\n") { return {.name = name, .data = data}; }
// The content is a valid library, so whether and where such an entry is listed depends on its name
// alone.
ZipEntrySpec Lib(const std::string& name) { return Entry(name, kLibrary); }

// Each test gets a fresh temporary directory. The rows returned by plan() and the items kept in
// scheme have the same order and count, so an index into one is valid for the other.
class InstallPlanTest : public ::testing::Test {
 protected:
  // The scheme's rows for an archive of these entries, and the result.
  std::vector<std::string> plan(const std::vector<ZipEntrySpec>& entries, int* result = nullptr) {
    // Every call writes the same archive.zip, so a later call replaces the earlier archive, and
    // the last one stays on disk for a test to analyse directly.
    const auto path = dir.path() / "archive.zip";
    fixtures::WriteHostFile(path, fixtures::BuildZip(entries));
    Result<InstallPlan> analysed = AnalyseArchive(files, path.string());
    // The plan is moved into the fixture so that tests can look at item fields the row text does
    // not show. A failure resets it, so nothing from a previous call survives, and scheme must not
    // be dereferenced after a result of 0.
    scheme = analysed ? std::optional<InstallPlan>(std::move(*analysed)) : std::nullopt;
    // 0 covers both an unreadable archive and one without a library. Tests that need the reason
    // call AnalyseArchive themselves.
    if (result) *result = scheme ? 1 : 0;
    std::vector<std::string> rows;
    if (scheme)
      for (const InstallItem& item : scheme->items) rows.push_back(InstallPlanRow(item));
    return rows;
  }

  test::TempDir dir;
  // This initialiser uses dir, and members are constructed in declaration order, so dir has to
  // stay declared above it.
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  std::optional<InstallPlan> scheme;
};

TEST_F(InstallPlanTest, LibraryDestinations) {
  // The stored names use forward slashes and the expected destinations backslashes. Letter case
  // differs too: a folder stored as "PureLibraries" under a subsystem comes out as
  // "Purelibraries".
  const struct {
    const char* stored;
    const char* destination;
  } cases[] = {
      {"MyLib", "PureLibraries\\UserLibraries\\"},
      {"FooUnicode", "Subsystems\\UserLibUnicode\\Purelibraries\\"},  // keywords see the file name too
      {"Foo_ascii_unicode", "PureLibraries\\UserLibraries\\"},       // "ascii" is tested first
      {"Foo_Unicode_ThreadSafe", "Subsystems\\UserLibUnicodeThreadSafe\\Purelibraries\\"},
      {"threadsafe/Foo", "Subsystems\\UserLibThreadSafe\\Purelibraries\\"},
      {"MyLib/SubSystems/UserLibThreadSafe/PureLibraries/MyLib", "Subsystems\\UserLibThreadSafe\\Purelibraries\\"},
      {"subsystems/Special/purelibraries/X", "Subsystems\\Special\\Purelibraries\\"},
      {"PureLibraries/UserLibraries/Unicode", "PureLibraries\\UserLibraries\\"},  // rule 1 wins over keywords
      // The first "\purelibraries\" lies before the subsystem folder: an empty folder name.
      {"Pack/PureLibraries/Subsystems/UserLibUnicode/PureLibraries/X", "Subsystems\\\\Purelibraries\\"},
      // "Subsystems\" without "\purelibraries\": the keywords decide.
      {"Subsystems/Unicode/X", "Subsystems\\UserLibUnicode\\Purelibraries\\"},
      {"Foo.res", "PureLibraries\\UserLibraries\\"},  // recognised by its header, whatever its name
  };
  for (const auto& c : cases) {
    int result = 0;
    const auto rows = plan({Lib(c.stored)}, &result);
    EXPECT_EQ(result, 1) << c.stored;
    // This has to be an ASSERT: the lines below index rows[0] and dereference scheme, which would
    // be undefined behaviour with an empty result.
    ASSERT_EQ(rows.size(), 1u) << c.stored;
    const std::string stored = c.stored;
    // The row shows only the file name. For "threadsafe/Foo" rfind gives 10, so substr(11) is
    // "Foo"; without a slash, npos + 1 wraps to 0 and the whole name is kept.
    EXPECT_EQ(rows[0], stored.substr(stored.rfind('/') + 1) + " -> " + c.destination) << c.stored;
    EXPECT_EQ(scheme->items[0].Kind, InstallKind::Library);
  }
}

TEST_F(InstallPlanTest, HeadersDecideForFilesWithoutExtensionOrRes) {
  // Replacing exactly four bytes keeps the length and the rest of the header, so only the
  // signature can be why this entry is left out.
  const std::string disabled = "KCAB" + kLibrary.substr(4);
  const std::string disabledResident = fixtures::BuildResident("KCAB");
  int result = 0;
  // "Short" holds 19 bytes, one fewer than the 20 the analysis reads for a header, and "ShortRes"
  // only 11. Truncated and empty content must be skipped without spoiling the plan: MyLib still
  // makes it succeed.
  const auto rows = plan({Lib("MyLib"), Entry("Foo", kResident), Entry("Bar.res", fixtures::BuildResident("ERUP", '3')),
                          Entry("Old", disabled), Entry("OldRes.res", disabledResident), Entry("LICENSE", "MIT\n"),
                          Entry("Help/LICENSE", "MIT\n"), Entry("Short", kLibrary.substr(0, 19)),
                          Entry("ShortRes", kResident.substr(0, 11)), Entry("Empty", ""), Entry("Folder/", "")},
                         &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(rows, (std::vector<std::string>{"MyLib -> PureLibraries\\UserLibraries\\", "Foo -> Residents\\",
                                            "Bar.res -> Residents\\"}));
  EXPECT_EQ(scheme->items[1].Kind, InstallKind::Resident);
}

TEST_F(InstallPlanTest, DocumentsAndTheExamplesPlaceholder) {
  // The order of entries matters here. A "*" is filled in with the base name of the last library
  // in the whole archive, LibB, even for files stored before LibA_thread. A loose file after a
  // library takes that library's name up to the underscore, so after.pbi goes to LibA.
  const auto rows = plan({
      Entry("demo0.pb"),                 // before any library: "*"
      Entry("Help/MyLib/index.html"),    // the sub-folder is not kept
      Entry("Docs/OnlineHelp/a.png"),    // "OnlineHelp" ends in "Help"
      Entry("readme.txt"),               // ignored
      Entry("Examples/MyLib/Sub/demo.pb"),
      Entry("Examples/demo.pb"),         // directly in Examples: "*"
      Lib("LibA_thread"),
      Entry("after.pbi"),                // after LibA_thread: LibA
      Entry("guide.chm"),
      Lib("LibB"),
      Entry("notes.txt"),                // ignored
  });
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "demo0.pb -> Examples\\LibB\\", "index.html -> Help\\", "a.png -> Help\\",
                      "demo.pb -> Examples\\MyLib\\", "demo.pb -> Examples\\LibB\\",
                      "LibA_thread -> PureLibraries\\UserLibraries\\", "after.pbi -> Examples\\LibA\\",
                      "guide.chm -> Help\\", "LibB -> PureLibraries\\UserLibraries\\"}));
  // The destination drops "Sub", but ArchiveName keeps the full stored path, with backslashes.
  EXPECT_EQ(scheme->items[3].ArchiveName, "Examples\\MyLib\\Sub\\demo.pb");
}

TEST_F(InstallPlanTest, NoLibraryMeansNoScheme) {
  // In the third archive Foo alone would be enough, yet "_Bar" comes last and the text before its
  // underscore is empty, which voids the whole scheme. The fourth is a valid ZIP with no entries.
  const std::vector<std::vector<ZipEntrySpec>> archives = {
      {Entry("Help/MyLib.chm"), Entry("Examples/MyLib/demo.pb")},
      {Entry("Old", "KCAB" + kLibrary.substr(4))},
      {Lib("Foo"), Lib("_Bar")},  // the last library's base name is empty
      {},
  };
  for (const auto& entries : archives) {
    // Starting at -1 shows that plan() really wrote the 0.
    int result = -1;
    plan(entries, &result);
    EXPECT_EQ(result, 0);
  }
  // A good archive without a library has nothing more to say.
  EXPECT_EQ(AnalyseArchive(files, (dir.path() / "archive.zip").string()).error().reason, "");
}

TEST_F(InstallPlanTest, ArchivesThatCannotBeReadSayWhy) {
  const std::string zip = fixtures::BuildZip({Lib("MyLib"), Entry("Help/MyLib.chm", std::string(5000, 'h'))});
  std::string damaged = zip;
  // The end record itself stays whole, unlike in cut.zip, where the cut removes it. That is why
  // the two cases expect different reasons.
  damaged.erase(fixtures::LayoutOf(zip).centralHeader[0], 10);  // the end record points past the directory
  std::string encrypted = fixtures::BuildZip({{.name = "MyLib", .data = kLibrary, .encrypted = true}});
  const struct {
    std::string file;
    std::string bytes;  // nothing written when empty, except for the empty file
    std::string reason;
  } cases[] = {
      {"missing.zip", "", std::strerror(ENOENT)},
      {"program.exe", fixtures::ProgramStub(), "not a ZIP archive"},
      {"empty.zip", "", "not a ZIP archive"},
      {"cut.zip", zip.substr(0, zip.size() / 2), "the archive is truncated"},
      {"damaged.zip", damaged, "the archive's directory is damaged"},
      {"encrypted.zip", encrypted, "MyLib: the entry is encrypted"},
  };
  for (const auto& c : cases) {
    // missing.zip and empty.zip both have empty bytes, so the file name decides which of them is
    // created.
    if (!c.bytes.empty() || c.file == "empty.zip") fixtures::WriteHostFile(dir.path() / c.file, c.bytes);
    // This local hides the fixture's plan() inside the loop.
    const Result<InstallPlan> plan = AnalyseArchive(files, (dir.path() / c.file).string());
    ASSERT_FALSE(plan) << c.file;
    EXPECT_EQ(plan.error().reason, c.reason) << c.file;
  }
  fs::create_directory(dir.path() / "folder.zip");
  EXPECT_EQ(AnalyseArchive(files, (dir.path() / "folder.zip").string()).error().reason, std::strerror(EISDIR));

  // A file that cannot be opened, or read, gives the system's reason.
  fixtures::WriteHostFile(dir.path() / "good.zip", zip);
  const std::string good = test::WinPath(dir.path() / "good.zip");
  // Reading the archive without faults first proves that the failures below come from the injected
  // error and not from the file or its path.
  ASSERT_TRUE(AnalyseArchive(files, good));
  for (const FileOp op : {FileOp::OpenRead, FileOp::Read}) {
    // A new wrapper each round keeps the OpenRead fault from also being active in the Read round.
    // The fault is registered under the same path string that is analysed.
    FaultInjectingFileSystem faulty(files);
    faulty.failOn(op, good);
    const Result<InstallPlan> plan = AnalyseArchive(faulty, good);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().reason, std::strerror(EIO));
  }
}

TEST_F(InstallPlanTest, NamesThatWouldLeadOutsideAreIgnored) {
  // Position decides what happens to a drive or root prefix. In front of "Examples" it is simply
  // dropped, so "C:/Examples/Good/drive.pb" is listed, while "C:" below "Examples" would become
  // part of the destination and rules the entry out.
  const auto rows = plan({
      Entry("Examples/../demo.pb"),
      Entry("Examples/..\\x.pb"),
      Entry("Examples/C:/x.pb"),
      Lib("Subsystems/../../X/PureLibraries/X"),
      Lib("Subsystems/a:b/PureLibraries/X"),
      Lib(".._evil"),  // its base name would be the examples folder ".."
      Entry("Help/.."),
      Entry("Help/a:b.chm"),
      Lib("Good"),
      Entry("Examples/Good/ok.pb"),
      Entry("/abs/Examples/Good/abs.pb"),
      Entry("C:/Examples/Good/drive.pb"),
  });
  EXPECT_EQ(rows, (std::vector<std::string>{"Good -> PureLibraries\\UserLibraries\\", "ok.pb -> Examples\\Good\\",
                                            "abs.pb -> Examples\\Good\\", "drive.pb -> Examples\\Good\\"}));
}

TEST_F(InstallPlanTest, NamesAreTakenAsWindowsStoresThem) {
  // Windows drops trailing dots and spaces, and takes device names (with any
  // extension, in any case) for the device: such a file could never be
  // reached, nor uninstalled.
  const auto rows = plan({
      Lib("TrickLib."),
      Entry("Examples/TrickLib./demo.pb"),
      Entry("Examples/Tr. /spaced.pb"),
      Entry("Help/Manual.chm. "),
      Lib("Subsystems/Special./PureLibraries/Deep"),
      Entry("Examples/Fine/NUL.pb"),
      Entry("Examples/Fine/com1.pb"),
      Entry("Examples/Fine/LPT1.tar.pb"),
      Entry("Examples/Fine/Con"),
      Entry("Help/aux .chm"),
      Entry("Examples/prn/inside.pb"),
      Entry("Examples/.../dots.pb"),
      Lib("NUL_x"),  // its base name, the examples folder, is a device
      Entry("Examples/Fine/COM10.pb"),  // no device
      Entry("Examples/Fine/CONSOLE.pb"),
  });
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "TrickLib -> PureLibraries\\UserLibraries\\",
                      "demo.pb -> Examples\\TrickLib\\",
                      "spaced.pb -> Examples\\Tr\\",
                      "Manual.chm -> Help\\",
                      "Deep -> Subsystems\\Special\\Purelibraries\\",
                      "COM10.pb -> Examples\\Fine\\",
                      "CONSOLE.pb -> Examples\\Fine\\",
                  }));
}

TEST_F(InstallPlanTest, ReadsOnlyTheHeaderOfAHugeDeclaration) {
  // An entry that declares 768 MiB but holds a library header: the analysis
  // reads 20 bytes and never a buffer of the declared size.
  std::string zip = fixtures::BuildZip({{.name = "Huge", .data = kLibrary, .method = 0}});
  fixtures::PatchSizes(zip, 0, static_cast<uint32_t>(kLibrary.size()), 768u << 20);
  fixtures::WriteHostFile(dir.path() / "huge.zip", zip);
  const Result<InstallPlan> huge = AnalyseArchive(files, (dir.path() / "huge.zip").string());
  ASSERT_TRUE(huge);
  ASSERT_EQ(huge->items.size(), 1u);
  EXPECT_EQ(huge->items[0].FileName, "Huge");
}

TEST_F(InstallPlanTest, InstallerListsWhatTheArchiveLists) {
  const std::vector<ZipEntrySpec> entries = {Lib("MyLib"), Entry("MyLib.chm"), Entry("Examples/MyLib/a.pb")};
  const std::string zip = fixtures::BuildZip(entries);
  // The expected rows come from analysing the same entries as a plain archive, so this test checks
  // that both agree and not which rows are right.
  const auto expected = plan(entries);
  for (bool adjust : {false, true}) {
    // The stub alone is refused as "not a ZIP archive" in an earlier test, so the rows must come
    // from the archive joined to it. Both values of adjust have to give the same list.
    fixtures::WriteHostFile(dir.path() / "setup.exe", fixtures::BuildInstaller(fixtures::ProgramStub(), zip, adjust));
    const Result<InstallPlan> installer = AnalyseArchive(files, (dir.path() / "setup.exe").string());
    ASSERT_TRUE(installer);
    std::vector<std::string> rows;
    for (const InstallItem& item : installer->items) rows.push_back(InstallPlanRow(item));
    EXPECT_EQ(rows, expected) << adjust;
  }
}

}  // namespace
}  // namespace kestrel
