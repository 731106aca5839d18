// Windows path texts and the case of ASCII letters: the small rules every
// part of the program relies on, one table each.
#include <gtest/gtest.h>

#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/files/windows_path.h"

namespace kestrel {
namespace {

// What FileNamePart, FolderPart and PathComponents must give for one path. In every row folder
// followed by file spells path again, so the folder part keeps its closing separator and the split
// loses nothing.
struct PathCase {
  const char* path;
  const char* file;
  const char* folder;
  // Components come without separators and without empty ones: the leading slash of
  // /home/me/PB/Help\Foo.chm adds none, so its list starts at home, while a drive such as C:
  // stands as a component.
  std::vector<std::string> components;
};

class PathParts : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathParts, SplitAsWindowsSplitsThem) {
  const PathCase& c = GetParam();
  EXPECT_EQ(FileNamePart(c.path), c.file);
  EXPECT_EQ(FolderPart(c.path), c.folder);
  EXPECT_EQ(PathComponents(c.path), c.components);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathParts,
    ::testing::Values(PathCase{"C:\\PB\\PureLibraries\\UserLibraries\\Foo", "Foo", "C:\\PB\\PureLibraries\\UserLibraries\\",
                               {"C:", "PB", "PureLibraries", "UserLibraries", "Foo"}},
                      PathCase{"Examples\\MyLib\\", "", "Examples\\MyLib\\", {"Examples", "MyLib"}},
                      // A host folder in front: "/" separates as well.
                      PathCase{"/home/me/PB/Help\\Foo.chm", "Foo.chm", "/home/me/PB/Help\\", {"home", "me", "PB", "Help", "Foo.chm"}},
                      PathCase{"Foo", "Foo", "", {"Foo"}},
                      PathCase{"", "", "", {}},
                      // Doubled separators hold no component; "." and ".." stay to be judged.
                      PathCase{"Subsystems\\\\Purelibraries\\..\\x", "x", "Subsystems\\\\Purelibraries\\..\\",
                               {"Subsystems", "Purelibraries", "..", "x"}}));

// A path is judged by where its steps lead, not by whether it holds dots: Help\..\..\x goes one
// level down and two up and so ends above the folder, while a\.\b never leaves it. A colon is
// refused both after a drive letter and before a stream name, and an empty path is refused too.
TEST(Paths, WhatStaysInsideTheFolderItIsTakenBelow) {
  const struct {
    const char* relative;
    bool inside;
  } cases[] = {
      {"Help\\Foo.chm", true},      {"Foo.chm", true},       {"a\\.\\b", true},
      {"..\\..\\x", false},         {"Help\\..\\..\\x", false}, {"C:\\x", false},
      {"Foo.chm:stream", false},    {"", false},             {"..", false},
      {"..x", true},  // a name that begins with dots leads nowhere
  };
  for (const auto& c : cases) EXPECT_EQ(StaysInside(c.relative), c.inside) << c.relative;
}

// Only the paths that begin with a slash have their backslashes turned; the one with a drive
// letter keeps them. A closing separator is turned as well, not dropped.
TEST(Paths, HostPathsShownInHostForm) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/home/me/PureBasic/SubSystems\\UserLibUnicode\\PureLibraries\\ChartLib",
       "/home/me/PureBasic/SubSystems/UserLibUnicode/PureLibraries/ChartLib"},
      {"/home/me/PureBasic/Examples\\ChartLib\\", "/home/me/PureBasic/Examples/ChartLib/"},
      {"C:\\PureBasic\\Help\\ChartLib.chm", "C:\\PureBasic\\Help\\ChartLib.chm"},
      {"", ""},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(DisplayPath(path), shown) << path;
}

// A closing slash counts as a separator, so no backslash is put after it. An empty path stays
// empty, since a separator alone would name the root.
TEST(Paths, SeparatorIsAddedOnce) {
  EXPECT_EQ(WithSeparator("C:\\PB"), "C:\\PB\\");
  EXPECT_EQ(WithSeparator("C:\\PB\\"), "C:\\PB\\");
  EXPECT_EQ(WithSeparator("/home/me/PB/"), "/home/me/PB/");
  EXPECT_EQ(WithSeparator(""), "");
}

