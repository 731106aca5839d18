// kestrel undo from the command line: what it shows and asks, its exit codes,
// the marks history shows, and the store limit kept in the record.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include "platform/files/host_files.h"
#include "record/record.h"
#include "record/recording.h"
#include "tests/cli/kestrel_run.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::Ran;

// Starts from a home whose Chart library has the help text "old help", with an archive at hand
// that carries another Chart, the help text "new help" and an example the home lacks. The text
// help() returns therefore tells whether the change or its undoing is in force.
class UndoCommand : public ::testing::Test {
 protected:
  UndoCommand() {
    fixtures::WriteMainLibrary(home(), "Chart", fixtures::BuildLibrary({}));
    fixtures::WriteHelpFile(home(), "Chart.chm", "old help");
    fixtures::LibrarySpec spec;
    spec.headerText = "New";
    archive = fixtures::WriteHostFile(dir.path() / "Chart.zip",
                                      fixtures::BuildZip({{.name = "Chart", .data = fixtures::BuildLibrary(spec)},
                                                          {.name = "Help/Chart.chm", .data = "new help"},
                                                          {.name = "Examples/Chart/demo.pb", .data = "; demo"}}));
  }
  fs::path home() const { return dir.path() / "PB"; }
  // Every call works on the same home, so the changes recorded by one run are there for the next
  // to list or undo.
  Ran kestrel(const std::string& args) const {
    return test::RunKestrel(home(), args, dir.path());
  }
  std::string help() const { return test::TempDir::ReadHost(home() / "Help" / "Chart.chm"); }
  // Text that is not JSON, or has no "changes", gives an empty array rather than an error.
  static QJsonArray Changes(const std::string& text) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object()["changes"].toArray();
  }

  test::TempDir dir;
  fs::path archive;
};

TEST_F(UndoCommand, ShowsAsksUndoesAndMarksTheHistory) {
  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  ASSERT_EQ(help(), "new help");

  // Shown and asked; without a terminal nor --yes, nothing is done.
  Ran undo = kestrel("undo");
  // Exit code 1 with the full listing in the output: the question was put but nobody said yes, and
  // the help text below must still be the new one.
  EXPECT_EQ(undo.code, 1);
  EXPECT_NE(undo.out.find("Undo change 1 (reinstall Chart)"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("will be erased :\n- "), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("demo.pb\n"), std::string::npos) << undo.out;
  EXPECT_NE(undo.out.find("put back as they were :\n"), std::string::npos) << undo.out;
  EXPECT_EQ(help(), "new help");

  undo = kestrel("undo --yes");
  EXPECT_EQ(undo.code, 0) << undo.out << undo.err;
  EXPECT_EQ(help(), "old help");
  EXPECT_FALSE(fs::exists(home() / "Examples" / "Chart" / "demo.pb"));

  Ran history = kestrel("history");
  EXPECT_NE(history.out.find("\treinstall\tChart\tundone by 2\n"), std::string::npos) << history.out;
  EXPECT_NE(history.out.find("\tundo\tChart\tundoes 1\n"), std::string::npos) << history.out;
  QJsonArray changes = Changes(kestrel("--json history").out);
  // The install is change 1 at index 0 and the undo is change 2 at index 1. The size is asserted
  // first because the checks below index the array.
  ASSERT_EQ(changes.size(), 2);
  EXPECT_TRUE(changes[0].toObject()["undone"].toBool());
  EXPECT_EQ(changes[0].toObject()["undoneBy"].toInt(), 2);
  EXPECT_EQ(changes[0].toObject()["kept"].toString(), "whole");
  EXPECT_EQ(changes[1].toObject()["undoes"].toInt(), 1);
  EXPECT_TRUE(changes[1].toObject()["undoneBy"].isNull());

  // Undone by its number, with the limit of the store given on the way.
  undo = kestrel("--keep-mib 7 undo 2 --yes");
  EXPECT_EQ(undo.code, 0) << undo.out << undo.err;
  EXPECT_EQ(help(), "new help");
  changes = Changes(kestrel("--json history").out);
  // Undoing change 2 brings change 1 back into force, so the two "undone" marks swap.
  EXPECT_FALSE(changes[0].toObject()["undone"].toBool());
  EXPECT_TRUE(changes[1].toObject()["undone"].toBool());
  HostFileSystem host;
  auto record = Record::OpenForReading(host, home().string() + "/");
  ASSERT_TRUE(record && *record);
  // A setting that cannot be read falls back to nullopt and fails the comparison just as a missing
  // one does.
  EXPECT_EQ((*record)->setting(kKeepMibSetting).valueOr(std::nullopt), std::optional<int64_t>(7));
}

TEST_F(UndoCommand, RefusesWithExitOneAndTakesOnlyANumber) {
  Ran nothing = kestrel("undo --yes");
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err, "kestrel: nothing to undo\n");

  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  ASSERT_EQ(kestrel("disable Chart").code, 0);
  // The disable is change 2 and came after the install, so undoing change 1 alone is refused and
  // the answer names the change in its way.
  const Ran refused = kestrel("undo 1 --yes");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE((refused.out + refused.err).find("change 2"), std::string::npos) << refused.out << refused.err;
  EXPECT_EQ(help(), "new help");

  // A word, a second number and a negative number are errors of usage and end with 2, which
  // scripts can tell from the 1 of a refusal.
  for (const char* wrong : {"undo two", "undo 1 2", "undo -1"}) {
    const Ran usage = kestrel(wrong);
    EXPECT_EQ(usage.code, 2) << wrong;
  }
}

// A read-only file an uninstall leaves in place is not recorded as deleted:
// undo puts back the others and leaves it be.
TEST_F(UndoCommand, AFileTheUninstallLeftIsNotCountedAsDeleted) {
  ASSERT_EQ(kestrel("install " + Quote(archive.string()) + " --yes").code, 0);
  const fs::path demo = home() / "Examples" / "Chart" / "demo.pb";
  // Taking away every write bit is what makes the file read-only to the uninstall; its text stays
  // "new help" throughout.
  fs::permissions(home() / "Help" / "Chart.chm", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(kestrel("uninstall Chart --yes").code, 1);  // the help file could not be deleted
  ASSERT_TRUE(fs::exists(home() / "Help" / "Chart.chm"));
  ASSERT_FALSE(fs::exists(demo));
  const Ran undo = kestrel("undo --yes");
  EXPECT_EQ(undo.code, 0) << undo.out << undo.err;
  EXPECT_TRUE(fs::exists(demo));
  EXPECT_TRUE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "Chart"));
  EXPECT_EQ(help(), "new help");
  // After the undo the library must also pass the program's own check, with the file that never
  // left counted in.
  EXPECT_EQ(kestrel("verify Chart").code, 0);
}

}  // namespace
}  // namespace kestrel
