// Function names declared by more than one library: over the catalogue, and
// what an archive would add to it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/conflicts.h"
#include "installer/install_conflicts.h"
#include "installer/install_plan.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

class Conflicts : public ::testing::Test {
 protected:
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (const FunctionConflict& conflict : FindFunctionConflicts(files, catalogue)) out.push_back(ConflictLine(catalogue, conflict));
    return out;
  }
  std::vector<std::string> warnings(const std::string& archive) {
    std::vector<std::string> out;
    const auto plan = AnalyseArchive(files, archive);
    if (!plan) return {"no plan"};
    for (const InstallConflict& conflict : FindInstallConflicts(files, catalogue, *plan, archive))
      out.push_back(InstallConflictText(catalogue, conflict));
    return out;
  }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Installation installation{dir.home()};
  Catalogue catalogue;
  void read() { catalogue = ReadCatalogue(files, ui, installation); }
};

TEST(FunctionNames, CaseOfAsciiLettersOnly) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"OpenWindow", "openwindow", true}, {"Open_Window2", "OPEN_WINDOW2", true}, {"Open", "Opens", false},
      {"a@", "A`", false},  // neighbours of the letters in the code table
      {"Caf\xc3\xa9", "CAF\xc3\x89", false}, {"Caf\xc3\xa9", "caf\xc3\xa9", true}, {"", "", true},
      // Every letter from A to Z, the neighbours of both ends, names past
      // one word and bytes with the top bit set next to the letters' codes.
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456789", "abcdefghijklmnopqrstuvwxyz_0123456789", true},
      {"Az@[`{", "aZ@[`{", true}, {"Prefix_Of_Nine_Z", "prefix_of_nine_z", true}, {"x\xc1\xda", "X\xe1\xfa", false},
      {"Exactly8", "EXACTLY8", true}, {"Exactly8", "EXACTLY8x", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FunctionNamesEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
    // Declared by two owners, the names clash exactly when they are equal.
    const std::string a = c.a, b = c.b;
    const auto found = FindNameClashes(
        [&](const NameSink& sink) {
          sink(a, 0);
          sink(b, 1);
        },
        2);
    EXPECT_EQ(found.size(), c.equal ? 1u : 0u) << c.a << " " << c.b;
  }
}

TEST(FunctionNames, ClashesBeyondTheAnnouncedNumber) {
  // Far more names than were announced: nearly every bucket is shared, the
  // exact table grows, and every second declaration is still found, in the
  // order of the first ones.
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("Function" + std::to_string(i));
  const std::string late = "FUNCTION14";
  auto declared = [&](const NameSink& sink) {
    for (const std::string& name : names) sink(name, 0);
    for (size_t i = names.size(); i-- > 0;)
      if (i % 7 == 0) sink(names[i], 1);
    sink(late, 2);
  };
  const std::vector<NameClash> found = FindNameClashes(declared, 0);
  ASSERT_EQ(found.size(), (names.size() + 6) / 7);
  for (size_t k = 0; k < found.size(); ++k) {
    EXPECT_EQ(found[k].name, names[k * 7]);
    EXPECT_EQ(found[k].owners, (k == 2 ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{0, 1}));
  }
}

TEST_F(Conflicts, EveryKindOfClashInCatalogueOrder) {
  const std::vector<std::string> expected = test::WriteClashingInstallation(dir.path());
  read();
  EXPECT_EQ(lines(), expected);

  // Two copies of one library in different folders are two libraries.
  fixtures::LibrarySpec alone;
  alone.functions.resize(1);
  alone.functions[0].name = "BetaOnly";
  fixtures::WriteMainLibrary(dir.path(), "Beta", fixtures::BuildLibrary(alone), "Older");
  read();
  std::vector<std::string> more = expected;
  more.insert(more.begin() + 3, "BetaOnly\tBeta (Enabled), Beta (Enabled)");
  EXPECT_EQ(lines(), more);
}

