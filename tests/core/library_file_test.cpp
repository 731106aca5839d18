/*
 * Builds library files byte by byte from a LibrarySpec, parses them and compares the LibraryInfo
 * that results with what the spec put in. Most tests go from a spec through BuildLibrary to
 * ParseOk, which calls Parse and so ParseLibraryData, and then look at the fields or at the list
 * from Names. Malformed input comes from raw counts set in the spec, from odd trailing bytes or
 * from cutting the finished bytes short. The last test reads real files through ReadLibraryFile
 * instead. Tests share only constants and helpers, so they can run in any order.
 */
#include "catalogue/library_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

using fixtures::BuildLibrary;
using fixtures::FunctionSpec;
using fixtures::LibrarySpec;
using fixtures::Terminator;

// The part after the last backslash matters: MyLib is the name that init and end functions are
// matched against, so InitMyLib is hidden under this path and InitOther is not.
const std::string kPath = "C:\\PB\\PureLibraries\\UserLibraries\\MyLib";

// Parses from a heap block of exactly the file's size, so that a read past
// the end is caught by the address sanitizer.
std::optional<LibraryInfo> Parse(const std::string& bytes, const std::string& path = kPath) {
  const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  // For an empty string data() may be null, with a size of 0; the header test passes that and
  // expects no result.
  return ParseLibraryData(exact.data(), exact.size(), path);
}

// Leaving the prototype out is not the same as giving an empty "()": the record then has no text
// after its fixed part, and the next byte belongs to the next record.
FunctionSpec Fn(std::string name, std::optional<std::string> prototype = std::nullopt) {
  FunctionSpec f;
  f.name = std::move(name);
  f.prototype = std::move(prototype);
  return f;
}

// The names are copied into strings, so the list stays valid after a temporary LibraryInfo, as in
// Names(ParseOk(...)), is gone.
std::vector<std::string> Names(const LibraryInfo& info) {
  std::vector<std::string> names;
  for (const auto& f : info.table.functions) names.emplace_back(info.table.name(f));
  return names;
}

// EXPECT is used because gtest's ASSERT macros need a function returning void. After a failed
// parse the test goes on with a default LibraryInfo, so check the number of functions before
// indexing into them.
LibraryInfo ParseOk(const std::string& bytes, const std::string& path = kPath) {
  auto info = Parse(bytes, path);
  EXPECT_TRUE(info.has_value());
  return info.value_or(LibraryInfo{});
}

// A library that uses every part of the format.
LibrarySpec RichSpec() {
  LibrarySpec spec;
  spec.bytes4 = "abcd";
  // The s suffix keeps the zero byte; as a plain C string this would end after the first byte.
  spec.bytes12 = "\xff\x00\x01("s;
  spec.headerText = "ERUP 3BIL";  // tags inside the skipped text must not matter
  spec.byteAfterText = '(';
  spec.dlls = {"user32.dll", "gdi32.dll"};
  spec.byteAfterDlls = 'Q';
  spec.helpFile = "MyLib.chm";
  spec.libs = {"Gadget", "Object"};

  FunctionSpec plain = Fn("Plain");  // no prototype: the next byte starts a record
  // Three bytes, as the octal escape stops before the E. A parenthesis, which begins a prototype,
  // stands in both skipped parts, so a parser that loses its place would take it for one.
  plain.skipBytes = "(\0E"s;
  plain.fixedBlock = "(\0\0\0"s;
  FunctionSpec padded = Fn("Padded", "(a.l, b.s) - Adds things");
  padded.padding = 7;
  // 127 is the largest count a signed byte holds; one more would read as negative and end the
  // table.
  padded.skipBytes = std::string(127, 'x');
  // Two of the five are meant to be hidden: MyLib_Init as an internal function and Padded2 as a
  // variant of Padded just before it. Plain, Padded and Last remain.
  spec.functions = {Fn("MyLib_Init"), plain, padded, Fn("Padded2", "(x)"), Fn("Last", "()")};
  spec.terminator = Terminator::Dat1;
  // A whole record after the terminator: name, zero, a skip count of 0, four fixed bytes and a
  // prototype. If the terminator were overlooked, Ghost would turn up in the list.
  spec.trailing = "Ghost\0\x00\x01\x02\x03\x04(g)\0"s;
  return spec;
}

