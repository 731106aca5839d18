// Libraries that use a library the installation lacks or holds disabled, the
// harm a disable or uninstall would do, and what an archive changes in the
// libraries it replaces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "catalogue/health.h"
#include "installer/install_compare.h"
#include "installer/install_plan.h"
#include "maintenance/uninstall.h"
#include "platform/files/host_files.h"
#include "platform/files/windows_path.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fx = fixtures;

// A user library; disabled ones start with "-", one in a sub-folder of the
// main folder as "Folder/Name".
struct UserLib {
  std::string name;
  // Names as the library itself spells them; the warnings repeat this spelling.
  std::vector<std::string> uses;
  // The default lets a case leave the functions out.
  std::vector<std::string> functions = {};
};

// Turns plain names into a library description. Each function takes no parameters, and an empty
// list gets one function named F, so a library built from this has at least one.
fx::LibrarySpec Spec(const std::vector<std::string>& uses, const std::vector<std::string>& functions,
                     bool disabled = false) {
  fx::LibrarySpec spec;
  spec.libs = uses;
  for (const std::string& name : functions) {
    fx::FunctionSpec f;
    f.name = name;
    f.prototype = "()";
    spec.functions.push_back(f);
  }
  if (spec.functions.empty()) {
    fx::FunctionSpec f;
    f.name = "F";
    f.prototype = "()";
    spec.functions.push_back(f);
  }
  // KCAB is the state mark of a disabled library; without it the description keeps its default
  // state.
  if (disabled) spec.state = "KCAB";
  return spec;
}

class Health : public ::testing::Test {
 protected:
  // Writes both kinds of libraries to disk and then reads the catalogue, which has to come last to
  // see them. The dash is cut off before the slash is looked for: "-B" gives a disabled B in the
  // main folder, "Extra/b" an enabled b in the sub-folder Extra.
  void write(const std::vector<UserLib>& libraries, const std::vector<std::string>& compilerLibraries) {
    for (const UserLib& library : libraries) {
      std::string name = library.name, folder;
      const bool disabled = name[0] == '-';
      if (disabled) name.erase(0, 1);
      if (const size_t slash = name.find('/'); slash != std::string::npos) {
        folder = name.substr(0, slash);
        name.erase(0, slash + 1);
      }
      fx::WriteMainLibrary(dir.path(), name, fx::BuildLibrary(Spec(library.uses, library.functions, disabled)), folder);
    }
    // These files hold a line of text instead of a built library, so the tests pass only if
    // compiler libraries are recognised by name alone.
    for (const std::string& path : compilerLibraries)
      fx::WriteHostFile(dir.path() / "PureLibraries" / path, "stand-in\n");
    catalogue = ReadCatalogue(files, ui, installation);
  }

  // One line per problem, in the order found. The entry of a problem is an index into the
  // catalogue passed in, so both must come from the same reading.
  std::vector<std::string> problems() {
    std::vector<std::string> lines;
    for (const LibraryProblem& problem : FindLibraryProblems(files, installation, catalogue))
      lines.push_back(FileNamePart(catalogue.entries[problem.entry].path) + " " + LibraryProblemText(problem));
    return lines;
  }

  // Declared first because installation takes its path from dir.home() when the fixture is built.
  test::TempDir dir;
  HostFileSystem files;
  test::ScriptedInteraction ui;
  Installation installation{dir.home()};
  Catalogue catalogue;
};