TEST_F(Conflicts, OneReadingOfEveryFileFindsWhatTheCatalogueAndItsNamesFind) {
  const std::vector<std::string> expected = test::WriteClashingInstallation(dir.path());
  // Enough libraries besides for several reading threads: every seventh
  // shares a name with the one before it, every ninth has no functions,
  // every thirteenth is no library, some lie in sub-folders.
  for (int i = 0; i < 200; ++i) {
    fixtures::LibrarySpec spec;
    if (i % 9 != 0) {
      spec.functions.resize(3);
      spec.functions[0].name = "Filler" + std::to_string(i) + "A";
      spec.functions[1].name = "Filler" + std::to_string(i % 7 == 0 ? i - 1 : i) + "B";
      spec.functions[2].name = "Filler" + std::to_string(i) + "_END";  // hidden, seen by the compiler
    }
    if (i % 4 == 0) spec.state = "KCAB";
    const std::string bytes = i % 13 == 0 ? std::string("not a library") : fixtures::BuildLibrary(spec);
    fixtures::WriteMainLibrary(dir.path(), "Filler" + std::to_string(i), bytes, i % 3 ? "" : "More");
  }
  read();
  const std::vector<std::string> separate = lines();
  CatalogueConflicts together = ReadCatalogueConflicts(files, ui, installation);
  std::vector<std::string> joint;
  for (const FunctionConflict& conflict : together.conflicts)
    joint.push_back(ConflictLine(together.catalogue, conflict));
  EXPECT_EQ(joint, separate);
  for (const std::string& line : expected) EXPECT_NE(std::find(joint.begin(), joint.end(), line), joint.end()) << line;
  EXPECT_NE(std::find(joint.begin(), joint.end(), "Filler20B\tFiller20 (Disabled), Filler21 (Enabled)"), joint.end());
  ASSERT_EQ(together.catalogue.entries.size(), catalogue.entries.size());
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    EXPECT_EQ(together.catalogue.entries[i].path, catalogue.entries[i].path);
    EXPECT_EQ(together.catalogue.entries[i].status, catalogue.entries[i].status);
  }
  EXPECT_TRUE(ui.shown.empty());
}

TEST_F(Conflicts, NoneWithoutClashes) {
  read();
  EXPECT_TRUE(FindFunctionConflicts(files, catalogue).empty());
  fixtures::LibrarySpec one;
  one.functions.resize(2);
  one.functions[0].name = "Same";
  one.functions[1].name = "SAME";  // one library declaring a name twice
  fixtures::WriteMainLibrary(dir.path(), "One", fixtures::BuildLibrary(one));
  fixtures::WriteMainLibrary(dir.path(), "Other", fixtures::BuildLibrary({}));
  read();
  EXPECT_TRUE(FindFunctionConflicts(files, catalogue).empty());
}

TEST_F(Conflicts, ArchiveAgainstTheInstalledLibraries) {
  test::WriteClashingInstallation(dir.path());
  read();
  const auto archive = dir.path() / "in" / "Pack.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  EXPECT_EQ(warnings(archive.string()), test::ClashingArchiveWarnings());

  // The same library installed again clashes with nothing; a damaged entry
  // is no library to warn of.
  const auto again = dir.path() / "in" / "Again.zip";
  fixtures::WriteHostFile(again, fixtures::BuildZip({{.name = "ALPHA", .data = fixtures::BuildLibrary({})}}));
  EXPECT_EQ(warnings(again.string()), std::vector<std::string>{});
  std::string zip = test::ClashingArchive();
  fixtures::PatchCrc(zip, 0, 1);
  const auto damaged = dir.path() / "in" / "Damaged.zip";
  fixtures::WriteHostFile(damaged, zip);
  const std::vector<std::string> all = test::ClashingArchiveWarnings();
  EXPECT_EQ(warnings(damaged.string()), std::vector<std::string>(all.begin() + 2, all.end()));
}

}  // namespace
}  // namespace kestrel