TEST(LibraryFile, BuilderOutputReadsBackCompletely) {
  const auto info = ParseOk(BuildLibrary(RichSpec()));
  EXPECT_EQ(info.status, LibraryStatus::Enabled);
  EXPECT_EQ(info.usedDlls, "user32.dll, gdi32.dll");
  EXPECT_EQ(info.helpFile, "MyLib.chm");
  EXPECT_EQ(info.usedLibs, "Gadget, Object");
  // Gadget alone gives "Unknown", as the version test shows, so it takes Object beside it to get
  // this text.
  EXPECT_EQ(info.pbVersion, "Version 4");
  ASSERT_EQ(Names(info), (std::vector<std::string>{"Plain", "Padded", "Last"}));
  EXPECT_EQ(info.table.parameters(info.table.functions[0]), "");
  EXPECT_EQ(info.table.description(info.table.functions[0]), "");
  EXPECT_EQ(info.table.parameters(info.table.functions[1]), "(a.l, b.s)");
  EXPECT_EQ(info.table.description(info.table.functions[1]), "Adds things");
  EXPECT_EQ(info.table.parameters(info.table.functions[2]), "()");
}

TEST(LibraryFile, DisabledLibraryReadsLikeAnEnabledOne) {
  LibrarySpec spec = RichSpec();
  const auto enabled = ParseOk(BuildLibrary(spec));
  spec.state = "KCAB";
  const auto disabled = ParseOk(BuildLibrary(spec));
  EXPECT_EQ(disabled.status, LibraryStatus::Disabled);
  EXPECT_EQ(disabled.usedDlls, enabled.usedDlls);
  EXPECT_EQ(disabled.helpFile, enabled.helpFile);
  EXPECT_EQ(disabled.usedLibs, enabled.usedLibs);
  EXPECT_EQ(disabled.pbVersion, enabled.pbVersion);
  EXPECT_EQ(Names(disabled), Names(enabled));
}

TEST(LibraryFile, RejectsFilesWithoutTheLibraryHeader) {
  const std::string good = BuildLibrary(LibrarySpec{});
  // Works on a copy, so each case damages one tag only. The tags are four bytes long like the
  // bytes they replace, so the length stays the same.
  auto with = [&](size_t at, const char* tag) { return std::string(good).replace(at, 4, tag); };
  for (const std::string& bytes : {with(0, "erup"), with(0, "3SER"), with(8, "3SER"), with(16, "LIB4"),
                                   good.substr(0, 19), std::string()})
    EXPECT_FALSE(Parse(bytes).has_value()) << bytes.size();
  // The tags alone are enough; the rest simply ends early.
  const auto bare = ParseOk(good.substr(0, 20));
  EXPECT_EQ(bare.status, LibraryStatus::Enabled);
  // Empty says that the lib list was never reached; a list that was read but settles nothing gives
  // "Unknown".
  EXPECT_EQ(bare.pbVersion, "");
}

struct DllCase {
  std::vector<std::string> dlls;
  // When set, this is written as the dll count whatever the number of names, which is how a
  // negative count gets into the file.
  std::optional<int> rawCount;
  std::string usedDlls;
};

TEST(LibraryFile, DllCountDecidesTheExtraByteBeforeTheHelpArea) {
  // The extra byte is printable: read as part of the help area it would
  // change the help file name.
  const std::vector<DllCase> cases = {
      {{}, std::nullopt, ""},
      {{"a.dll"}, std::nullopt, "a.dll"},
      {{"a.dll", "b.dll", "c.dll"}, std::nullopt, "a.dll, b.dll, c.dll"},
      {{}, -1, ""},    // negative: no names, the extra byte still follows
      {{}, -128, ""},  // 0x80
  };
  for (const auto& c : cases) {
    LibrarySpec spec;
    spec.dlls = c.dlls;
    spec.rawDllCount = c.rawCount;
    spec.byteAfterDlls = 'X';
    spec.helpFile = "Lib.chm";
    spec.libs = {"Xml"};
    const auto info = ParseOk(BuildLibrary(spec));
    EXPECT_EQ(info.usedDlls, c.usedDlls);
    EXPECT_EQ(info.helpFile, "Lib.chm") << c.usedDlls;
    EXPECT_EQ(info.usedLibs, "Xml");
  }
}