TEST_F(Health, ProblemsAsTheCompilerWouldMeetThem) {
  struct Case {
    const char* what;
    std::vector<UserLib> libraries;
    // Paths below PureLibraries, where a slash leads into a sub-folder.
    std::vector<std::string> compiler;
    // Compared as a whole list, so the order and the absence of further lines count too.
    std::vector<std::string> expected;
  };
  // An enabled library outweighs a disabled one of the same name: with "-B" in the main folder and
  // "Extra/b" enabled, A is served. A library that uses itself has no problem even when disabled.
  // Z is written before M in the last case, yet M is reported first, and M's own problems follow
  // the order of its uses.
  const std::vector<Case> cases = {
      {"in the root of PureLibraries", {{"A", {"Object"}}}, {"Object"}, {}},
      {"in a sub-folder of PureLibraries", {{"A", {"Gadget"}}}, {"Windows/Gadget"}, {}},
      {"in another case", {{"A", {"GADGET", "object"}}}, {"Windows/gadget", "OBJECT"}, {}},
      {"missing", {{"A", {"Gadget", "Foo"}}}, {"Windows/Gadget"}, {"A uses Foo, which is not installed"}},
      {"a name that only begins another", {{"A", {"Gad"}}}, {"Windows/Gadget"}, {"A uses Gad, which is not installed"}},
      {"a file with an extension is no library", {{"A", {"Foo"}}}, {"Foo.txt"}, {"A uses Foo, which is not installed"}},
      {"a user library in a sub-folder", {{"A", {"B"}}, {"Extra/B", {}}}, {}, {}},
      {"disabled", {{"A", {"B"}}, {"-B", {}}}, {}, {"A uses B, which is disabled"}},
      {"disabled in another case", {{"A", {"b"}}, {"-B", {}}}, {}, {"A uses b, which is disabled"}},
      {"one disabled, one enabled", {{"A", {"B"}}, {"-B", {}}, {"Extra/b", {}}}, {}, {}},
      {"disabled, but the compiler has one", {{"A", {"B"}}, {"-B", {}}}, {"B"}, {}},
      {"a disabled user of a missing library", {{"-A", {"Foo"}}}, {}, {"A uses Foo, which is not installed"}},
      {"uses itself", {{"A", {"A"}}, {"-B", {"b"}}}, {}, {}},
      {"a cycle", {{"A", {"B"}}, {"B", {"A"}}}, {}, {}},
      {"a cycle through a disabled one", {{"A", {"B"}}, {"-B", {"A"}}}, {}, {"A uses B, which is disabled"}},
      {"named twice", {{"A", {"Foo", "FOO"}}}, {}, {"A uses Foo, which is not installed"}},
      {"in list order", {{"Z", {"X"}}, {"M", {"Y", "X"}}}, {}, {"M uses Y, which is not installed", "M uses X, which is not installed", "Z uses X, which is not installed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // User and compiler libraries both lie below PureLibraries, so this clears what the case
    // before left. The catalogue needs no reset, as write() reads it anew.
    std::filesystem::remove_all(dir.path() / "PureLibraries");
    write(c.libraries, c.compiler);
    EXPECT_EQ(problems(), c.expected);
  }
}

TEST_F(Health, WarnsOfWhatADisableOrUninstallBreaks) {
  struct Case {
    const char* what;
    std::vector<UserLib> libraries;
    std::vector<std::string> compiler;
    // True asks about an uninstall, false about a disable; the wording of the warning follows from
    // it.
    bool remove;
    std::vector<std::string> expected;
  };
  // A warning is due only for harm that the change itself would do. In the case with "-B", A
  // already lacks an enabled B, so removing the disabled one adds nothing; a disabled user has
  // nothing to lose, and B using itself goes away with it.
  const std::vector<Case> cases = {
      {"disable", {{"A", {"B"}}, {"B", {}}, {"C", {"b"}}}, {}, false,
       {"A uses B, which will be disabled", "C uses b, which will be disabled"}},
      {"uninstall", {{"A", {"B"}}, {"B", {}}}, {}, true, {"A uses B, which will no longer be installed"}},
      {"uninstall, a disabled one stays", {{"A", {"B"}}, {"B", {}}, {"Extra/b", {}, {}}}, {}, true, {}},
      {"the compiler has one too", {{"A", {"B"}}, {"B", {}}}, {"Windows/B"}, false, {}},
      {"a disabled user is not harmed", {{"-A", {"B"}}, {"B", {}}}, {}, true, {}},
      {"a user that lacked it already", {{"A", {"B"}}, {"-B", {}}}, {}, true, {}},
      {"itself", {{"B", {"B"}}}, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir.path() / "PureLibraries");
    write(c.libraries, c.compiler);
    // The library to be changed is B in each case, so a case has to include one.
    EXPECT_EQ(HarmWarnings(files, installation, catalogue, "B", c.remove), c.expected);
  }
}

TEST_F(Health, TheUninstallQuestionEndsWithTheWarnings) {
  write({{"A", {"B"}}, {"B", {}}}, {});
  const std::vector<std::string> warnings = HarmWarnings(files, installation, catalogue, "B", true);
  // No answer was prepared for ui, and the question then counts as declined.
  EXPECT_EQ(UninstallLibrary(files, installation, ui, "B", warnings), UninstallOutcome::Declined);
  ASSERT_EQ(ui.shown.size(), 1u);
  const std::string& text = ui.shown[0].text;
  // The text is compared from "Continue ?" to its very end, so nothing may follow the warnings. If
  // the question were missing, substr would throw and the test would fail.
  EXPECT_EQ(text.substr(text.find("Continue ?")), "Continue ?\n\nA uses B, which will no longer be installed\n");
}

TEST_F(Health, AnArchiveSaysWhatItReplaces) {
  fx::WriteMainLibrary(dir.path(), "Chart", fx::BuildLibrary(Spec({"Gadget"}, {"ChartOpen", "ChartOld", "ChartFree"})));
  // Three ways an example can compare with the archive's: the same bytes, other bytes of the same
  // length (nine each), and another length (3 against 12).
  fx::WriteExampleFile(dir.path(), "Chart", "Same.pb", "same bytes");
  fx::WriteExampleFile(dir.path(), "Chart", "Other.pb", "old bytes");
  fx::WriteExampleFile(dir.path(), "Chart", "Longer.pb", "old");
  catalogue = ReadCatalogue(files, ui, installation);
  const std::string archive = fx::WriteHostFile(dir.path() / "Chart.zip",
      fx::BuildZip({
          {.name = "Chart", .data = fx::BuildLibrary(Spec({"Gadget", "Map"}, {"chartopen", "ChartFree", "ChartNew", "ChartMore"}))},
          {.name = "Examples/Chart/Same.pb", .data = "same bytes"},
          {.name = "Examples/Chart/Other.pb", .data = "new bytes"},
          {.name = "Examples/Chart/Longer.pb", .data = "old and more"},
          {.name = "Examples/Chart/Fresh.pb", .data = "fresh"},
      })).string();
  const auto plan = AnalyseArchive(files, archive);
  ASSERT_TRUE(plan);
  const InstallComparison comparison = CompareWithInstalled(files, ui, installation, catalogue, *plan, archive);
  std::vector<std::string> actions;
  // The actions run parallel to the plan's items, one for each index.
  for (size_t i = 0; i < plan->items.size(); ++i)
    actions.push_back(plan->items[i].FileName + " " + ItemActionName(comparison.actions[i]));
  EXPECT_EQ(actions, (std::vector<std::string>{"Chart replace", "Same.pb same", "Other.pb replace",
                                               "Longer.pb replace", "Fresh.pb new"}));
  // Replaced example files show up in the actions but give no update; only the library does.
  ASSERT_EQ(comparison.updates.size(), 1u);
  const LibraryUpdate& update = comparison.updates[0];
  // Sorted by name, although the archive holds ChartNew before ChartMore. chartopen counts as the
  // installed ChartOpen, so it is neither added nor removed.
  EXPECT_EQ(update.added, (std::vector<std::string>{"ChartMore", "ChartNew"}));
  EXPECT_EQ(update.removed, (std::vector<std::string>{"ChartOld"}));
  EXPECT_EQ(LibraryUpdateText(update),
            "Chart replaces the installed Chart: PB version \"Unknown\" -> \"Version 4.4+\", 2 functions added, 1 removed");

  // The same archive again: nothing is replaced, nothing said.
  fx::WriteMainLibrary(dir.path(), "Chart", fx::BuildLibrary(Spec({"Gadget", "Map"}, {"chartopen", "ChartFree", "ChartNew", "ChartMore"})));
  // The catalogue was not read again and still describes the earlier Chart, so the verdict Same
  // has to come from the bytes now on disk.
  const InstallComparison again = CompareWithInstalled(files, ui, installation, catalogue, *plan, archive);
  EXPECT_EQ(again.actions[0], ItemAction::Same);
  EXPECT_TRUE(again.updates.empty());
}

}  // namespace
}  // namespace kestrel
