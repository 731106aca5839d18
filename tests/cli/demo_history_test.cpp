// The demo installation comes with a record of how SpriteFX got there,
// made by the programs' own changes, and ends as the demo always was.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>

#include "tests/cli/kestrel_run.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

using test::Ran;

Ran Shell(const std::string& command) { return test::RunShell(command); }

TEST(DemoHistory, ThreeChangesEndInTheDemosState) {
  test::TempDir dir;
  const std::string home = (dir.path() / "PureBasic").string() + "/";
  ASSERT_EQ(Shell(std::string(KESTREL_DEMO) + " '" + home + "' '" + KESTREL_DEMO_HELP + "' 2>&1").code, 0);
  const std::string kestrel = std::string("TZ=UTC ") + KESTREL_CLI + " --home '" + home + "' ";

  const Ran history = Shell(kestrel + "history 2>&1");
  EXPECT_EQ(history.code, 0);
  EXPECT_EQ(history.out,
            "1\t2026-03-02 10:15\tinstall\tSpriteFX\n"
            "2\t2026-05-11 16:40\treinstall\tSpriteFX\n"
            "3\t2026-06-01 09:05\tdisable\tSpriteFX\n");
  const Ran list = Shell(kestrel + "list 2>&1");
  EXPECT_TRUE(std::regex_search(list.out, std::regex("(^|\n)SpriteFX\tDisabled\t[^\t]*\t\\[TS\\]\n"))) << list.out;
  // The disable rewrote only the state tags of what the reinstall put there.
  EXPECT_EQ(Shell(kestrel + "verify SpriteFX 2>&1").code, 0);
  const auto tree = test::Snapshot(dir.path() / "PureBasic");
  for (const char* file : {"PureLibraries/UserLibraries/SpriteFX", "SubSystems/UserLibThreadSafe/PureLibraries/SpriteFX",
                           "Residents/SpriteFX.res"})
    EXPECT_EQ(tree.at(file).substr(0, 4), "KCAB") << file;
}

}  // namespace
}  // namespace kestrel