TEST(LibraryFile, HelpFileStartsAtTheFirstByteFrom21To125) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\x05Lib.chm", "Lib.chm"},
      {"\x14\x01Lib.chm", "Lib.chm"},
      {"\x85\xE9\x7E\x7FLib.chm", "Lib.chm"},  // 128 and up, "~" and DEL never begin it
      {"\x15", "\x15"},
      {"Lib\x01\xE9.chm", "Lib\x01\xC3\xA9.chm"},  // once begun, every byte up to the zero belongs
      {"\x01\x02\x80", ""},
      {"", ""},
  };
  // In the second case 20 and 1 are below 21 and are skipped, and L, 76, begins the name. A lone
  // 21 is a name by itself.
  for (const auto& [area, helpFile] : cases) {
    LibrarySpec spec;
    spec.helpArea = area;
    spec.libs = {"Gadget"};
    const auto info = ParseOk(BuildLibrary(spec));
    EXPECT_EQ(info.helpFile, helpFile);
    // The lib list comes after the help area, so it must be found even when no byte there could
    // begin a name.
    EXPECT_EQ(info.usedLibs, "Gadget");
  }
}

TEST(LibraryFile, VersionComesFromTheLibList) {
  LibrarySpec spec;
  EXPECT_EQ(ParseOk(BuildLibrary(spec)).pbVersion, "Unknown");
  spec.libs = {"Gadget"};
  EXPECT_EQ(ParseOk(BuildLibrary(spec)).pbVersion, "Unknown");
  spec.libs = {"Map", "Ftp"};
  EXPECT_EQ(ParseOk(BuildLibrary(spec)).pbVersion, "Version 4.4+");
  // A negative count gives no names; the byte after it starts the function table.
  spec.rawLibCount = -2;
  spec.libs = {};
  spec.functions = {Fn("First", "(a)")};
  const auto info = ParseOk(BuildLibrary(spec));
  EXPECT_EQ(info.usedLibs, "");
  EXPECT_EQ(info.pbVersion, "Unknown");
  // Unlike a negative dll count, a negative lib count has no extra byte after it; skipping one
  // would cost First its first letter.
  EXPECT_EQ(Names(info), std::vector<std::string>{"First"});
}

struct HiddenCase {
  std::vector<std::string> names;
  std::vector<std::string> retained;
};

