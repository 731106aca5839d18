#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/registry.h"
#include "platform/wine_prefix.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using namespace std::string_literals;

constexpr const char* kHeader = "WINE REGISTRY Version 2\n";

class RegistryFiles : public ::testing::Test {
 protected:
  TempDir dir;

  void system(const std::string& body) { dir.write("system.reg", kHeader + body); }
  void user(const std::string& body) { dir.write("user.reg", kHeader + body); }
  Registry load() const { return Registry(dir.path().string()); }
};

std::optional<std::string> Query(const Registry& registry, RegistryRoot root, const std::string& key,
                                 const std::string& name, size_t buffer = 522) {
  const auto k = registry.openKey(root, key);
  if (!k) return std::nullopt;
  std::string text;
  if (!registry.queryValue(*k, name, buffer, text)) return std::nullopt;
  return text;
}

// hex(6) data of a link target, as the loader stores it: UTF-16LE, no terminator.
std::string LinkData(const std::string& target) {
  std::string out = "hex(6):";
  for (size_t i = 0; i < target.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02x,00", i ? "," : "", static_cast<unsigned char>(target[i]));
    out += buf;
  }
  return out;
}

TEST_F(RegistryFiles, DecodesValueData) {
  struct Case {
    const char* data;  // as written after "v"=
    const char* text;
  };
  const Case cases[] = {
      {R"("C:\\Program Files\\PureBasic\\")", R"(C:\Program Files\PureBasic\)"},
      {R"("say \"hi\" \q")", R"(say "hi" q)"},
      {R"("\a\b\e\f\n\r\t\v")", "\a\b\x1b\f\n\r\t\v"},
      {R"("\x00e9t\xE9!\x41BCD\xg")", "\u00e9t\u00e9!\u41bcDxg"},
      {R"("\101\1012\0")", "AA2"},
      {"\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\"", "\u00e9t\u00e9 \u20ac"},
      {"\"bad \xFF byte\"", "bad \uFFFD byte"},
      {R"(str:"plain")", "plain"},
      {R"(str(2):"%ProgramFiles%\\PB")", "%ProgramFiles%\\PB"},
      {R"(str(7):"first\0second\0")", "first"},
      {"hex(2):43,00,3a,00,5c,00,e9,00,00,00", "C:\\\u00e9"},
      {"hex(1):41,00,42,00", "AB"},
      {"hex:43,3a,5c,e9,00,43", "C:\\\u00e9"},
      {"dword:00000041", "A"},
      {"hex(4):41,42,43,00", "ABC"},
  };
  std::string body = "[Values] 1700000000\n";
  for (size_t i = 0; i < std::size(cases); ++i) body += "\"v" + std::to_string(i) + "\"=" + cases[i].data + "\n";
  system(body);
  const Registry registry = load();
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Values", "v" + std::to_string(i)), cases[i].text)
        << cases[i].data;
}