// Dots and spaces at the end are dropped in any mix, so "Tr. ." is stored as Tr and three dots
// leave an empty name, but . and .. stay whole. A device is recognised in either case by the text
// before the first dot, and a space before that dot does not hide it, as in "AUX .txt". The
// numbers of COM0 and COM10 lie outside 1 to 9, so both are ordinary names.
TEST(Paths, NamesAsWindowsStoresThemAndTheDevicesItReserves) {
  const struct {
    const char* name;
    const char* stored;
    bool device;
  } cases[] = {
      {"Lib.", "Lib", false},       {"Lib ", "Lib", false},      {"Tr. .", "Tr", false},
      {".", ".", false},            {"..", "..", false},         {"...", "", false},
      {"NUL", "NUL", true},         {"nul.pb", "nul.pb", true},  {"Com1.tar.gz", "Com1.tar.gz", true},
      {"LPT9", "LPT9", true},       {"AUX .txt", "AUX .txt", true}, {"COM0", "COM0", false},
      {"COM10.pb", "COM10.pb", false}, {"CONSOLE", "CONSOLE", false}, {"xNUL", "xNUL", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsStoredName(c.name), c.stored) << c.name;
    EXPECT_EQ(IsReservedDeviceName(c.name), c.device) << c.name;
  }
}

TEST(AsciiCase, OnlyTheAsciiLettersChangeCase) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"PureLibraries", "purelibraries", true}, {"ABC_12", "abc_12", true},
      {"Caf\xC3\xA9", "CAF\xC3\x89", false},  // é and É are not ASCII
      {"[", "{", false},                        // 0x5B and 0x7B differ by 32 but are no letters
      {"abc", "abcd", false},                   {"", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_EQ(AsciiLower("Help\\MyLib.CHM"), "help\\mylib.chm");
  EXPECT_EQ(AsciiUpper("Caf\xC3\xA9 ok"), "CAF\xC3\xA9 OK");
  // Only letters are folded: the slash in the text does not match the backslash in what is sought.
  EXPECT_EQ(FindIgnoringAsciiCase("MyLib/SubSystems/x", "subsystems\\", 0), std::string::npos);
  EXPECT_EQ(FindIgnoringAsciiCase("MyLib\\SubSystems\\x", "subsystems\\"), 6u);
  // The match at 1 lies before the starting position, and from 2 on one character is left, too few
  // for xA.
  EXPECT_EQ(FindIgnoringAsciiCase("aXa", "xA", 2), std::string::npos);
}

}  // namespace
}  // namespace kestrel

namespace kestrel {
namespace {

TEST(Texts, Utf16RoundTripsAndReplacesWhatIsNotValid) {
  const struct {
    std::string utf8;
    std::u16string utf16;
  } both[] = {
      {"plain", u"plain"},
      {"Caf\xC3\xA9", u"Caf\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a pair of surrogates
      {"", u""},
  };
  for (const auto& c : both) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8) << c.utf8;
  }
  EXPECT_EQ(Utf8ToUtf16("bad \xFF byte"), u"bad \uFFFD byte");
  // A lead byte whose second byte never comes counts as one invalid character, not as the end of
  // the text.
  EXPECT_EQ(Utf8ToUtf16("cut \xC3"), u"cut \uFFFD");
  // U+FFFD is EF BF BD in UTF-8. The literal is split before b because b is a hex digit and would
  // be read as part of the escape.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"a") + char16_t(0xD800) + u"b"), "a\xEF\xBF\xBD" "b");  // unpaired
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// Each character is folded to a single one, without the full Unicode rules: those would match the
// Kelvin sign with k and ß with ss.
TEST(Texts, NamesFoldAsWindowsFoldsThem) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"caf\xC3\xA9", "CAF\xC3\x89", true},          // é and É
      {"\xCE\xB1\xCE\xB2", "\xCE\x91\xCE\x92", true},  // αβ and ΑΒ
      {"Key", "\xE2\x84\xAA" "ey", false},             // the Kelvin sign is no K
      {"stra\xC3\x9F" "e", "STRASSE", false},          // ß is no ss
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false}, // outside the basic plane: as it is
      {"x\xFF", "X\xFF", true},                       // not UTF-8: ASCII letters only
  };
  for (const auto& c : cases) EXPECT_EQ(NamesEqualNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace kestrel