// A variant is the name of the last function shown plus one digit. Foo3 is measured against Foo,
// not against the hidden Foo2, and a hidden Foo_INIT in between changes nothing, but a shown Bar
// does. Foo10 has two digits and stays.
TEST(LibraryFile, HidesVariantsAndInternalFunctions) {
  const std::vector<HiddenCase> cases = {
      {{"Foo", "Foo2", "Foo3"}, {"Foo"}},
      {{"Foo", "Foo_INIT", "Foo2"}, {"Foo"}},
      {{"Foo", "Foo10"}, {"Foo", "Foo10"}},
      {{"Foo", "Bar", "Foo2"}, {"Foo", "Bar", "Foo2"}},
      {{"Foo", "foo2"}, {"Foo", "foo2"}},  // variants are case-sensitive
      {{"InitMyLib", "ENDMYLIB", "Free_End", "Do_Private_Thing", "Keep"}, {"Keep"}},
      {{"Init", "InitMyLibs", "EndMyLi", "Send", "Free_Ending", "Is_Private", "PrivateThing"},
       {"Init", "InitMyLibs", "EndMyLi", "Send", "Free_Ending", "Is_Private", "PrivateThing"}},
  };
  // Internal names are matched without regard to case: Init or End followed by exactly the
  // library's name, an ending such as _End, or _Private_ with both underscores. The last case
  // holds near misses, which all stay visible.
  for (const auto& c : cases) {
    LibrarySpec spec;
    for (const auto& name : c.names) spec.functions.push_back(Fn(name, "()"));
    EXPECT_EQ(Names(ParseOk(BuildLibrary(spec))), c.retained) << c.names.front();
    // Asked for, the hidden names are kept apart, in file order, with no parameters.
    const std::string bytes = BuildLibrary(spec);
    const std::vector<unsigned char> exact(bytes.begin(), bytes.end());
    FunctionTable hidden;
    // Called directly because Parse has no way to pass a table for the hidden names.
    const auto info = ParseLibraryData(exact.data(), exact.size(), kPath, nullptr, &hidden);
    ASSERT_TRUE(info.has_value());
    std::vector<std::string> hiddenNames, expected;
    for (const auto& f : hidden.functions) {
      hiddenNames.emplace_back(hidden.name(f));
      // Each function in the file has the prototype "()", so sizes of zero show that it was left
      // out on purpose, not that there was none.
      EXPECT_EQ(f.parametersSize + f.descriptionSize, 0u);
    }
    // Walking the names in file order makes the comparison check the order too. It relies on no
    // case listing a name twice.
    for (const auto& name : c.names)
      if (std::find(c.retained.begin(), c.retained.end(), name) == c.retained.end()) expected.push_back(name);
    EXPECT_EQ(hiddenNames, expected) << c.names.front();
    EXPECT_EQ(Names(*info), c.retained);
  }
  // The library's own name comes from the path after its last backslash.
  LibrarySpec spec;
  spec.functions = {Fn("InitOther"), Fn("InitMyLib"), Fn("Shown")};
  EXPECT_EQ(Names(ParseOk(BuildLibrary(spec), "D:\\Libs\\Other")), (std::vector<std::string>{"InitMyLib", "Shown"}));
  // Without a backslash the whole path is the name.
  EXPECT_EQ(Names(ParseOk(BuildLibrary(spec), "Other")), (std::vector<std::string>{"InitMyLib", "Shown"}));
}

TEST(LibraryFile, SplitsPrototypesAtTheMatchingParenthesis) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"(a, (b)) - does x", "(a, (b))", "does x"},
      {"(a", "(a", ""},
      {"() = y", "()", "y"},
      {"(a))  b  ", "(a)", ")  b"},
      {"(a)-b", "(a)", "-b"},
      {"(a)   -  b", "(a)", " b"},
      {"(a) -", "(a)", "-"},
      {"(a b   ", "(a b", ""},
  };
  // The results follow one pattern: spaces around the description go, then one leading "- " or "=
  // ". So "(a)   -  b" becomes "-  b" and then " b", while "(a) -" keeps its dash, having no space
  // after it. With no matching parenthesis everything is parameters.
  for (const auto& [prototype, parameters, description] : cases) {
    LibrarySpec spec;
    // G shows that reading resumes at the right byte after each odd prototype.
    spec.functions = {Fn("F", prototype), Fn("G")};
    const auto info = ParseOk(BuildLibrary(spec));
    ASSERT_EQ(Names(info), (std::vector<std::string>{"F", "G"})) << prototype;
    EXPECT_EQ(info.table.parameters(info.table.functions[0]), parameters) << prototype;
    EXPECT_EQ(info.table.description(info.table.functions[0]), description) << prototype;
  }
}

TEST(LibraryFile, TerminatorEndsTheTable) {
  LibrarySpec spec;
  spec.functions = {Fn("A", "(x)"), Fn("B")};
  // Six zeros: one ends the name, one is the skip count and four are the fixed block, so this too
  // is a complete record.
  spec.trailing = "Ghost\0\0\0\0\0\0(g)\0"s;
  for (auto terminator : {Terminator::Erup, Terminator::Dat1})
    for (std::string tail : {std::string(), spec.trailing}) {
      spec.terminator = terminator;
      // The list of tails is built anew from spec.trailing for each terminator. The Ghost tail
      // must therefore come last, or the second terminator would be tried with empty tails only.
      spec.trailing = tail;
      EXPECT_EQ(Names(ParseOk(BuildLibrary(spec))), (std::vector<std::string>{"A", "B"}));
    }
}