TEST_F(RegistryFiles, StoresTypesAndBytesAsWindowsDoes) {
  system(R"(;; All keys relative to \\Machine

#arch=win64

[Software\\Test] 1700000000
#time=1da0b0c0d0e0f00
#class="Something"
@="default"
"Sz"="x"
"Dword"=dword:0001e240
"Bin"=hex:01,02,\
  03 , 04,\
  ff
"Qword"=hex(b):01,00,00,00,00,00,00,00
"None"=hex():
  "Spaced"  =  "ok"
)");
  const Registry registry = load();
  const auto key = registry.openKey(RegistryRoot::LocalMachine, "Software\\Test");
  ASSERT_TRUE(key);
  const auto expect = [&](const char* name, uint32_t type, const std::string& data) {
    const RegistryValue* v = key->value(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(v->type, type) << name;
    EXPECT_EQ(v->data, data) << name;
  };
  expect("", RegSz, std::string("d\0e\0f\0a\0u\0l\0t\0\0\0", 16));
  expect("Sz", RegSz, std::string("x\0\0\0", 4));
  expect("Dword", RegDword, std::string("\x40\xe2\x01\x00", 4));
  expect("Bin", RegBinary, "\x01\x02\x03\x04\xff");
  expect("Qword", RegQword, std::string("\x01\0\0\0\0\0\0\0", 8));
  expect("None", RegNone, "");
  expect("Spaced", RegSz, std::string("o\0k\0\0\0", 6));
}

TEST_F(RegistryFiles, NamesIgnoreCaseAndDefaultValueHasTwoSpellings) {
  system(R"([Software\\Classes\\PureBasic.exe\\shell\\open\\command]
@="first"
[Software\\Ärger] 1
"InstallLocation"="C:\\X\\"
[software\\classes\\purebasic.exe\\Shell\\Open\\Command]
""="second"
)");
  const Registry registry = load();
  // The second spelling of the key reaches the same key and overwrites its default value.
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "SOFTWARE\\classes\\PUREBASIC.EXE\\shell\\open\\command", ""),
            "second");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "software\\ärger", "installlocation"), "C:\\X\\");
  const auto software = registry.openKey(RegistryRoot::LocalMachine, "Software");
  ASSERT_TRUE(software);
  EXPECT_EQ(software->subkeyNames().size(), 2u);
  EXPECT_TRUE(registry.openKey(RegistryRoot::LocalMachine, "Software\\\\Classes\\"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "\\Software"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software\\Classe"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::CurrentUser, "Software"));
}

TEST_F(RegistryFiles, ClassesRootTakesTheUserKeyWhenItExists) {
  system(R"([Software\\Classes\\Both] 1
@="machine"
"only"="machine"
[Software\\Classes\\MachineOnly] 1
@="machine"
)");
  user(R"(;; All keys relative to \\User\\S-1-5-21-0-0-0-1000
[Software\\Classes\\both] 1
"other"="user"
[Software\\Classes\\UserOnly] 1
@="user"
)");
  const Registry registry = load();
  // Keys, not values, are merged: the user's key hides the machine's values.
  EXPECT_TRUE(registry.openKey(RegistryRoot::ClassesRoot, "Both"));
  EXPECT_EQ(Query(registry, RegistryRoot::ClassesRoot, "Both", "other"), "user");
  EXPECT_EQ(Query(registry, RegistryRoot::ClassesRoot, "Both", ""), std::nullopt);
  EXPECT_EQ(Query(registry, RegistryRoot::ClassesRoot, "Both", "only"), std::nullopt);
  EXPECT_EQ(Query(registry, RegistryRoot::ClassesRoot, "MachineOnly", ""), "machine");
  EXPECT_EQ(Query(registry, RegistryRoot::ClassesRoot, "UserOnly", ""), "user");
  EXPECT_EQ(Query(registry, RegistryRoot::CurrentUser, "Software\\Classes\\UserOnly", ""), "user");
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software\\Classes\\UserOnly"));
}

TEST_F(RegistryFiles, SkipsMalformedLines) {
  system(R"("beforeAnyKey"="0"
[Good] 1
"before"="1"
"badHex"="was fine"
"unterminated="x"
"noEquals" "x"
"badType"=text:"x"
"badHex"=hex:01,zz
"bigByte"=hex:100
"unclosed"="x
"badTypeNumber"=hex(2:41,00
this line means nothing
"after"="2"
[Bad\\Key 1
"orphan"="3"
[\\Leading] 1
"orphan"="4"
[Good]
"last"="5"
"cont"=hex:01,\
"lost"="6"
)");
  const Registry registry = load();
  const auto good = registry.openKey(RegistryRoot::LocalMachine, "Good");
  ASSERT_TRUE(good);
  for (const char* kept : {"before", "after", "last"}) EXPECT_NE(good->value(kept), nullptr) << kept;
  for (const char* dropped : {"unterminated", "noEquals", "orphan", "lost"})
    EXPECT_EQ(good->value(dropped), nullptr) << dropped;
  // Data that does not parse leaves the value empty, also one set before; a
  // hex continuation swallows the next line even when that spoils the value.
  for (const char* emptied : {"badType", "badHex", "bigByte", "unclosed", "badTypeNumber", "cont"}) {
    const RegistryValue* v = good->value(emptied);
    ASSERT_NE(v, nullptr) << emptied;
    EXPECT_EQ(v->type, RegNone) << emptied;
    EXPECT_EQ(v->data, "") << emptied;
  }
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Bad"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Leading"));
  const auto root = registry.openKey(RegistryRoot::LocalMachine, "");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->value("beforeAnyKey"), nullptr);
  EXPECT_EQ(root->subkeyNames(), std::vector<std::string>{"Good"});
}

