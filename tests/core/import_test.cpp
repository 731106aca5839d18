// Importing an exported set of libraries: archives found by what they hold,
// each library with its exported status, all archives as one change that a
// kill or a failing disk leaves whole or absent, in the files and the record.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/catalogue.h"
#include "installer/import.h"
#include "platform/files/host_files.h"
#include "platform/text.h"
#include "record/record.h"
#include "record/record_reading.h"
#include "record/recording.h"
#include "record/sha256.h"
#include "tests/core/change_scenarios.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Turns recording on for as long as the object lives, with a clock that stands still so that runs
// do not differ by their time. The destructor passes an empty function, so later tests do not
// inherit the clock.
struct KeptRecords {
  KeptRecords() {
    KeepRecords([] { return std::chrono::system_clock::time_point(std::chrono::seconds(1700000000)); });
  }
  ~KeptRecords() { KeepRecords({}); }
};

// The header text is the only difference between two such libraries; it gives each its own bytes
// and so its own checksums.
std::string Library(const char* text) {
  fixtures::LibrarySpec spec;
  spec.headerText = text;
  return fixtures::BuildLibrary(spec);
}

// Both are made at program start, while the archives that hold them are made at first use. No
// global initializer may therefore ask for an archive.
const std::string kChartLib = Library("Chart");
const std::string kGridLib = Library("Grid");

// An archive, the files it installs (path below the installation, bytes as
// the archive holds them).
struct Archive {
  std::string name;
  // The export names an archive by the SHA-256 of these bytes.
  std::string bytes;
  // Paths are written with backslashes, as in an export. The bytes are those before any change of
  // status.
  std::vector<std::pair<std::string, std::string>> installs;
};

// Made at first use: the archive builder's own constants may not be ready
// while globals are made.
const Archive& ChartZip() {
  static const Archive archive{
    "ChartLib.zip",
    fixtures::BuildZip({{.name = "ChartLib/PureLibraries/UserLibraries/ChartLib", .data = kChartLib},
                        {.name = "ChartLib/Residents/ChartLib.res", .data = fixtures::BuildResident()},
                        {.name = "ChartLib/Help/Shared.chm", .data = "shared help"}}),
    {{"PureLibraries\\UserLibraries\\ChartLib", kChartLib},
     {"Residents\\ChartLib.res", fixtures::BuildResident()},
     {"Help\\Shared.chm", "shared help"}}};
  return archive;
}

// Unlike ChartLib's archive this one has its library and resident at the top, without folders, so
// their places have to be worked out from what they are. The resident is named GridLibX, not
// GridLib, so it cannot be tied to its library by an equal name.
const Archive& GridZip() {
  static const Archive archive{
    "GridLib.zip",
    fixtures::BuildZip({{.name = "GridLib", .data = kGridLib},
                        {.name = "GridLibX.res", .data = fixtures::BuildResident()},
                        {.name = "Examples/GridLib/demo.pb", .data = "; grid demo"}}),
    {{"PureLibraries\\UserLibraries\\GridLib", kGridLib},
     {"Residents\\GridLibX.res", fixtures::BuildResident()},
     {"Examples\\GridLib\\demo.pb", "; grid demo"}}};
  return archive;
}

// Zlib's checksum with the start value 0; an empty string gives 0.
uint32_t Crc(const std::string& bytes) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

std::string Hex8(uint32_t value) {
  // Eight digits and the closing zero.
  char text[9];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// An export's entry for a library that came from archive.
std::string Exported(const std::string& name, const char* status, const Archive& archive,
                     const std::string& archiveName = "") {
  std::string files;
  for (const auto& [path, bytes] : archive.installs) {
    // A backslash has to be doubled in JSON: Help\Shared.chm is written as Help\\Shared.chm.
    // Nothing else is escaped, so the paths used here must not hold quotes or control characters.
    std::string escaped;
    for (char c : path) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    files += std::string(files.empty() ? "" : ",") + R"({"path":")" + escaped + R"(","size":)" +
             std::to_string(bytes.size()) + R"(,"crc32":")" + Hex8(Crc(bytes)) + "\"}";
  }
  // The SHA-256 is taken from the archive's bytes even when archiveName gives another name. A test
  // can thus export a misleading name together with a correct checksum.
  return R"({"name":")" + name + R"(","status":")" + status + R"(","pbVersion":"Version 4.0+","recorded":true,)" +
         R"("archive":")" + (archiveName.empty() ? archive.name : archiveName) + R"(","sha256":")" +
         Sha256Hex(archive.bytes) + R"(","files":[)" + files + "]}";
}

