#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/discovery.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

constexpr const char* kAssociation = "Software\\Classes\\PureBasic.exe\\shell\\open\\command";
constexpr const char* kApplication = "Software\\Classes\\Applications\\PureBasic.exe\\shell\\open\\command";

std::string Uninstall(int n) {
  return "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is" + std::to_string(n);
}

// A text as the registry files quote it.
std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

// A Wine prefix with drive C: and registry files written from the keys set below.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "drive_c");
    fs::create_directories(dir.path() / "dosdevices");
    fs::create_directory_symlink("../drive_c", dir.path() / "dosdevices" / "c:");
  }

  // "C:\A\B\" as a folder (or file) of the prefix's drive C:.
  fs::path host(const std::string& winPath) const {
    std::string rest = winPath.substr(3);
    for (char& c : rest)
      if (c == '\\') c = '/';
    return dir.path() / "drive_c" / rest;
  }
  void folder(const std::string& winPath) const { fs::create_directories(host(winPath)); }

  // A value of a key, or with name "-" the key alone.
  void machine(const std::string& key, const std::string& name, const std::string& value) {
    machine_ += Entry(key, name, value);
  }
  void user(const std::string& key, const std::string& name, const std::string& value) {
    user_ += Entry(key, name, value);
  }
  void build(const std::string& number) {
    machine("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentBuildNumber", number);
  }
  void clearRegistry() { machine_.clear(), user_.clear(); }

  // Text written into system.reg as it is.
  void machineText(const std::string& text) { machine_ += text; }

  std::string discover(Registry::ReadStats* stats = nullptr) const {
    dir.write("system.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n" + machine_);
    dir.write("user.reg", "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n" + user_);
    const Registry registry(dir.path().string());
    HostFileSystem files(dir.path().string());
    std::string home = DiscoverCompilerHome(registry, files);
    if (stats) *stats = registry.readStats();
    return home;
  }

  TempDir dir;

 private:
  static std::string Entry(const std::string& key, const std::string& name, const std::string& value) {
    std::string text = "\n[" + Escape(key) + "] 1700000000\n#time=1da0b0c0d0e0f00\n";
    if (name == "-") return text;
    return text + (name.empty() ? std::string("@") : "\"" + Escape(name) + "\"") + "=\"" + Escape(value) + "\"\n";
  }

  std::string machine_, user_;
};

TEST_F(Discovery, AssociationCommandGivesTheProgramFolder) {
  folder("C:\\Program Files\\PureBasic\\");
  folder("C:\\PB\\");
  dir.write("drive_c/PB/readme.txt", "x");
  struct Case {
    const char* command;
    const char* home;
  };
  const Case cases[] = {
      {R"("C:\Program Files\PureBasic\PureBasic.exe" "%1")", R"(C:\Program Files\PureBasic\)"},
      {R"("c:\program files\purebasic\PureBasic.exe" "%1")", R"(c:\program files\purebasic\)"},
      {R"("C:\PB\PureBasic.exe)", R"(C:\PB\)"},  // one quote: everything after it
      {R"("C:\PB\")", R"(C:\PB\)"},
      {R"(C:\PB\PureBasic.exe "%1")", ""},  // the quoted part is the placeholder
      {R"(C:\PB\PureBasic.exe %1)", ""},
      {R"("PureBasic.exe" "%1")", ""},
      {R"("C:\Gone\PureBasic.exe" "%1")", ""},
      {R"("C:\PB\readme.txt\PureBasic.exe")", ""},  // a file is not a folder
      {"", ""},
  };
  for (const auto& c : cases) {
    clearRegistry();
    user(kAssociation, "", c.command);
    EXPECT_EQ(discover(), c.home) << c.command;
  }
}

TEST_F(Discovery, BuildNumberChoosesTheAssociationRoot) {
  folder("C:\\Machine\\");
  folder("C:\\User\\");
  const std::string machineCommand = R"("C:\Machine\PureBasic.exe" "%1")";
  const std::string userCommand = R"("C:\User\PureBasic.exe" "%1")";
  struct Case {
    const char* build;  // "" leaves the default, 19045
    bool inMachine, inUser;
    const char* home;
  };
  // Only a build number whose low byte is zero (7680 = 0x1E00) sends the lookup to the machine.
  const Case cases[] = {
      {"7680", true, true, R"(C:\Machine\)"}, {"7680", false, true, ""},
      {"7601", true, true, R"(C:\User\)"},    {"7601", true, false, ""},
      {"", true, true, R"(C:\User\)"},        {"", true, false, ""},
  };
  for (const auto& c : cases) {
    clearRegistry();
    if (*c.build) build(c.build);
    if (c.inMachine) machine(kAssociation, "", machineCommand);
    if (c.inUser) user(kAssociation, "", userCommand);
    EXPECT_EQ(discover(), c.home) << c.build << " " << c.inMachine << c.inUser;
  }
}