TEST_F(RegistryFiles, ArchitectureLineMustBeKnownAndAgree) {
  struct Case {
    const char* systemArch;
    const char* userArch;
    bool systemRead, userRead;
  };
  const Case cases[] = {
      {"win64", "win64", true, true},
      {"win32", "win64", true, false},
      {"win16", "win64", false, true},
  };
  for (const auto& c : cases) {
    system(std::string("[Early] 1\n[Bad\n#arch=") + c.systemArch + "\n[Late] 1\n");
    user(std::string("#arch=") + c.userArch + "\n[Late] 1\n");
    const Registry registry = load();
    EXPECT_TRUE(registry.openKey(RegistryRoot::LocalMachine, "Early"));
    EXPECT_EQ(registry.openKey(RegistryRoot::LocalMachine, "Late").has_value(), c.systemRead) << c.systemArch;
    EXPECT_EQ(registry.openKey(RegistryRoot::CurrentUser, "Late").has_value(), c.userRead) << c.userArch;
  }
}

TEST_F(RegistryFiles, OnlyVersion2FilesAreRead) {
  struct Case {
    std::string text;
    bool read;
  };
  const Case cases[] = {
      {"WINE REGISTRY Version 2\n[K]\n", true},
      {"WINE REGISTRY Version 2\r\n[K] 1\r\n\"v\"=\"x\"\r\n", true},
      {"\xEF\xBB\xBFWINE REGISTRY Version 2\n[K]\n", true},
      {"WINE REGISTRY Version 1\n[K]\n", false},
      {"REGEDIT4\n[K]\n", false},
      {"\n[K]\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    dir.write("system.reg", c.text);
    EXPECT_EQ(load().openKey(RegistryRoot::LocalMachine, "K").has_value(), c.read) << c.text;
  }
  dir.write("system.reg", cases[1].text);
  EXPECT_EQ(Query(load(), RegistryRoot::LocalMachine, "K", "v"), "x");  // no stray "\r" in the data
}

TEST_F(RegistryFiles, MissingOrUnreadableFilesHoldNoKeys) {
  const uint32_t defaultVersion = 19045u << 16 | 10;
  {
    const Registry registry((dir.path() / "no-such-prefix").string());
    EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software"));
    EXPECT_TRUE(registry.openKey(RegistryRoot::LocalMachine, ""));
    EXPECT_FALSE(registry.openKey(RegistryRoot::ClassesRoot, "PureBasic.exe"));
    EXPECT_EQ(registry.osVersion(), defaultVersion);
  }
  std::filesystem::create_directories(dir.path() / "system.reg");
  dir.write("user.reg", std::string(kHeader) + "[Software]\n");
  const Registry registry = load();
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software"));
  EXPECT_TRUE(registry.openKey(RegistryRoot::CurrentUser, "Software"));
  EXPECT_EQ(registry.osVersion(), defaultVersion);
}

TEST_F(RegistryFiles, SurvivesTruncatedAndDamagedFiles) {
  const std::string good = std::string(kHeader) + R"([Software\\Microsoft\\Windows NT\\CurrentVersion] 1
"CurrentBuildNumber"="7601"
"CurrentVersion"="6.1"
[Software\\Classes\\PureBasic.exe\\shell\\open\\command] 1
@="\"C:\\PB\\PureBasic.exe\" \"%1\" \x00e9\101"
"Bin"=hex:01,02,\
  03,04
"Multi"=str(7):"a\0b\0"
"Dw"=dword:ffffffff
[Loop] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\Machine\\Loop") +
                           "\n";
  const auto exercise = [&](const std::string& text) {
    dir.write("system.reg", text);
    dir.write("user.reg", text);
    const Registry registry = load();
    for (auto root : {RegistryRoot::ClassesRoot, RegistryRoot::CurrentUser, RegistryRoot::LocalMachine}) {
      if (auto key = registry.openKey(root, "Software\\Classes\\PureBasic.exe\\shell\\open\\command")) {
        std::string text;
        for (const char* name : {"", "Bin", "Multi", "Dw"}) registry.queryValue(*key, name, 522, text);
      }
      registry.openKey(root, "Loop");
    }
    registry.osVersion();
  };
  for (size_t length = 0; length <= good.size(); ++length) exercise(good.substr(0, length));

  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      const char pick[] = {'\\', '"', '[', ']', '\n', '\0', ',', 'x', '0', '\xC3', '\xFF', ':', '('};
      text[at] = pick[random() % sizeof pick];
    }
    exercise(text);
  }

  // Hostile shapes: a very deep key, a huge byte list, an endless escape.
  std::string deep = std::string(kHeader) + "[";
  for (int i = 0; i < 20000; ++i) deep += "k\\\\";
  deep += "]\n\"v\"=\"x\"\n";
  std::string wide = std::string(kHeader) + "[K]\n\"v\"=hex:";
  for (int i = 0; i < 20000; ++i) wide += "ff,\\\n";
  std::string escapes = std::string(kHeader) + "[K]\n\"v\"=\"" + std::string(20000, '\\');
  for (const auto* text : {&deep, &wide, &escapes}) exercise(*text);
}

