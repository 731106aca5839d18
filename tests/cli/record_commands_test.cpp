// The commands that read the installation's record: files, verify and
// history, in text and JSON, and that reading it never writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>
#include <map>
#include <regex>

#include "record/record.h"
#include "record/sha256.h"
#include "tests/cli/kestrel_run.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::Ran;

// An installation with one library that has no record, Old, and an archive for a second, Chart,
// that the tests install themselves. Having both lets a test compare what the commands say with a
// record and without one.
class RecordCommands : public ::testing::Test {
 protected:
  RecordCommands() {
    fs::create_directories(home());
    // Old is written straight into place and not installed by a command, so nothing records it.
    fixtures::WriteMainLibrary(home(), "Old", fixtures::BuildLibrary({}));
    archive = fixtures::WriteHostFile(dir.path() / "Chart.zip",
                                      fixtures::BuildZip({{.name = "Chart", .data = fixtures::BuildLibrary({})},
                                                          {.name = "Help/Chart.chm", .data = "chart help"},
                                                          {.name = "Examples/Chart/demo.pb", .data = "; demo"}}));
  }
  fs::path home() const { return dir.path() / "PB"; }
  // The scratch folder that receives standard error is the parent of the installation, so running
  // a command adds no file to the snapshots.
  Ran kestrel(const std::string& args) const {
    return test::RunKestrel(home(), args, dir.path());
  }
  std::string at(const std::string& relative) const { return (home() / relative).string(); }
  // Text that is not a JSON object gives an empty one here, so bad output shows up as missing
  // values in the checks that follow.
  static QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

  test::TempDir dir;
  fs::path archive;
};

TEST_F(RecordCommands, FilesVerifyAndHistorySayWhatTheRecordHolds) {
  // Nothing recorded yet: history is empty, every library unrecorded.
  Ran history = kestrel("history");
  EXPECT_EQ(history.code, 0);
  EXPECT_EQ(history.out, "");
  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  ASSERT_EQ(kestrel("disable Chart").code, 0);

  history = kestrel("history");
  // The times come from the clock, so only their form is checked. The pattern has to match the
  // whole output, which rules out a third change.
  EXPECT_EQ(history.code, 0) << history.err;
  EXPECT_TRUE(std::regex_match(history.out, std::regex("1\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\tinstall\tChart\n"
                                                       "2\t\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d\tdisable\tChart\n")))
      << history.out;
  // Changes are listed oldest first, so the install is at 0 and the disable at 1.
  const QJsonArray changes = Json(kestrel("--json history").out)["changes"].toArray();
  ASSERT_EQ(changes.size(), 2);
  EXPECT_EQ(changes[0].toObject()["action"].toString(), "install");
  EXPECT_EQ(changes[0].toObject()["archive"].toString(), "Chart.zip");
  EXPECT_EQ(changes[0].toObject()["sha256"].toString().size(), 64);
  EXPECT_EQ(changes[1].toObject()["names"].toArray()[0].toString(), "Chart");

  // Names as the catalogue compares them.
  const std::string chartFiles = at("PureLibraries/UserLibraries/Chart") + "\n" + at("Help/Chart.chm") + "\n" +
                                 at("Examples/Chart/demo.pb") + "\n";
  const Ran files = kestrel("files chart");
  EXPECT_EQ(files.code, 0) << files.err;
  EXPECT_EQ(files.out, chartFiles);
  // An unrecorded library is no error: the exit code stays 0, and a first line says where the list
  // comes from.
  const Ran old = kestrel("files Old");
  EXPECT_EQ(old.code, 0);
  EXPECT_EQ(old.out, "Old is not recorded; these are the files an uninstall collects:\n" +
                         at("PureLibraries/UserLibraries/Old") + "\n");
  EXPECT_FALSE(Json(kestrel("--json files Old").out)["recorded"].toBool());
  EXPECT_EQ(Json(kestrel("--json files Chart").out)["files"].toArray().size(), 3);

  // A disable rewrote the library's tag: still as recorded.
  Ran verify = kestrel("verify");
  EXPECT_EQ(verify.code, 0) << verify.out;
  EXPECT_EQ(verify.out, "");
  // Old is mentioned on standard error alone, so standard output stays empty when no recorded file
  // differs, and the exit code stays 0.
  EXPECT_EQ(verify.err, "kestrel: Old is not recorded\n");

  // Both texts are 10 bytes long, so a check of sizes alone would miss this change; the content
  // has to be read.
  fixtures::WriteHostFile(home() / "Help" / "Chart.chm", "chart hel!");  // the same size
  fs::remove(home() / "Examples" / "Chart" / "demo.pb");
  // With names given, just those are checked: Old is no longer mentioned, while the unknown Nobody
  // is. The exit code 1 comes with the two faults found in Chart.
  verify = kestrel("verify CHART Nobody");
  EXPECT_EQ(verify.code, 1);
  EXPECT_EQ(verify.out, at("Help/Chart.chm") + "\tchanged\n" + at("Examples/Chart/demo.pb") + "\tmissing\n");
  EXPECT_EQ(verify.err, "kestrel: Nobody is not recorded\n");
  // Without names the whole installation is checked again, so Old is back among the unrecorded.
  const QJsonObject json = Json(kestrel("--json verify").out);
  ASSERT_EQ(json["files"].toArray().size(), 2);
  EXPECT_EQ(json["files"].toArray()[1].toObject()["state"].toString(), "missing");
  EXPECT_EQ(json["notRecorded"].toArray()[0].toString(), "Old");
}