TEST_F(Discovery, ApplicationsKeyOnlyWhenTheAssociationKeyIsMissing) {
  folder("C:\\FromMachine\\");
  folder("C:\\FromUser\\");
  folder("C:\\Installed\\");
  machine(kApplication, "", R"("C:\FromMachine\PureBasic.exe" "%1")");
  EXPECT_EQ(discover(), "C:\\FromMachine\\");

  user(kApplication, "", R"("C:\FromUser\PureBasic.exe" "%1")");
  EXPECT_EQ(discover(), "C:\\FromUser\\");

  // An association key that opens keeps the fallback untried even when it is
  // useless; the uninstall entries decide.
  for (const char* command : {R"(C:\Bad\PureBasic.exe "%1")", "-"}) {
    clearRegistry();
    machine(kApplication, "", R"("C:\FromMachine\PureBasic.exe" "%1")");
    if (std::string(command) == "-")
      user(kAssociation, "-", "");  // the key without a default value
    else
      user(kAssociation, "", command);
    EXPECT_EQ(discover(), "") << command;
    machine(Uninstall(1), "InstallLocation", "C:\\Installed\\");
    EXPECT_EQ(discover(), "C:\\Installed\\") << command;
  }
}

TEST_F(Discovery, UninstallEntriesFromNineDownToOne) {
  for (const char* f : {"C:\\One\\", "C:\\Two\\", "C:\\Three\\", "C:\\Nine\\"}) folder(f);
  struct Case {
    std::map<int, std::string> entries;  // "-": the key without InstallLocation
    const char* home;
  };
  const Case cases[] = {
      {{{1, "C:\\One\\"}}, "C:\\One\\"},
      {{{3, "C:\\Three\\"}, {1, "C:\\One\\"}}, "C:\\Three\\"},
      {{{9, "C:\\Nine\\"}, {3, "C:\\Three\\"}}, "C:\\Nine\\"},
      {{{9, "C:\\Gone\\"}, {2, "C:\\Two\\"}}, "C:\\Two\\"},
      {{{5, "-"}, {4, ""}, {3, "C:\\One\\Missing"}, {1, "C:\\One\\"}}, "C:\\One\\"},
      {{{1, "C:\\One"}}, "C:\\One"},  // returned as written, without a trailing "\"
      {{{1, "c:\\one\\"}}, "c:\\one\\"},
      {{{0, "C:\\One\\"}, {10, "C:\\Two\\"}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    clearRegistry();
    for (const auto& [n, location] : c.entries)
      machine(Uninstall(n), location == "-" ? "-" : "InstallLocation", location);
    EXPECT_EQ(discover(), c.home) << (c.entries.empty() ? "none" : c.entries.begin()->second);
  }

  // Entries of the user's hive do not count.
  clearRegistry();
  user(Uninstall(1), "InstallLocation", "C:\\One\\");
  EXPECT_EQ(discover(), "");
}

TEST_F(Discovery, AssociationWinsOverUninstallEntries) {
  folder("C:\\Associated\\");
  folder("C:\\Installed\\");
  machine(Uninstall(9), "InstallLocation", "C:\\Installed\\");
  user(kAssociation, "", R"("C:\Associated\PureBasic.exe" "%1")");
  EXPECT_EQ(discover(), "C:\\Associated\\");
}

TEST_F(Discovery, ValueMustFitTheBuffer) {
  // 521 characters and the terminating zero fill the 522-byte buffer exactly.
  const std::string base = "C:\\" + std::string(200, 'a') + "\\" + std::string(200, 'b') + "\\";
  const std::string fits = base + std::string(115, 'c') + "\\";
  const std::string tooLong = base + std::string(116, 'd') + "\\";
  ASSERT_EQ(fits.size(), 521u);
  folder(fits);
  folder(tooLong);

  machine(Uninstall(1), "InstallLocation", fits);
  EXPECT_EQ(discover(), fits);
  clearRegistry();
  machine(Uninstall(1), "InstallLocation", tooLong);
  EXPECT_EQ(discover(), "");
  // A command too long for the buffer counts as unreadable, not as cut short.
  clearRegistry();
  user(kAssociation, "", "\"" + fits + "PureBasic.exe\" \"%1\"");
  EXPECT_EQ(discover(), "");
}

TEST_F(Discovery, ThirtyTwoBitInstallOnA64BitPrefix) {
  folder("C:\\Program Files (x86)\\PureBasic\\");
  machine("Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is1", "InstallLocation",
          "C:\\Program Files (x86)\\PureBasic\\");
  EXPECT_EQ(discover(), "C:\\Program Files (x86)\\PureBasic\\");
}

TEST_F(Discovery, HostileFilesAreReadOnceKeepingLittle) {
  // Blank lines, then distinct keys sharing the parents of the wanted ones,
  // each with a value discovery would take, then the wanted key: one pass
  // over each file, holding only the keys on discovery's paths and never
  // more than a short line.
  folder("C:\\Installed\\");
  user(kAssociation, "-", "");
  machineText(std::string(16 << 20, '\n'));
  std::string keys;
  for (int i = 0; i < 100000; ++i)
    keys += "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\PureBasic_is" +
            std::to_string(i + 10) + "]\n\"InstallLocation\"=\"C:\\\\Installed\\\\\"\n";
  machineText(keys);
  machine(Uninstall(2), "InstallLocation", "C:\\Installed\\");

  Registry::ReadStats stats;
  EXPECT_EQ(discover(&stats), "C:\\Installed\\");
  EXPECT_EQ(stats.filePasses, 2u);
  EXPECT_LT(stats.keysHeld, 100u);
  EXPECT_LT(stats.lineBufferBytes, 1024u);
}

TEST_F(Discovery, NothingRegistered) {
  EXPECT_EQ(discover(), "");
  fs::remove(dir.path() / "dosdevices" / "c:");
  folder("C:\\PB\\");
  machine(Uninstall(1), "InstallLocation", "C:\\PB\\");
  EXPECT_EQ(discover(), "");  // drive C: is not mapped
}

}  // namespace
}  // namespace kestrel