// Joins finished entries with commas; an empty list gives a valid export without libraries.
std::string ExportOf(const std::vector<std::string>& libraries) {
  std::string list;
  for (const std::string& library : libraries) list += (list.empty() ? "" : ",") + library;
  return R"({"libraries":[)" + list + "]}";
}

// The archives and the export lie beside the installation, not in it, so snapshots of the
// installation do not contain them.
fs::path FromOf(const fs::path& home) { return home.parent_path() / "from"; }
fs::path ExportFileOf(const fs::path& home) { return home.parent_path() / "export.json"; }

// The two archives in the folder, and an export of ChartLib enabled and
// GridLib disabled.
void LayImport(const fs::path& home) {
  fs::create_directories(home / "PureLibraries" / "UserLibraries");
  // A library the export does not mention. It is part of the trees compared before and after, so
  // an import that touched it would show.
  fixtures::WriteMainLibrary(home, "Other", Library("Other"));
  fixtures::WriteHostFile(FromOf(home) / ChartZip().name, ChartZip().bytes);
  fixtures::WriteHostFile(FromOf(home) / GridZip().name, GridZip().bytes);
  fixtures::WriteHostFile(ExportFileOf(home),
                          ExportOf({Exported("ChartLib", "Enabled", ChartZip()), Exported("GridLib", "Disabled", GridZip())}));
}

// What one run of Import() came to: the plan, or the error that prevented it, and the result of
// the extraction if it got that far.
struct Imported {
  // Starts as an error, so a run that never reaches planning cannot pass for a planned one.
  Result<ImportPlan> plan = Error::Because("not planned");
  Extraction extraction;
};

// Goes the whole way of an import: read the export, read the catalogue, plan, extract. It stops
// with an error in the plan if the export cannot be read, and extracts only when the plan is
// complete and something is left to do. In the other cases the extraction keeps its initial value,
// so tests of refusals look at the plan.
Imported Import(FileSystem& files, const fs::path& home, ScriptedInteraction& ui) {
  Imported out;
  const Installation installation(WinPath(home) + "\\");
  auto libraries = ReadExportFile(files, ExportFileOf(home).string());
  if (!libraries) {
    out.plan = libraries.error();
    return out;
  }
  const Catalogue catalogue = ReadCatalogue(files, ui, installation);
  // The folder is passed with a closing slash, as the installation's path is with a backslash.
  out.plan = PlanImport(files, installation, catalogue, *libraries, FromOf(home).string() + "/");
  if (out.plan && out.plan->complete() && !out.plan->needsNothing())
    out.extraction = ImportArchives(files, installation, ui, *out.plan);
  return out;
}

// Fits Import() to the form the scenario helpers run, and boils its outcome down to one result. An
// unreadable export, a failed plan and any outcome other than Installed or Pending count as
// Failed.
void ImportAsAChange(FileSystem& files, const ScratchRun& run, Told& told) {
  const Imported imported = Import(files, run.home(), told.ui);
  told.result = !imported.plan                                                    ? Told::Result::Failed
                : imported.extraction.outcome == Extraction::Outcome::Installed ? Told::Result::Done
                : imported.extraction.outcome == Extraction::Outcome::Pending   ? Told::Result::Pending
                                                                                  : Told::Result::Failed;
}

// Shared by the tests below. Making this global only stores the functions; the archives are built
// when a ScratchRun lays out its folder, well after program start.
const Scenario kImport{"an import", LayImport, Scenario::Action::Install, "", ImportAsAChange};

// The first four bytes of a library or resident carry its state: ERUP for enabled, KCAB for
// disabled.
std::string Head(const fs::path& file) { return TempDir::ReadHost(file).substr(0, 4); }

// One state for each exported library, in the order of the export.
std::vector<ImportLine::State> States(const ImportPlan& plan) {
  std::vector<ImportLine::State> states;
  for (const ImportLine& line : plan.lines) states.push_back(line.state);
  return states;
}

// The installation without its record. The record is held against the files by Disagreement()
// instead, so two trees can be compared for the files alone.
Tree FilesOnly(const ScratchRun& run) {
  Tree tree = DetailedSnapshot(run.home());
  // rfind with position 0 matches only at the start of the path, so this drops entries that begin
  // with the record's folder.
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind(kRecordFolder, 0) == 0; });
  return tree;
}

// What stands between the record and the files: none or one import, and
// every file it recorded holding what it says.
std::string Disagreement(const ScratchRun& run, bool imported) {
  // Returns an empty string when all agrees, otherwise the first mismatch in words. Opening can
  // end in three ways: an error, no record at all, which is right only without an import, and a
  // record to check.
  HostFileSystem host = run.host();
  auto record = Record::OpenForReading(host, run.homeText());
  if (!record) return record.error().reason;
  if (!*record) return imported ? "no record" : "";
  auto changes = (*record)->changes(true);
  if (!changes) return changes.error().reason;
  if (!imported) return changes->empty() ? "" : "an import recorded that is not in the files";
  if (changes->size() != 1 || changes->front().action != RecordedAction::Import) return "no single import recorded";
  // Three files from each of the two archives.
  if (changes->front().files.size() != 6) return std::to_string(changes->front().files.size()) + " files recorded";
  for (const RecordedFile& file : changes->front().files) {
    std::string relative = file.path;
    // The record holds Windows paths, while std::filesystem needs slashes here. No case folding
    // happens on this way, so the recorded spelling has to be the one on disk.
    std::replace(relative.begin(), relative.end(), '\\', '/');
    const fs::path at = run.home() / relative;
    if (!fs::is_regular_file(at)) return file.path + " is missing";
    const std::string bytes = TempDir::ReadHost(at);
    // GridLib is put in disabled, so its bytes on disk differ from the archive's. The record has
    // to describe the file as installed, not as packed.
    if (file.size != bytes.size() || file.crc != Crc(bytes)) return file.path + " holds other bytes than recorded";
  }
  return {};
}

TEST(Import, PutsEveryArchiveInAsOneRecordedChangeWithTheExportedStatus) {
  KeptRecords kept;
  ScratchRun run(kImport);
  HostFileSystem host = run.host();
  ScriptedInteraction ui;
  const Imported imported = Import(host, run.home(), ui);
  ASSERT_TRUE(imported.plan) << imported.plan.error().reason;
  // Both are to be installed: the laid-out installation holds neither library.
  EXPECT_EQ(States(*imported.plan), std::vector({ImportLine::State::Install, ImportLine::State::Install}));
  ASSERT_EQ(imported.extraction.outcome, Extraction::Outcome::Installed) << imported.extraction.reason.reason;

  // GridLib and its resident come disabled, the rest as the archives hold it.
  EXPECT_EQ(Head(run.home() / "PureLibraries/UserLibraries/GridLib"), "KCAB");
  EXPECT_EQ(Head(run.home() / "Residents/GridLibX.res"), "KCAB");
  EXPECT_EQ(TempDir::ReadHost(run.home() / "PureLibraries/UserLibraries/ChartLib"), kChartLib);
  EXPECT_EQ(TempDir::ReadHost(run.home() / "Examples/GridLib/demo.pb"), "; grid demo");
  // Read again from disk after the import; the catalogue used for planning knew neither library.
  const Catalogue catalogue = ReadCatalogue(host, ui, Installation(run.homeText()));
  ASSERT_TRUE(catalogue.find("GridLib"));
  EXPECT_EQ(catalogue.entries[*catalogue.find("GridLib")].status, LibraryStatus::Disabled);
  EXPECT_EQ(catalogue.entries[*catalogue.find("ChartLib")].status, LibraryStatus::Enabled);

  EXPECT_EQ(Disagreement(run, true), "");
  // The record ties each library to its own archive.
  auto record = Record::OpenForReading(host, run.homeText());
  ASSERT_TRUE(record && *record);
  const auto changes = (*record)->changes(true);
  ASSERT_TRUE(changes);
  // Both libraries stand in one change, instead of one change each.
  EXPECT_EQ(changes->front().names, std::vector<std::string>({"ChartLib", "GridLib"}));
  const auto libraries = RecordedLibraries(*changes);
  for (const auto& [name, archive] : {std::pair("ChartLib", &ChartZip()), std::pair("GridLib", &GridZip())}) {
    // Checked with ASSERT because at() below throws for a missing key. The keys are folded names,
    // so the name has to be folded for the lookup.
    ASSERT_TRUE(libraries.count(FoldCase(name))) << name;
    const std::vector<OwnedFile>& files = libraries.at(FoldCase(name)).files;
    // The library itself, its resident, and a help or example file.
    EXPECT_EQ(files.size(), 3u) << name;
    for (const OwnedFile& file : files) {
      // With one change covering two archives, the change as a whole cannot say where a file came
      // from; each file has to name its own archive.
      EXPECT_EQ(file.archive, archive->name) << file.path;
      EXPECT_EQ(file.sha256, Sha256Hex(archive->bytes)) << file.path;
    }
  }
}

// A record made before imports named an archive per file has no table for
// it: it is read as one without such rows, and the next change adds it.
TEST(Import, ARecordWithoutArchivesPerFileIsReadAndExtended) {
  KeptRecords kept;
  ScratchRun run(kImport);
  HostFileSystem host = run.host();
  ScriptedInteraction ui;
  ASSERT_EQ(Import(host, run.home(), ui).extraction.outcome, Extraction::Outcome::Installed);
  const std::string database = (run.home() / kRecordFolder / kRecordName).string();
  // Counts the table through a connection of its own, closed again each time, so that it neither
  // sees an old schema nor holds the database while the record opens it. A failed query gives -1,
  // which fails either comparison with 1.
  const auto tables = [&database] {
    sqlite3* db = nullptr;
    sqlite3_open(database.c_str(), &db);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE name = 'file_archives'", -1, &query, nullptr);
    const int count = sqlite3_step(query) == SQLITE_ROW ? sqlite3_column_int(query, 0) : -1;
    sqlite3_finalize(query);
    sqlite3_close(db);
    return count;
  };
  // The table must be there to begin with, or dropping it would prove nothing.
  ASSERT_EQ(tables(), 1);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE file_archives", nullptr, nullptr, nullptr), SQLITE_OK);
  // Closed before the record opens the same database.
  sqlite3_close(db);

  auto record = Record::OpenForReading(host, run.homeText());
  ASSERT_TRUE(record && *record) << (record ? "no record" : record.error().reason);
  const auto changes = (*record)->changes(true);
  ASSERT_TRUE(changes) << changes.error().reason;
  ASSERT_EQ(changes->size(), 1u);
  // Missing archive names read as empty strings, not as an error.
  for (const RecordedFile& file : changes->front().files) EXPECT_EQ(file.archive, "") << file.path;
  // Opening for a change is enough to add the table; no change has to be written.
  ASSERT_TRUE(Record::OpenForChange(host, run.homeText()));
  EXPECT_EQ(tables(), 1);
}

// A library here with the exported files and status needs nothing; one
// that differs in either is installed again.
TEST(Import, TakesOnlyWhatIsNotHereAlready) {
  struct Case {
    const char* name;
    // Adds to the installation that LayImport made.
    std::function<void(const fs::path&)> lay;
    // The state expected for ChartLib. GridLib is never laid out, so it is to be installed in each
    // case.
    ImportLine::State chart;
  };
  // Puts all three of ChartLib's files in place, with the first four bytes of the library and the
  // resident set to the tag. KCAB thus gives the same library in the disabled state.
  const auto layChart = [](const fs::path& home, const std::string& tag) {
    // A copy, because replace() changes the string it is called on and the constant is const.
    std::string library = kChartLib;
    fixtures::WriteMainLibrary(home, "ChartLib", library.replace(0, 4, tag));
    fixtures::WriteResidentFile(home, "ChartLib.res", fixtures::BuildResident(tag));
    fixtures::WriteHelpFile(home, "Shared.chm", "shared help");
  };
  const Case cases[] = {
      {"the same", [&](const fs::path& home) { layChart(home, "ERUP"); }, ImportLine::State::Here},
      {"disabled here", [&](const fs::path& home) { layChart(home, "KCAB"); }, ImportLine::State::Install},
      {"a changed help file",
       [&](const fs::path& home) {
         layChart(home, "ERUP");
         fixtures::WriteHelpFile(home, "Shared.chm", "edited help");
       },
       ImportLine::State::Install},
  };
  for (const Case& c : cases) {
    // The lambda holds c by reference, which is fine as the scenario does not outlive this turn of
    // the loop. LayImport goes first because the case's files lie in the installation it creates.
    const Scenario scenario{c.name, [&](const fs::path& home) {
                              LayImport(home);
                              c.lay(home);
                            },
                            Scenario::Action::Install, "", ImportAsAChange};
    ScratchRun run(scenario);
    // Taken before the import, to show that a library already here keeps its bytes.
    const std::string chartBefore = TempDir::ReadHost(run.home() / "PureLibraries/UserLibraries/ChartLib");
    HostFileSystem host = run.host();
    ScriptedInteraction ui;
    const Imported imported = Import(host, run.home(), ui);
    ASSERT_TRUE(imported.plan) << c.name << ": " << imported.plan.error().reason;
    EXPECT_EQ(States(*imported.plan), std::vector({c.chart, ImportLine::State::Install})) << c.name;
    ASSERT_EQ(imported.extraction.outcome, Extraction::Outcome::Installed) << c.name;
    EXPECT_EQ(TempDir::ReadHost(run.home() / "PureLibraries/UserLibraries/ChartLib"),
              c.chart == ImportLine::State::Here ? chartBefore : kChartLib)
        << c.name;
    // Holds for all three cases: the file is either left alone or, where it had been edited, put
    // back to the archive's bytes.
    EXPECT_EQ(TempDir::ReadHost(run.home() / "Help/Shared.chm"), "shared help") << c.name;
    // The other library is still imported when ChartLib needs nothing.
    EXPECT_EQ(Head(run.home() / "PureLibraries/UserLibraries/GridLib"), "KCAB") << c.name;
  }
}

// The archive is found by what it holds; its exported name is a hint that
// never leads outside the folder, and only regular files directly in the
// folder count.
TEST(Import, FindsArchivesByTheirSha256) {
  struct Case {
    const char* name;
    // Goes into the export as the archive's name, with the checksum of ChartLib's archive beside
    // it.
    std::string hint;
    std::function<void(const fs::path& from)> lay;
    std::optional<std::string> found;  // nothing: missing
  };
  // In the second case the hinted file exists but holds GridLib's archive. Its checksum does not
  // fit, so the search has to go on to charts-1.2.zip. In the last three the right bytes do exist,
  // but outside the folder, behind a link or one level too deep.
  const Case cases[] = {
      {"the hint", "ChartLib.zip", [](const fs::path& from) { fixtures::WriteHostFile(from / "ChartLib.zip", ChartZip().bytes); },
       "ChartLib.zip"},
      {"renamed, another file under the hint", "ChartLib.zip",
       [](const fs::path& from) {
         fixtures::WriteHostFile(from / "ChartLib.zip", GridZip().bytes);
         fixtures::WriteHostFile(from / "charts-1.2.zip", ChartZip().bytes);
       },
       "charts-1.2.zip"},
      {"a hint that climbs out", "../ChartLib.zip",
       [](const fs::path& from) { fixtures::WriteHostFile(from.parent_path() / "ChartLib.zip", ChartZip().bytes); },
       std::nullopt},
      {"a link to it", "ChartLib.zip",
       [](const fs::path& from) {
         fixtures::WriteHostFile(from.parent_path() / "elsewhere.zip", ChartZip().bytes);
         fs::create_symlink(from.parent_path() / "elsewhere.zip", from / "ChartLib.zip");
       },
       std::nullopt},
      {"in a sub-folder", "ChartLib.zip",
       [](const fs::path& from) { fixtures::WriteHostFile(from / "sub" / "ChartLib.zip", ChartZip().bytes); },
       std::nullopt},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // One level below the temporary folder, because the archives and the export go into its
    // parent.
    const fs::path home = dir.path() / "PB";
    fs::create_directories(home / "PureLibraries" / "UserLibraries");
    fs::create_directories(FromOf(home));
    c.lay(FromOf(home));
    fixtures::WriteHostFile(ExportFileOf(home), ExportOf({Exported("ChartLib", "Enabled", ChartZip(), c.hint)}));
    // Covers the whole temporary folder, with the archives and the export, not just the
    // installation.
    const Tree before = DetailedSnapshot(dir.path());
    HostFileSystem host;
    ScriptedInteraction ui;
    const Imported imported = Import(host, home, ui);
    ASSERT_TRUE(imported.plan) << c.name << ": " << imported.plan.error().reason;
    ASSERT_EQ(imported.plan->lines.size(), 1u);
    // A missing archive must leave everything as it was, so there is nothing further to check.
    if (!c.found) {
      EXPECT_EQ(imported.plan->lines[0].state, ImportLine::State::Missing) << c.name;
      EXPECT_FALSE(imported.plan->complete()) << c.name;
      EXPECT_EQ(DetailedSnapshot(dir.path()), before) << c.name;
      continue;
    }
    ASSERT_EQ(imported.plan->lines[0].state, ImportLine::State::Install) << c.name;
    // The plan names the file that was really found, not the hint.
    EXPECT_EQ(imported.plan->archives[0].fileName, *c.found) << c.name;
    EXPECT_EQ(imported.extraction.outcome, Extraction::Outcome::Installed) << c.name;
    EXPECT_EQ(TempDir::ReadHost(home / "PureLibraries/UserLibraries/ChartLib"), kChartLib) << c.name;
  }
}

TEST(Import, RefusesWhatCannotBeImportedWhole) {
  // Not recorded where it came from, or its archive not in the folder.
  {
    TempDir dir;
    const fs::path home = dir.path() / "PB";
    LayImport(home);
    // GridLib stays in the export, but its archive is gone.
    fs::remove(FromOf(home) / GridZip().name);
    fixtures::WriteHostFile(
        ExportFileOf(home),
        ExportOf({Exported("ChartLib", "Enabled", ChartZip()), Exported("GridLib", "Disabled", GridZip()),
                  R"({"name":"Old","status":"Enabled","pbVersion":"","recorded":false,"archive":"","sha256":"","files":[]})"}));
    HostFileSystem host;
    ScriptedInteraction ui;
    const Imported imported = Import(host, home, ui);
    ASSERT_TRUE(imported.plan) << imported.plan.error().reason;
    // One archive is at hand, yet the plan as a whole is incomplete, and Import() then extracts
    // nothing.
    EXPECT_EQ(States(*imported.plan), std::vector({ImportLine::State::Install, ImportLine::State::Missing,
                                                   ImportLine::State::NotRecorded}));
    EXPECT_FALSE(imported.plan->complete());
  }
  // Two archives with different files at one place clash; the same file
  // from both does not.
  for (const bool same : {true, false}) {
    TempDir dir;
    const fs::path home = dir.path() / "PB";
    // GridLib's archive stays in the folder too, but the export written below does not mention it.
    LayImport(home);
    // Brings its own Help\Shared.chm, the place that ChartLib's archive fills as well. Whether its
    // bytes are equal is the only difference between the two turns.
    const Archive other{"Other.zip",
                        fixtures::BuildZip({{.name = "OtherLib", .data = Library("OtherLib")},
                                            {.name = "Help/Shared.chm", .data = same ? "shared help" : "its own"}}),
                        {{"PureLibraries\\UserLibraries\\OtherLib", Library("OtherLib")},
                         {"Help\\Shared.chm", same ? "shared help" : "its own"}}};
    fixtures::WriteHostFile(FromOf(home) / other.name, other.bytes);
    fixtures::WriteHostFile(ExportFileOf(home), ExportOf({Exported("ChartLib", "Enabled", ChartZip()),
                                                          Exported("OtherLib", "Enabled", other)}));
    HostFileSystem host;
    ScriptedInteraction ui;
    const Imported imported = Import(host, home, ui);
    ASSERT_TRUE(imported.plan) << imported.plan.error().reason;
    if (same) {
      // Equal bytes leave no question which file to keep, so the import goes through.
      EXPECT_TRUE(imported.plan->clashes.empty());
      EXPECT_EQ(imported.extraction.outcome, Extraction::Outcome::Installed);
      EXPECT_EQ(TempDir::ReadHost(home / "Help/Shared.chm"), "shared help");
    } else {
      // The clash is found while planning, before a file is written, and it makes the plan
      // incomplete.
      ASSERT_EQ(imported.plan->clashes.size(), 1u);
      EXPECT_EQ(imported.plan->clashes[0].path, "Help\\Shared.chm");
      EXPECT_FALSE(imported.plan->complete());
    }
  }
}

TEST(Import, ReadsOnlyAnExport) {
  const std::string chart = Exported("ChartLib", "Enabled", ChartZip());
  // Exports ChartLib's entry with the first occurrence of from replaced. The text must occur in
  // the entry: otherwise find() gives npos and replace() throws.
  const auto with = [&chart](const std::string& from, const std::string& to) {
    std::string changed = chart;
    changed.replace(changed.find(from), from.size(), to);
    return ExportOf({changed});
  };
  // Each text differs from a valid export in one point. For the size that is text, "size":N
  // becomes "size":"1","x":N, which is still sound JSON, so the refusal has to come from the kind
  // of the value and not from a syntax error.
  const std::pair<const char*, std::string> bad[] = {
      {"not JSON", "{\"libraries\": ["},
      {"a list", "[]"},
      {"no libraries", R"({"changes":[]})"},
      {"a status of another kind", with("\"Enabled\"", "\"On\"")},
      {"a name with a folder", with("\"ChartLib\"", R"("..\\ChartLib")")},
      {"a path outside", with(R"(Help\\Shared.chm)", R"(..\\..\\etc\\passwd)")},
      {"a drive", with(R"(Help\\Shared.chm)", R"(C:\\x)")},
      {"a short SHA-256", with("\"sha256\":\"", "\"sha256\":\"ab")},
      {"a size that is text", with("\"size\":", "\"size\":\"1\",\"x\":")},
      {"a library twice", ExportOf({chart, chart})},
  };
  for (const auto& [name, text] : bad) {
    const auto read = ReadExport(text);
    EXPECT_FALSE(read) << name;
    if (!read) {
      // Whatever the fault, the reason has to say that this is not an export.
      EXPECT_NE(read.error().reason.find("not an export"), std::string::npos) << name << ": " << read.error().reason;
    }
  }
  // The entry the cases above start from is accepted as it is, so each refusal was due to the
  // change made to it.
  const auto good = ReadExport(ExportOf({chart}));
  ASSERT_TRUE(good) << good.error().reason;
  ASSERT_EQ(good->size(), 1u);
  EXPECT_EQ((*good)[0].files.size(), 3u);
  EXPECT_EQ((*good)[0].sha256, Sha256Hex(ChartZip().bytes));
}

// Runs the import once without a fault. It returns the files as they should be afterwards and,
// through steps, how many steps the import took, so that the callers know where to break it.
Tree ImportReferenceAfter(size_t& steps) {
  ScratchRun run(kImport);
  HostFileSystem host = run.host();
  FaultInjectingFileSystem counting(host);
  // Steps are counted from 1, so 0 never stops the run and only counts.
  counting.crashAtStep(0);
  EXPECT_TRUE(run.changed(counting));
  steps = counting.steps();
  return FilesOnly(run);
}

// Killed at each step that changes a file, and as the record is told how it
// ended: after the next start the import is in the files and the record
// whole, or in neither.
TEST(CrashSafety, AnImportKilledAtAnyStepIsWholeOrAbsent) {
  KeptRecords kept;
  size_t steps = 0;
  const Tree after = ImportReferenceAfter(steps);
  // The state before, from a folder laid out but never imported into.
  const Tree before = FilesOnly(ScratchRun(kImport));
  // Six files are put in, so a smaller count would mean that the counter misses steps and the loop
  // below tests too little.
  ASSERT_GT(steps, 6u);
  // The one turn beyond the last step is for a kill after all the file steps are done, while the
  // record is being told.
  for (size_t step = 1; step <= steps + 1; ++step) {
    ScratchRun run(kImport);
    const bool killed = run.killedAt(step, [&] {
      // At steps + 1 no file step is left to be killed at, so the witness does it. It is set
      // inside the function that killedAt() runs, in the process that dies, and so does not remain
      // in the test's own.
      if (step > steps)
        SetChangeWitness([](FileSystem&, const std::string&, const FileIdentity&, bool) -> Status {
          ::raise(SIGKILL);
          // Never reached, but the function has to return a Status.
          return {};
        });
    });
    // A run that was not killed would test nothing, so the loop must not go on past it.
    ASSERT_TRUE(killed) << "step " << step;
    // Does what the next start would do, which is to finish or undo what the kill left half done.
    run.recover();
    const Tree now = FilesOnly(run);
    ASSERT_TRUE(now == before || now == after) << "killed at step " << step << "\n" << Describe(now);
    // Files that are whole are not enough: the record has to hold the import exactly when the
    // files do.
    EXPECT_EQ(Disagreement(run, now == after), "") << "killed at step " << step;
  }
}

TEST(DiskFaults, AnImportOnAFailingDiskIsWholeOrAbsent) {
  KeptRecords kept;
  size_t steps = 0;
  const Tree after = ImportReferenceAfter(steps);
  const Tree before = FilesOnly(ScratchRun(kImport));
  for (const FileOp op : {FileOp::Write, FileOp::Rename, FileOp::Link, FileOp::Stat, FileOp::Sync, FileOp::Create,
                          FileOp::OpenRead}) {
    // How often an import makes this kind of call. It is measured anew for each kind, on a run of
    // its own where 0 means that no call fails.
    size_t count = 0;
    {
      ScratchRun probe(kImport);
      HostFileSystem host = probe.host();
      FaultInjectingFileSystem counting(host);
      counting.failCalls({op}, 0, false);
      probe.change(counting);
      count = counting.calls();
    }
    for (size_t nth = 1; nth <= count; ++nth)
      for (const bool persist : {false, true}) {
        ScratchRun run(kImport);
        Told::Result result;
        {
          // The failing file system lives only in this block and is gone before recover(), which
          // then works on a sound disk.
          HostFileSystem host = run.host();
          FaultInjectingFileSystem failing(host);
          failing.failCalls({op}, nth, persist);
          result = run.change(failing).result;
        }
        run.recover();
        const Tree now = FilesOnly(run);
        const std::string what = "call " + std::to_string(nth) + " of kind " + std::to_string(static_cast<int>(op)) +
                                 (persist ? " and later ones" : "") + " failing";
        ASSERT_TRUE(now == before || now == after) << what << "\n" << Describe(now);
        // The result told has to fit the files: Done with the import in place, Failed with nothing
        // changed. After Pending either state is right, because the recovery decides it.
        if (result == Told::Result::Done) {
          EXPECT_EQ(now, after) << what;
        } else if (result == Told::Result::Failed) {
          EXPECT_EQ(now, before) << what;
        }
        EXPECT_EQ(Disagreement(run, now == after), "") << what;
      }
  }
}

}  // namespace
}  // namespace kestrel