TEST_F(RegistryFiles, LinesSpanningTwoReadsReadAsAnyOther) {
  // The first read of the file ends at each byte of the body in turn.
  const std::string body =
      "[Software\\\\Test] 1\r\n"
      "\"Crlf\"=\"a\\\\b\"\r\n"
      "\"Bin\"=hex:01,02,\\\r\n"
      "  03,04\r\n"
      "\"Nul\"=\"cut\0short\"\r\n"
      "\"Last\"=\"z\""s;
  const size_t lead = std::string_view(kHeader).size() + 1;  // the header and the ";" of the padding
  for (size_t k = 0; k <= body.size(); ++k) {
    system(";" + std::string(Registry::kReadChunk - lead - 1 - k, 'p') + "\n" + body);
    const Registry registry = load();
    const auto key = registry.openKey(RegistryRoot::LocalMachine, "Software\\Test");
    ASSERT_TRUE(key) << k;
    EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Software\\Test", "Crlf"), "a\\b") << k;
    const RegistryValue* bin = key->value("Bin");
    ASSERT_NE(bin, nullptr) << k;
    EXPECT_EQ(bin->data, "\x01\x02\x03\x04") << k;
    // The NUL ends the line, leaving the string unclosed: the value is empty.
    EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Software\\Test", "Nul"), "") << k;
    EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Software\\Test", "Last"), "z") << k;
  }

  // A line longer than two reads.
  const std::string text(2 * Registry::kReadChunk + 7, 'L');
  system("[K]\n\"Long\"=\"" + text + "\"\n[After]\n");
  const Registry registry = load();
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Long", text.size() + 1), text);
  EXPECT_TRUE(registry.openKey(RegistryRoot::LocalMachine, "After"));
}