TEST(LibraryFile, NegativeSkipCountEndsTheTable) {
  // Four fixed bytes follow the skipped ones, so a parser that merely added the two would step
  // forward 3 for -1, but back 1 for -5 and back 2 for -6, reading the same bytes again.
  for (int count : {-1, -5, -6, -128}) {
    LibrarySpec spec;
    FunctionSpec bad = Fn("Bad", "(b)");
    bad.rawSkipCount = count;
    spec.functions = {Fn("A", "(a)"), bad, Fn("C", "(c)")};
    spec.terminator = Terminator::None;
    EXPECT_EQ(Names(ParseOk(BuildLibrary(spec))), std::vector<std::string>{"A"}) << count;
  }
}

TEST(LibraryFile, MissingTerminatorKeepsCompleteRecordsOnly) {
  LibrarySpec spec;
  spec.functions = {Fn("A", "(a)"), Fn("B")};
  spec.terminator = Terminator::None;
  EXPECT_EQ(Names(ParseOk(BuildLibrary(spec))), (std::vector<std::string>{"A", "B"}));
  // Bytes that do not make a whole record are not one.
  for (const auto& tail : {"Z"s, "Z\0"s, "Z\0\x02\x01\x01\x01\x01"s, "Z\0\x7f"s, "ER"s, "Z\0\x00\x01\x02\x03"s}) {
    // A record needs its name's zero, a count, and that many bytes plus four. With a count of 2
    // that makes six bytes, and the third tail has only four.
    spec.trailing = tail;
    EXPECT_EQ(Names(ParseOk(BuildLibrary(spec))), (std::vector<std::string>{"A", "B"})) << tail.size();
  }
  // A complete record at the very end counts; its prototype ends with the data.
  spec.trailing = "Z\0\x00\x01\x02\x03\x04(z) - cut"s;
  const auto info = ParseOk(BuildLibrary(spec));
  ASSERT_EQ(Names(info), (std::vector<std::string>{"A", "B", "Z"}));
  EXPECT_EQ(info.table.parameters(info.table.functions[2]), "(z)");
  EXPECT_EQ(info.table.description(info.table.functions[2]), "cut");
}

TEST(LibraryFile, EndingEarlyKeepsWhatWasRead) {
  LibrarySpec spec = RichSpec();
  const std::string full = BuildLibrary(spec);
  // Here 20 bytes of header, 9 of text and 2 more, byteAfterText among them, put the count at
  // offset 31.
  const size_t dllCountAt = 20 + spec.headerText.size() + 2;
  const size_t helpAt = full.find('\x01' + spec.helpFile);
  const size_t libCountAt = helpAt + 1 + spec.helpFile.size() + 1;
  const size_t tableAt = full.find("MyLib_Init");

  const auto before = ParseOk(full.substr(0, dllCountAt));
  EXPECT_EQ(before.status, LibraryStatus::Enabled);
  EXPECT_EQ(before.usedDlls + before.helpFile + before.pbVersion + before.usedLibs, "");

  // The first cut falls after two letters of the help name, the second just before the lib count.
  // In both the dlls are already complete and must be kept.
  for (size_t cut : {helpAt + 3, libCountAt}) {
    const auto inHelp = ParseOk(full.substr(0, cut));
    EXPECT_EQ(inHelp.usedDlls, "user32.dll, gdi32.dll");
    EXPECT_EQ(inHelp.pbVersion, "");
    EXPECT_EQ(inHelp.usedLibs, "");
  }

  const auto afterLibs = ParseOk(full.substr(0, tableAt));
  EXPECT_EQ(afterLibs.helpFile, "MyLib.chm");
  EXPECT_EQ(afterLibs.usedLibs, "Gadget, Object");
  EXPECT_EQ(afterLibs.pbVersion, "Version 4");
  EXPECT_TRUE(afterLibs.table.functions.empty());

  // Cut anywhere before the terminator: never a read past the end, and the
  // functions are the leading ones of the whole file.
  spec.terminator = Terminator::None;
  spec.trailing.clear();
  const std::string records = BuildLibrary(spec);
  const auto whole = Names(ParseOk(records));
  // Starts at 20, the shortest length accepted; below that ParseOk itself would report a failure.
  for (size_t cut = 20; cut < records.size(); ++cut) {
    const auto names = Names(ParseOk(records.substr(0, cut)));
    // Must stop the test: std::equal reads as many names from whole as names holds, and would run
    // past its end.
    ASSERT_LE(names.size(), whole.size()) << cut;
    EXPECT_TRUE(std::equal(names.begin(), names.end(), whole.begin())) << cut;
  }
}

TEST(LibraryFile, ConvertsWindows1252TextToUtf8) {
  LibrarySpec spec;
  spec.dlls = {"\xE9t\xE9.dll"};
  spec.helpFile = "Aid\xE9.chm";
  spec.libs = {"Caf\xE9"};
  // The last literal is split because "\xE02" would be read as one escape. Byte 80 is the euro
  // sign in Windows-1252 but a control character in Latin-1, so it tells the two apart.
  spec.functions = {Fn("D\xE9j\xE0", "(\xE9l\xE9ment.s) - \x80 r\xE9sum\xE9"), Fn("INITBIBLIOTH\xC8QUE"),
                    Fn("D\xE9j\xE0" "2")};
  // The path is UTF-8 with a small accented letter and the function's name has the capital, so the
  // match must ignore case beyond ASCII as well.
  const auto info = ParseOk(BuildLibrary(spec), "C:\\PB\\Biblioth\xC3\xA8que");
  EXPECT_EQ(info.usedDlls, "\xC3\xA9t\xC3\xA9.dll");
  EXPECT_EQ(info.helpFile, "Aid\xC3\xA9.chm");
  EXPECT_EQ(info.usedLibs, "Caf\xC3\xA9");
  // The init function is matched against the converted file name.
  ASSERT_EQ(Names(info), std::vector<std::string>{"D\xC3\xA9j\xC3\xA0"});
  EXPECT_EQ(info.table.parameters(info.table.functions[0]), "(\xC3\xA9l\xC3\xA9ment.s)");
  EXPECT_EQ(info.table.description(info.table.functions[0]), "\xE2\x82\xAC r\xC3\xA9sum\xC3\xA9");
}

TEST(LibraryFile, ReadingAFileReportsOnlyOpenFailures) {
  test::TempDir dir;
  HostFileSystem fs;
  test::ScriptedInteraction ui;
  const std::string folder = dir.home() + "PureLibraries\\UserLibraries\\";
  fixtures::WriteMainLibrary(dir.path(), "MyLib", BuildLibrary(RichSpec()));
  dir.write("PureLibraries/UserLibraries/Empty", "");

  const auto info = ReadLibraryFile(fs, ui, folder + "MyLib");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->table.name(info->table.functions.front()), "Plain");

  EXPECT_FALSE(ReadLibraryFile(fs, ui, folder + "Empty").has_value());
  FaultInjectingFileSystem faulty(fs);
  // Only reading fails here; the file still opens, so no message is due.
  faulty.failOn(FileOp::Read, folder + "MyLib");
  EXPECT_FALSE(ReadLibraryFile(faulty, ui, folder + "MyLib").has_value());
  // Has to come before the missing file is tried, since shown collects messages from every call.
  EXPECT_TRUE(ui.shown.empty());

  EXPECT_FALSE(ReadLibraryFile(fs, ui, folder + "Missing").has_value());
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "Error");
  EXPECT_EQ(ui.shown[0].text, "Could not open file '" + folder + "Missing'!");
  EXPECT_EQ(ui.shown[0].icon, MessageIcon::Error);
}

}  // namespace
}  // namespace kestrel
