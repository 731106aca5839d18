// kestrel import: what one installation exported comes back on another from
// a folder of archives, or nothing changes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <filesystem>

#include "tests/cli/kestrel_run.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using test::Quote;
using test::Ran;

// The header text goes into the library's bytes, so Chart and Grid differ in content and not just
// in file name, and so do the archives built from them.
std::string Library(const char* text) {
  fixtures::LibrarySpec spec;
  spec.headerText = text;
  return fixtures::BuildLibrary(spec);
}

// Two installations and a folder of archives under one temporary folder. The constructor fills the
// source through the real commands and saves its export, so each test starts with an untouched
// target and a set ready to import.
class ImportCommand : public ::testing::Test {
 protected:
  ImportCommand() {
    for (const fs::path& home : {source(), target()}) fs::create_directories(home / "PureLibraries" / "UserLibraries");
    fixtures::WriteHostFile(from() / "Chart.zip",
                            fixtures::BuildZip({{.name = "Chart", .data = Library("Chart")},
                                                {.name = "Help/Chart.chm", .data = "chart help"}}));
    fixtures::WriteHostFile(from() / "Grid.zip", fixtures::BuildZip({{.name = "Grid", .data = Library("Grid")},
                                                                     {.name = "Grid.res", .data = fixtures::BuildResident()}}));
    // What the source installation exports: Chart enabled, Grid disabled.
    for (const std::string& step : {"install " + Quote((from() / "Chart.zip").string()) + " --yes",
                                    "install " + Quote((from() / "Grid.zip").string()) + " --yes",
                                    std::string("disable Grid")}) {
      // The steps run in this order because Grid has to be installed before it can be disabled. A
      // constructor can't use ASSERT, which returns from its function, so a failed step is
      // reported and the set-up goes on.
      const Ran ran = kestrel(source(), step);
      EXPECT_EQ(ran.code, 0) << step << ": " << ran.err;
    }
    const Ran exported = kestrel(source(), "export");
    EXPECT_EQ(exported.code, 0) << exported.err;
    // The export is kept beside the two installations, not inside them, so it never shows up in a
    // snapshot of the target.
    fixtures::WriteHostFile(exportFile(), exported.out);
  }
  fs::path source() const { return dir.path() / "source"; }
  fs::path target() const { return dir.path() / "target"; }
  fs::path from() const { return dir.path() / "archives"; }
  fs::path exportFile() const { return dir.path() / "set.json"; }
  Ran kestrel(const fs::path& home, const std::string& args) const {
    return test::RunKestrel(home, args, dir.path());
  }
  // The extra arguments are joined on as they are, so a replacement for the default needs its own
  // leading space.
  Ran import(const std::string& more = " --yes") const {
    return kestrel(target(), "import " + Quote(exportFile().string()) + " --from " + Quote(from().string()) + more);
  }

  test::TempDir dir;
};