TEST_F(RegistryFiles, QueryNeedsRoomForTheWholeValue) {
  system(R"([K] 1
"Text"="\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9"
"Utf8"="ééééé"
"Bin"=hex:41,42,43,44
"Empty"=hex:
)");
  const Registry registry = load();
  // Strings count one byte per character, as in Windows-1252, plus the terminating zero.
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Text", 11), "éééééééééé");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Text", 10), std::nullopt);
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Utf8", 6), "ééééé");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Utf8", 5), std::nullopt);
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Bin", 4), "ABCD");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Bin", 3), std::nullopt);
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Empty", 0), "");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", "Missing"), std::nullopt);
}

TEST_F(RegistryFiles, FollowsLinkKeys) {
  system(R"([System\\ControlSet001\\Control] 1
"v"="machine"
[System\\CurrentControlSet] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\REGISTRY\\Machine\\System\\ControlSet001") + R"(
[ToUser] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software") + R"(
[Loop] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\Machine\\Loop") + R"(
[Dangling] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\Machine\\Nowhere") + R"(
[Relative] 1
#link
"SymbolicLinkValue"=)" + LinkData("System") + R"(
[NoTarget] 1
#link
)");
  user("[Software\\\\Wine] 1\n\"v\"=\"user\"\n");
  const Registry registry = load();
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "System\\CurrentControlSet\\Control", "v"), "machine");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "ToUser\\Wine", "v"), "user");
  for (const char* broken : {"Loop", "Dangling", "Relative", "NoTarget"})
    EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, broken)) << broken;
}

TEST_F(RegistryFiles, MachineSoftwareFallsBackTo32BitBranch) {
  system(R"([Software\\Wow6432Node\\Vendor\\Only32] 1
"v"="32"
[Software\\Vendor\\Both] 1
"v"="64"
[Software\\Wow6432Node\\Vendor\\Both] 1
"v"="32"
[Software\\Wow6432Node\\Classes\\Thing] 1
)");
  const Registry registry = load();
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Software\\Vendor\\Only32", "v"), "32");
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "Software\\Vendor\\Both", "v"), "64");
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software\\Classes\\Thing"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::CurrentUser, "Software\\Vendor\\Only32"));
}

TEST_F(RegistryFiles, OsVersionComesFromThePrefix) {
  struct Case {
    const char* values;
    uint32_t version;
  };
  const Case cases[] = {
      {"", 19045u << 16 | 0 << 8 | 10},
      {R"("CurrentVersion"="6.1")" "\n" R"("CurrentBuildNumber"="7601")", 7601u << 16 | 1 << 8 | 6},
      {R"("CurrentVersion"="6.3")" "\n" R"("CurrentMajorVersionNumber"=dword:0000000a)" "\n"
       R"("CurrentMinorVersionNumber"=dword:00000000)" "\n" R"("CurrentBuildNumber"="22631")",
       22631u << 16 | 0 << 8 | 10},
      {R"("CurrentVersion"="5.1")" "\n" R"("CurrentBuild"="2600")", 2600u << 16 | 1 << 8 | 5},
      {R"("CurrentBuildNumber"="7680")" "\n" R"("CurrentBuild"="1")", 7680u << 16 | 0 << 8 | 10},
      {R"("CurrentVersion"="x")" "\n" R"("CurrentBuildNumber"="abc")", 19045u << 16 | 0 << 8 | 10},
  };
  for (const auto& c : cases) {
    system(std::string("[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion] 1\n") + c.values + "\n");
    EXPECT_EQ(load().osVersion(), c.version) << c.values;
  }
}

TEST(RegistryWinePrefix, EnvironmentThenHome) {
  const char* oldPrefix = std::getenv("WINEPREFIX");
  const std::string saved = oldPrefix ? oldPrefix : "";
  const char* home = std::getenv("HOME");

  setenv("WINEPREFIX", "/srv/prefix//", 1);
  EXPECT_EQ(WinePrefix(), "/srv/prefix");
  if (home && *home) {
    setenv("WINEPREFIX", "", 1);
    EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
    unsetenv("WINEPREFIX");
    EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
  }

  if (oldPrefix) setenv("WINEPREFIX", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestrel
