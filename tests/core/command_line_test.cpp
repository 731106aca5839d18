/*
 * Checks how start-up parameters become StartOptions, how the compiler's folder is then chosen
 * from them, and how an Installation forms its paths from that folder. The parsing tests lay real
 * files in a temporary folder, since the first parameter is judged by what it names on the disk.
 * The choice of folder is tested without a disk: callbacks stand in for the IDE and the search,
 * and count how often they are called.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_line.h"
#include "common/installation.h"
#include "platform/files/host_files.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

TEST(CommandLine, ModesFromTheFirstParameter) {
  test::TempDir dir;
  // The folder has to exist before parsing, or the rows naming it would come out as Discovery like
  // the missing one.
  std::filesystem::create_directories(dir.path() / "PB");
  HostFileSystem files((dir.path() / "prefix").string());
  const std::string folder = dir.home() + "PB";

  struct Case {
    std::vector<std::string> params;
    StartMode mode;
    std::string folder;
    int64_t ideWindow;
  };
  // The window handle is read as a leading number: blanks are skipped and reading stops at the
  // first other character, so "  -42abc" gives -42, and "handle", with no digits, gives 0.
  const Case cases[] = {
      {{}, StartMode::Discovery, "", 0},
      {{folder}, StartMode::Folder, folder, 0},  // no backslash is added
      {{folder + "\\", "ignored"}, StartMode::Folder, folder + "\\", 0},
      {{dir.home() + "missing"}, StartMode::Discovery, "", 0},
      {{"jaPBe", "132456", "x"}, StartMode::Ide, "", 132456},
      {{"jaPBe", "  -42abc"}, StartMode::Ide, "", -42},
      {{"jaPBe", "handle"}, StartMode::Ide, "", 0},
      {{"jaPBe"}, StartMode::Ide, "", 0},
      {{"japbe", "1234"}, StartMode::Discovery, "", 0},  // case matters: tested as a folder
  };
  for (const auto& c : cases) {
    const StartOptions options = ParseCommandLine(c.params, files);
    // An empty parameter list has no params[0] to print, hence the check.
    EXPECT_EQ(options.mode, c.mode) << (c.params.empty() ? "" : c.params[0]);
    EXPECT_EQ(options.folder, c.folder);
    EXPECT_EQ(options.ideWindow, c.ideWindow);
  }
}

StartOptions Options(StartMode mode, const std::string& folder = "", int64_t ideWindow = 0) {
  StartOptions options;
  options.mode = mode;
  options.folder = folder;
  options.ideWindow = ideWindow;
  return options;
}

// A folder given outright wins, then the IDE's answer, then discovery; an empty answer from the
// IDE counts as none.
TEST(CommandLine, CompilerHomeFallsBackToDiscovery) {
  int discoveries = 0, requests = 0;
  auto discover = [&] { ++discoveries; return std::string("C:\\Found\\"); };
  auto ideSays = [&](std::string answer) {
    // The answer is captured by value because the returned lambda outlives ideSays's parameter;
    // the counter is shared by reference.
    return [&requests, answer] { ++requests; return answer; };
  };
  EXPECT_EQ(DetermineCompilerHome(Options(StartMode::Folder, "D:\\PB"), ideSays("x"), discover), "D:\\PB");
  EXPECT_EQ(DetermineCompilerHome(Options(StartMode::Ide, "", 77), ideSays("E:\\IDE\\"), discover), "E:\\IDE\\");
  EXPECT_EQ(DetermineCompilerHome(Options(StartMode::Ide, "", 77), ideSays(""), discover), "C:\\Found\\");
  // One request for each of the two calls with window 77; the Folder call made none.
  EXPECT_EQ(requests, 2);
  // Without a window handle the IDE is not asked.
  EXPECT_EQ(DetermineCompilerHome(Options(StartMode::Ide), ideSays("E:\\IDE\\"), discover), "C:\\Found\\");
  EXPECT_EQ(requests, 2);
  EXPECT_EQ(DetermineCompilerHome({}, ideSays("x"), discover), "C:\\Found\\");
  // The empty IDE answer, the missing handle and the default options each led to one search.
  EXPECT_EQ(discoveries, 3);
}

TEST(FolderTable, BuiltByPlainConcatenation) {
  // Whoever wants ordinary paths must pass the folder with its backslash.
  const Installation installation("D:\\PB");  // no trailing backslash: paths run on
  EXPECT_EQ(installation.userLibraries(), "D:\\PBPureLibraries\\UserLibraries\\");
  EXPECT_EQ(installation.libraryFolders()[3].path, "D:\\PBSubSystems\\UserLibUnicodeThreadSafe\\PureLibraries\\");
  EXPECT_EQ(installation.libraryFolders()[2].subsystem, Subsystem::Unicode);
  EXPECT_EQ(installation.residents(), "D:\\PBResidents\\");
  EXPECT_EQ(installation.help(), "D:\\PBHelp");
}

TEST(CommandLine, AnExistingFileIsAnArchiveToInstallInDiscoveryMode) {
  test::TempDir dir;
  HostFileSystem files((dir.path() / "prefix").string());
  const std::string archive = dir.write("Net.zip", "PK").string();
  dir.write("PB/x", "");
  const std::string folder = (dir.path() / "PB").string();
  EXPECT_EQ(ParseCommandLine({archive}, files).mode, StartMode::Discovery);
  EXPECT_EQ(ParseCommandLine({archive}, files).archive, archive);
  // Only the first parameter can name an archive: one that follows "jaPBe" or a folder is not
  // taken.
  for (const std::vector<std::string>& params : std::vector<std::vector<std::string>>{
           {}, {folder}, {archive + ".missing"}, {"jaPBe", archive}, {folder, archive}, {""}})
    EXPECT_EQ(ParseCommandLine(params, files).archive, "") << (params.empty() ? "" : params[0]);
}

// Start-up reads the line once and hands the result on: the one look at the
// disk answers every question about the first parameter.
TEST(CommandLine, OneLookAtTheDiskTellsFolderArchiveAndMistypedOption) {
  test::TempDir dir;
  HostFileSystem host((dir.path() / "prefix").string());
  FaultInjectingFileSystem files(host);
  const std::string archive = dir.write("Net.zip", "PK").string();
  dir.write("PB/x", "");
  const std::string folder = (dir.path() / "PB").string();
  // A missing name starting with dashes is reported as an unknown option, a missing path is not.
  const struct {
    std::string first;
    StartMode mode;
    std::string archive, unknownOption;
  } cases[] = {
      {folder, StartMode::Folder, "", ""},
      {archive, StartMode::Discovery, archive, ""},
      {"--frobnicate", StartMode::Discovery, "", "--frobnicate"},
      {dir.home() + "missing", StartMode::Discovery, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    // The rows share one file system and each expects a count of 1, so counting starts afresh
    // here.
    files.failCalls({FileOp::Stat}, 0, false);
    const StartOptions options = ParseCommandLine({c.first, "more"}, files);
    EXPECT_EQ(files.calls(), 1u);
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_EQ(options.archive, c.archive);
    EXPECT_EQ(options.unknownOption, c.unknownOption);
    // The parameters are kept whole, the first one included, whatever it turned out to be.
    EXPECT_EQ(options.parameters, (std::vector<std::string>{c.first, "more"}));
  }
}

}  // namespace
}  // namespace kestrel
