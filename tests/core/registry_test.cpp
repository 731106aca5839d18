/*
 * Checks how registry text on disk turns into lookups: the tests on RegistryFiles build a Registry
 * over a temporary folder, mostly after writing system.reg or user.reg there, and compare the
 * text, subkeys or version it returns. LocalMachine is answered from system.reg and CurrentUser
 * from user.reg, while ClassesRoot draws on Software\Classes in both. A Registry holds the keys it
 * has read, so files are written first and a case that rewrites them builds a new one. The last
 * test stands apart and checks which folder WinePrefix picks from the environment.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <random>

#include "platform/registry/registry.h"
#include "platform/wine_prefix.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;

// system() and user() put this line in front of their body. Tests that write a file whole add it
// themselves, so that a cut or an edit can fall inside it too.
constexpr const char* kHeader = "WINE REGISTRY Version 2\n";

class RegistryFiles : public ::testing::Test {
 protected:
  TempDir dir;

  void system(const std::string& body) { dir.write("system.reg", kHeader + body); }
  void user(const std::string& body) { dir.write("user.reg", kHeader + body); }
  Registry load() const { return Registry(dir.path().string()); }
};

// A missing key, a missing value and a buffer too small for the value all give nullopt, so a test
// that has to tell a missing key from the rest calls openKey itself.
std::optional<std::string> Query(const Registry& registry, RegistryRoot root, const std::string& key,
                                 const std::string& name, size_t buffer = 522) {
  const auto k = registry.openKey(root, key);
  if (!k) return std::nullopt;
  std::string text;
  if (!registry.queryValue(*k, name, buffer, text)) return std::nullopt;
  return text;
}

// A value's text as a lookup finds it, or nothing.
struct Lookup {
  RegistryRoot root;
  const char* key;
  const char* name;
  std::optional<std::string> text;
};

// A wrong lookup does not stop the loop, so one run reports all that differ.
void ExpectLookups(const Registry& registry, std::initializer_list<Lookup> lookups) {
  for (const auto& l : lookups)
    EXPECT_EQ(Query(registry, l.root, l.key, l.name), l.text) << l.key << " : " << l.name;
}

// hex(6) data of a link target, as the loader stores it: UTF-16LE, no terminator.
std::string LinkData(const std::string& target) {
  // Each byte of target becomes the low half of a UTF-16 unit with 00 after it, which is right for
  // ASCII text alone: \A becomes hex(6):5c,00,41,00.
  std::string out = "hex(6):";
  for (size_t i = 0; i < target.size(); ++i) {
    char buf[16];
    // The cast keeps a byte above 7f from being sign-extended, which would print eight hex digits
    // instead of two.
    std::snprintf(buf, sizeof buf, "%s%02x,00", i ? "," : "", static_cast<unsigned char>(target[i]));
    out += buf;
  }
  return out;
}

TEST_F(RegistryFiles, DecodesValueData) {
  struct Case {
    const char* data;  // as written after "v"=
    // The text ends at the first zero character. So str(7) gives its first string alone,
    // dword:00000041 is the bytes 41 00 00 00 and gives "A", and hex:43,3a,5c,e9,00,43 loses its
    // last byte. Untyped hex is read one byte per character, hex(1) and hex(2) two.
    const char* text;
  };
  // Escapes are bounded in length: \x takes up to four hex digits, so \x41BCD is U+41BC followed
  // by D, and an octal escape takes up to three, so \1012 is A followed by 2. An escape that means
  // nothing loses its backslash, as \q and \xg do. A byte that is not valid UTF-8 becomes U+FFFD.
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

TEST_F(RegistryFiles, NamesIgnoreCaseAndDefaultValueHasTwoSpellings) {
  // The number after a key's closing bracket is optional: the first and third headers have none,
  // the second has one.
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
  // Ä is found as ä, so the comparison folds case beyond ASCII.
  EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "software\\ärger", "installlocation"), "C:\\X\\");
  const auto software = registry.openKey(RegistryRoot::LocalMachine, "Software");
  ASSERT_TRUE(software);
  // Classes and Ärger: the key that is spelt twice counts once.
  EXPECT_EQ(software->subkeyNames().size(), 2u);
  // Doubled and trailing backslashes in a path are tolerated, a leading one is not. A name has to
  // match in full, so Classe does not find Classes.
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
  // The line starting with ;; is no key and has to be skipped. The user's key is spelt both and
  // the machine's Both, so the two are matched without regard to case.
  user(R"(;; All keys relative to \\User\\S-1-5-21-0-0-0-1000
[Software\\Classes\\both] 1
"other"="user"
[Software\\Classes\\UserOnly] 1
@="user"
)");
  const Registry registry = load();
  // Keys, not values, are merged: the user's key hides the machine's values.
  EXPECT_TRUE(registry.openKey(RegistryRoot::ClassesRoot, "Both"));
  ExpectLookups(registry, {
                              {RegistryRoot::ClassesRoot, "Both", "other", "user"},
                              {RegistryRoot::ClassesRoot, "Both", "", std::nullopt},
                              {RegistryRoot::ClassesRoot, "Both", "only", std::nullopt},
                              {RegistryRoot::ClassesRoot, "MachineOnly", "", "machine"},
                              {RegistryRoot::ClassesRoot, "UserOnly", "", "user"},
                              {RegistryRoot::CurrentUser, "Software\\Classes\\UserOnly", "", "user"},
                          });
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software\\Classes\\UserOnly"));
}

TEST_F(RegistryFiles, MissingOrUnreadableFilesHoldNoKeys) {
  // The build number sits in the high 16 bits, the minor version in the second byte and the major
  // version in the lowest. This is version 10.0, build 19045, which osVersion() gives when the
  // files say nothing.
  const uint32_t defaultVersion = 19045u << 16 | 10;
  {
    const Registry registry((dir.path() / "no-such-prefix").string());
    EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software"));
    // The empty path names the root itself, which opens even without a file behind it.
    EXPECT_TRUE(registry.openKey(RegistryRoot::LocalMachine, ""));
    EXPECT_FALSE(registry.openKey(RegistryRoot::ClassesRoot, "PureBasic.exe"));
    EXPECT_EQ(registry.osVersion(), defaultVersion);
  }
  // A folder under the file's name exists but cannot be read as a file. It has to count as an
  // empty system.reg and leave user.reg readable.
  std::filesystem::create_directories(dir.path() / "system.reg");
  dir.write("user.reg", std::string(kHeader) + "[Software]\n");
  const Registry registry = load();
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software"));
  EXPECT_TRUE(registry.openKey(RegistryRoot::CurrentUser, "Software"));
  EXPECT_EQ(registry.osVersion(), defaultVersion);
}

TEST_F(RegistryFiles, SurvivesTruncatedAndDamagedFiles) {
  // One sample of each construct that can be cut in the middle: escapes, a hex list continued on a
  // second line, a multi-string, a dword and a link that points to itself.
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
  // Nothing is asserted about the results, since damaged text may decode to anything. The test
  // passes when each call returns without a crash or a hang. Both files get the same text, so that
  // ClassesRoot has two damaged sources to merge.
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
  // Runs from the empty file up to and including the undamaged one.
  for (size_t length = 0; length <= good.size(); ++length) exercise(good.substr(0, length));

  // The fixed seed gives the same 300 damaged files on each run, so a failure can be repeated.
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    std::string text = good;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % text.size();
      const char pick[] = {'\\', '"', '[', ']', '\n', '\0', ',', 'x', '0', '\xC3', '\xFF', ':', '('};
      // Overwrites a byte in place, so the length stays the same. sizeof counts the elements here
      // because they are chars.
      text[at] = pick[random() % sizeof pick];
    }
    exercise(text);
  }

  // Hostile shapes: a very deep key, a huge byte list, an endless escape.
  std::string deep = std::string(kHeader) + "[";
  // Code that recursed once per path component would go 20000 calls deep here.
  for (int i = 0; i < 20000; ++i) deep += "k\\\\";
  deep += "]\n\"v\"=\"x\"\n";
  std::string wide = std::string(kHeader) + "[K]\n\"v\"=hex:";
  // Each byte stands on a line of its own, and the last line ends in a continuation with nothing
  // after it.
  for (int i = 0; i < 20000; ++i) wide += "ff,\\\n";
  // The backslashes pair up as 10000 escapes, and the closing quote never comes.
  std::string escapes = std::string(kHeader) + "[K]\n\"v\"=\"" + std::string(20000, '\\');
  for (const auto* text : {&deep, &wide, &escapes}) exercise(*text);
}

TEST_F(RegistryFiles, ValuesLongerThanTwoReadsReadWhole) {
  // Two chunks and seven bytes cannot fit into two reads wherever the value starts, so it has to
  // be joined from at least three. [After] shows that parsing picks up again at the right place.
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
  struct Case {
    const char* name;
    // Binary data counts its own bytes with no terminator: Bin fits in 4 and not in 3, and Empty
    // fits in 0. Utf8 needs 6 for five characters, although they take ten bytes in UTF-8.
    size_t buffer;
    // Too little room gives no text at all, not a shortened one.
    std::optional<std::string> text;
  };
  // Strings count one byte per character, as in Windows-1252, plus the terminating zero.
  const Case cases[] = {
      {"Text", 11, "éééééééééé"}, {"Text", 10, std::nullopt}, {"Utf8", 6, "ééééé"},
      {"Utf8", 5, std::nullopt},  {"Bin", 4, "ABCD"},         {"Bin", 3, std::nullopt},
      {"Empty", 0, ""},           {"Missing", 522, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Query(registry, RegistryRoot::LocalMachine, "K", c.name, c.buffer), c.text) << c.name << " " << c.buffer;
}

TEST_F(RegistryFiles, FollowsLinkKeys) {
  // CurrentControlSet is looked up with Control below it, so a link has to be followed in the
  // middle of a path as well as at its end. Its target spells REGISTRY in capitals, which has to
  // match too.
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
  // ToUser leads from system.reg into this file. No line here states the user's id, and the link
  // still has to resolve.
  user("[Software\\\\Wine] 1\n\"v\"=\"user\"\n");
  const Registry registry = load();
  ExpectLookups(registry, {
                              {RegistryRoot::LocalMachine, "System\\CurrentControlSet\\Control", "v", "machine"},
                              {RegistryRoot::LocalMachine, "ToUser\\Wine", "v", "user"},
                          });
  // Loop points to itself, Dangling to a key that is not there, Relative lacks the leading
  // \Registry, and NoTarget has no target value. Each has to fail to open, and Loop must not run
  // forever.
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
  // Only32 exists just below Wow6432Node and is found there. Both exists in each branch, and the
  // direct key wins.
  ExpectLookups(registry, {
                              {RegistryRoot::LocalMachine, "Software\\Vendor\\Only32", "v", "32"},
                              {RegistryRoot::LocalMachine, "Software\\Vendor\\Both", "v", "64"},
                          });
  // The fallback leaves out Software\Classes and does not apply to CurrentUser.
  EXPECT_FALSE(registry.openKey(RegistryRoot::LocalMachine, "Software\\Classes\\Thing"));
  EXPECT_FALSE(registry.openKey(RegistryRoot::CurrentUser, "Software\\Vendor\\Only32"));
}

TEST_F(RegistryFiles, ReadsEachKeyOnceAndHoldsOnlyThoseAskedFor) {
  system(R"([A\\B] 1
"v"="1"
[A\\C] 1
[Link] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\Machine\\A\\B") + R"(
[Other\\Deep] 1
[Unasked\\Key] 1
)");
  const Registry registry = load();
  constexpr auto kMachine = RegistryRoot::LocalMachine;
  // The returned function runs after this call has ended, so it copies root and path and refers to
  // registry alone.
  const auto open = [&](RegistryRoot root, const char* path) {
    return [&registry, root, path] { registry.openKey(root, path); };
  };
  const auto subkeys = [&] { registry.openKey(kMachine, "A")->subkeyNames(); };
  struct Step {
    const char* what;
    std::function<void()> run;
    size_t passes;  // in all, so far
    // Counts each key on a path, and also keys looked for and found absent.
    size_t held;
  };
  // The steps share one Registry and the totals build up, so their order matters. A\B holds A and
  // B. Opening A itself needs a second pass for its values, and listing its subkeys a third. Link
  // adds one key, as its target is already held. A missing user.reg costs no pass, yet the absent
  // A is remembered. The prefetch adds Other, Deep, Missing and Key in one pass, from 4 to 8, and
  // opening those two paths then reads nothing more.
  const Step steps[] = {
      {"a key", open(kMachine, "A\\B"), 1, 2},
      {"the same key spelt otherwise", open(kMachine, "a\\b"), 1, 2},
      {"the key on its way, now with its values", open(kMachine, "A"), 2, 2},
      {"its subkeys", subkeys, 3, 2},
      {"its subkeys again", subkeys, 3, 2},
      {"a link to a key read", open(kMachine, "Link"), 4, 3},
      {"a key of the missing user.reg", open(RegistryRoot::CurrentUser, "A"), 4, 4},
      {"two keys in one pass",
       [&] { registry.prefetch({{kMachine, "Other\\Deep"}, {kMachine, "Missing\\Key"}}); }, 5, 8},
      {"those two keys",
       [&] {
         EXPECT_TRUE(registry.openKey(kMachine, "Other\\Deep"));
         EXPECT_FALSE(registry.openKey(kMachine, "Missing\\Key"));
       },
       5, 8},
  };
  for (const auto& step : steps) {
    step.run();
    const auto stats = registry.readStats();
    EXPECT_EQ(stats.filePasses, step.passes) << step.what;
    EXPECT_EQ(stats.keysHeld, step.held) << step.what;
  }
}

TEST_F(RegistryFiles, OsVersionComesFromThePrefix) {
  struct Case {
    const char* values;
    // For 6.1 with build 7601 this is 7601 << 16 | 1 << 8 | 6, or 0x1DB10106.
    uint32_t version;
  };
  // The numeric major and minor values win over the CurrentVersion string, so 6.3 with a major of
  // 10 is 10.0. CurrentBuild counts when CurrentBuildNumber is absent, as with 2600, and is passed
  // over when both are there, as with 7680. A part that is missing or does not parse takes its
  // default.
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
  // Copied before the first setenv, which may invalidate the pointer getenv gave. oldPrefix still
  // tells afterwards whether the variable was set at all.
  const std::string saved = oldPrefix ? oldPrefix : "";
  const char* home = std::getenv("HOME");

  // Trailing slashes are dropped, however many there are.
  setenv("WINEPREFIX", "/srv/prefix//", 1);
  EXPECT_EQ(WinePrefix(), "/srv/prefix");
  if (home && *home) {
    // An empty variable counts as an unset one: both lead to .wine in the home folder.
    setenv("WINEPREFIX", "", 1);
    EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
    unsetenv("WINEPREFIX");
    EXPECT_EQ(WinePrefix(), std::string(home) + "/.wine");
  }

  if (oldPrefix) setenv("WINEPREFIX", saved.c_str(), 1);
}

}  // namespace
}  // namespace kestrel