TEST_F(RecordCommands, ExportGivesEachLibraryWithItsArchiveAndFiles) {
  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  ASSERT_EQ(kestrel("disable Chart").code, 0);
  const Ran exported = kestrel("export");
  ASSERT_EQ(exported.code, 0) << exported.err;
  // Keyed by name, so the checks don't depend on the order of the export.
  std::map<std::string, QJsonObject> libraries;
  for (const QJsonValue& library : Json(exported.out)["libraries"].toArray())
    libraries[library["name"].toString().toStdString()] = library.toObject();
  ASSERT_EQ(libraries.size(), 2u) << exported.out;
  const QJsonObject chart = libraries["Chart"];
  EXPECT_EQ(chart["status"].toString(), "Disabled");
  EXPECT_TRUE(chart["recorded"].toBool());
  EXPECT_EQ(chart["archive"].toString(), "Chart.zip");
  // The hash is that of the archive file itself, not of the library inside it.
  EXPECT_EQ(chart["sha256"].toString().toStdString(), Sha256Hex(test::TempDir::ReadHost(archive)));
  const QJsonArray files = chart["files"].toArray();
  ASSERT_EQ(files.size(), 3);
  // The export gives paths relative to the installation and with backslashes, unlike the full
  // paths that files prints. The order is the archive's, which puts the help file second.
  EXPECT_EQ(files[1].toObject()["path"].toString(), "Help\\Chart.chm");
  EXPECT_EQ(files[1].toObject()["size"].toInt(), 10);
  EXPECT_EQ(files[1].toObject()["crc32"].toString(), "21e676fd");  // of "chart help"
  const QJsonObject old = libraries["Old"];
  EXPECT_FALSE(old["recorded"].toBool());
  // For an unrecorded library the export leaves archive and files empty; it does not list the
  // files an uninstall would collect.
  EXPECT_EQ(old["archive"].toString(), "");
  EXPECT_TRUE(old["files"].toArray().isEmpty());
}

TEST_F(RecordCommands, ReadingWritesNothingAndAnUntrustedRecordIsSaid) {
  for (const char* reading : {"history", "verify", "files Old", "list"}) {
    // Taken anew for each command, before any change was recorded, so a record created merely by
    // looking for one would show as a difference.
    const auto before = test::DetailedSnapshot(home());
    kestrel(reading);
    EXPECT_EQ(test::DetailedSnapshot(home()), before) << reading << ": no record is made";
  }
  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  // Now there is a record to read, and one snapshot serves all the commands: a write by any of
  // them would also fail the later comparisons.
  const auto recorded = test::DetailedSnapshot(home());
  for (const char* reading : {"history", "verify", "files Chart", "--json history", "list", "export"}) {
    kestrel(reading);
    EXPECT_EQ(test::DetailedSnapshot(home()), recorded) << reading;
  }

  // The record is replaced by 3000 bytes that are no record, while Chart's own files stay intact.
  fixtures::WriteHostFile(home() / kRecordFolder / kRecordName, std::string(3000, 'x'));
  const auto damaged = test::DetailedSnapshot(home());
  // The last two commands would change files. They too have to stop at the damaged record, before
  // they touch the library or write a new record over the old one.
  for (const char* command : {"history", "verify", "files Chart", "export", "uninstall Chart --yes", "disable Chart"}) {
    const Ran ran = kestrel(command);
    EXPECT_EQ(ran.code, 1) << command;
    EXPECT_NE(ran.err.find("cannot be trusted"), std::string::npos) << command << ": " << ran.err;
    EXPECT_EQ(test::DetailedSnapshot(home()), damaged) << command;
  }
}


// Enough files that several readers share them: what they find is still
// told once each, in the record's order.
TEST_F(RecordCommands, VerifyOfManyFilesTellsEachFaultInOrder) {
  std::vector<fixtures::ZipEntrySpec> entries{{.name = "Many", .data = fixtures::BuildLibrary({})}};
  // File i is 100 + i bytes long, from 100 for f0 to 159 for f59, so each has its own size.
  for (int i = 0; i < 60; ++i)
    entries.push_back({.name = "Examples/Many/f" + std::to_string(i) + ".pb", .data = std::string(100 + i, 'x')});
  const fs::path many = fixtures::WriteHostFile(dir.path() / "Many.zip", fixtures::BuildZip(entries));
  ASSERT_EQ(kestrel("install " + Quote(many.string()) + " --yes").code, 0);
  const auto example = [&](int i) { return home() / "Examples" / "Many" / ("f" + std::to_string(i) + ".pb"); };
  // Four kinds of fault, spread over the list: f3 is gone, f17 keeps its 117 bytes but with other
  // content, f41 becomes a folder, and f59 shrinks from 159 bytes to 5.
  fs::remove(example(3));
  fixtures::WriteHostFile(example(17), std::string(117, 'y'));
  fs::remove(example(41));
  fs::create_directory(example(41));  // a folder where the file was
  fixtures::WriteHostFile(example(59), "short");
  const Ran verify = kestrel("verify Many");
  EXPECT_EQ(verify.code, 1);
  // The order is that of the archive's entries. Sorted by name, f17 would come before f3. A folder
  // in a file's place counts as changed, not missing.
  EXPECT_EQ(verify.out, example(3).string() + "\tmissing\n" + example(17).string() + "\tchanged\n" +
                            example(41).string() + "\tchanged\n" + example(59).string() + "\tchanged\n");
}

}  // namespace
}  // namespace kestrel