TEST_F(ImportCommand, BringsTheExportedSetBackAndThenNeedsNothing) {
  Ran ran = import();
  ASSERT_EQ(ran.code, 0) << ran.err;
  // Only the plan is compared, one line for each library up to the closing text. If that text were
  // missing, find would give npos and the whole output would be compared.
  EXPECT_EQ(ran.out.substr(0, ran.out.find("The above")), "Chart\tEnabled\tChart.zip\nGrid\tDisabled\tGrid.zip\n");
  EXPECT_EQ(kestrel(target(), "list").out, kestrel(source(), "list").out);
  EXPECT_EQ(test::TempDir::ReadHost(target() / "Residents" / "Grid.res"),
            test::TempDir::ReadHost(source() / "Residents" / "Grid.res"));
  // The import is recorded as one change that names both libraries, though Grid also had to end up
  // disabled.
  const Ran history = kestrel(target(), "history");
  EXPECT_NE(history.out.find("\timport\tChart, Grid\n"), std::string::npos) << history.out;
  EXPECT_EQ(kestrel(target(), "verify").code, 0);

  // Exported again, each library names its own archive.
  const QJsonArray libraries =
      QJsonDocument::fromJson(QByteArray::fromStdString(kestrel(target(), "export").out)).object()["libraries"].toArray();
  // This has to stop the test on a wrong count, since the next lines index both elements.
  ASSERT_EQ(libraries.size(), 2);
  EXPECT_EQ(libraries[0].toObject()["archive"].toString(), "Chart.zip");
  EXPECT_EQ(libraries[1].toObject()["archive"].toString(), "Grid.zip");

  // Taken after the first import, so the second must leave the files and the record as they are,
  // with no further change added to the history.
  const auto imported = test::DetailedSnapshot(target());
  ran = import();
  EXPECT_EQ(ran.code, 0) << ran.err;
  EXPECT_EQ(ran.out,
            "Chart\tEnabled\tinstalled already\nGrid\tDisabled\tinstalled already\n"
            "Nothing to import: every library is installed already.\n");
  EXPECT_EQ(test::DetailedSnapshot(target()), imported);
}

TEST_F(ImportCommand, ChangesNothingWhenAnythingIsMissingOrUnsaid) {
  // Grid.zip still exists one folder up, but not in the folder given to --from, so it counts as
  // missing.
  fs::rename(from() / "Grid.zip", dir.path() / "Grid.zip");
  const auto before = test::DetailedSnapshot(target());
  Ran ran = import();
  EXPECT_EQ(ran.code, 1);
  // The plan is printed in full even when the import fails: Chart is found and listed, yet the
  // snapshot below shows that it was not installed either.
  EXPECT_NE(ran.out.find("Chart\tEnabled\tChart.zip\n"), std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("Grid\tDisabled\tmissing: no archive with SHA-256 "), std::string::npos) << ran.out;
  EXPECT_NE(ran.err.find("nothing was imported"), std::string::npos) << ran.err;
  EXPECT_EQ(test::DetailedSnapshot(target()), before);

  // The expected exit code tells a wrong command line, 2, from a command that was understood but
  // could not be carried out, 1.
  struct Bad {
    const char* what;
    std::string args;
    int code;
  };
  // This is valid JSON, but an array where an export is an object, so parsing alone does not
  // reject it.
  fixtures::WriteHostFile(dir.path() / "list.json", "[1, 2]");
  const Bad bad[] = {
      {"no --from", "import " + Quote(exportFile().string()) + " --yes", 2},
      {"--from elsewhere", "list --from " + Quote(from().string()), 2},
      {"not an export", "import " + Quote((dir.path() / "list.json").string()) + " --from " + Quote(from().string()) +
                            " --yes",
       1},
      {"no such file", "import " + Quote((dir.path() / "none.json").string()) + " --from " + Quote(from().string()), 1},
      {"no such folder", "import " + Quote(exportFile().string()) + " --from " + Quote((dir.path() / "none").string()),
       1},
      {"not confirmed", "import " + Quote(exportFile().string()) + " --from " + Quote(dir.path().string()), 1},
  };
  // Both archives must be in place again before the cases run, also in the outer folder that the
  // unconfirmed case searches. Otherwise that case would end with 1 for a missing archive instead
  // of for the missing --yes, which standard input from /dev/null can't make up for.
  fs::rename(dir.path() / "Grid.zip", from() / "Grid.zip");
  fs::copy(from() / "Chart.zip", dir.path() / "Chart.zip");
  fs::copy(from() / "Grid.zip", dir.path() / "Grid.zip");
  for (const Bad& b : bad) {
    ran = kestrel(target(), b.args);
    EXPECT_EQ(ran.code, b.code) << b.what << ": " << ran.err;
    // Each case is compared with the state before the first failed import, so a change left by an
    // earlier one would show too.
    EXPECT_EQ(test::DetailedSnapshot(target()), before) << b.what;
  }
}

}  // namespace
}  // namespace kestrel
