#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/registry/registry_parser.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

constexpr const char* kHeader = "WINE REGISTRY Version 2\n";

// "type:bytes", the bytes in hex.
std::string Shown(const RegistryValue& value) {
  std::string out = std::to_string(value.type) + ":";
  for (size_t i = 0; i < value.data.size(); ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, "%s%02x", i ? "," : "", static_cast<unsigned char>(value.data[i]));
    out += byte;
  }
  return out;
}

// ASCII in UTF-16LE.
std::string Utf16(std::string_view ascii) {
  std::string bytes;
  for (const char c : ascii) bytes += {c, '\0'};
  return bytes;
}

// A string value as the files store it, with its terminating zero.
std::string Sz(std::string_view ascii, uint32_t type = RegSz) { return Shown({type, Utf16(ascii) + "\0\0"s}); }

// Takes every key but those in `pass` (paths as told, "\" between the
// components) and every value but those in `unwanted`, and writes down what
// it is told.
class Recorder final : public RegistryParseSink {
 public:
  std::set<std::string> pass;
  std::set<std::string> unwanted;
  std::vector<std::string> told;

  void keyBegin() override { path_.clear(); }
  bool keyPart(std::string_view part) override {
    if (!path_.empty()) path_ += '\\';
    path_ += part;
    if (!pass.contains(path_)) return true;
    told.push_back("[" + path_ + "] passed");
    return false;
  }
  bool keyEnd() override {
    told.push_back("[" + path_ + "]");
    return true;
  }
  void link() override { told.push_back("#link"); }
  bool valueWanted(std::string_view name) override {
    name_ = name;
    return !unwanted.contains(name_);
  }
  void value(RegistryValue value) override { told.push_back(name_ + "=" + Shown(value)); }

 private:
  std::string path_, name_;
};

// Hands the parser the lines of text as the line reader would (the text has
// no "\r" or NUL to remove), then the end of the file.
std::vector<std::string> Parse(std::string_view text, Recorder& recorder, std::string& arch) {
  RegistryParser parser(recorder, arch);
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    if (!parser.line(text.substr(0, end))) {
      recorder.told.push_back("(rest ignored)");
      break;
    }
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  parser.finish();
  return recorder.told;
}

std::vector<std::string> Parse(std::string_view text, Recorder recorder = {}) {
  std::string arch;
  return Parse(text, recorder, arch);
}

TEST(RegistryParser, FirstLineMustBeTheHeader) {
  struct Case {
    std::string first;
    bool read;
  };
  const Case cases[] = {
      {"WINE REGISTRY Version 2", true},
      {"\xEF\xBB\xBFWINE REGISTRY Version 2", true},  // an editor's byte order mark
      {"WINE REGISTRY Version 1", false},
      {"WINE REGISTRY Version 2 ", false},
      {"REGEDIT4", false},
      {"", false},
      {"[K]", false},
  };
  for (const auto& c : cases) {
    const std::vector<std::string> told = {c.read ? "[K]" : "(rest ignored)"};
    EXPECT_EQ(Parse(c.first + "\n[K]\n"), told) << c.first;
  }
}

TEST(RegistryParser, ArchitectureMustBeKnownAndAgreeWithTheFileBefore) {
  struct Case {
    std::string system, user;
    std::vector<std::string> systemTold, userTold;
  };
  const Case cases[] = {
      {"#arch=win64\n[K] 1", "#arch=win64\n[K] 1", {"[K]"}, {"[K]"}},
      {"#arch=win32\n[K] 1", "#arch=win64\n[K] 1", {"[K]"}, {"(rest ignored)"}},
      // An unknown one ends its file and settles nothing.
      {"#arch=win16\n[K] 1", "#arch=win64\n[K] 1", {"(rest ignored)"}, {"[K]"}},
      // After a key line that does not parse, no key is open: it counts.
      {"[Early] 1\n[Bad\n#arch=win16\n[Late] 1", "#arch=win64\n[K] 1", {"[Early]", "(rest ignored)"}, {"[K]"}},
      // Inside a key it is one of the key's options, and means nothing.
      {"[K] 1\n#arch=win16\n[L] 1", "#arch=win32\n[K] 1", {"[K]", "[L]"}, {"[K]"}},
      {"[K] 1", "#arch=win32\n[K] 1", {"[K]"}, {"[K]"}},
  };
  for (const auto& c : cases) {
    std::string arch;
    Recorder system, user;
    EXPECT_EQ(Parse(kHeader + c.system, system, arch), c.systemTold) << c.system;
    EXPECT_EQ(Parse(kHeader + c.user, user, arch), c.userTold) << c.system << " / " << c.user;
  }
}

TEST(RegistryParser, ValuesKeepTheirTypeAndTheBytesWindowsStores) {
  const std::vector<std::string> told = {
      "[Software\\Test]",
      "=" + Sz("default"),
      "Sz=" + Sz("x"),
      "Dword=4:40,e2,01,00",
      "Bin=3:01,02,03,04,ff",
      "Qword=11:01,00,00,00,00,00,00,00",
      "None=0:",
      "Spaced=" + Sz("ok"),
      "Expand=" + Sz("%x%", RegExpandSz),
  };
  EXPECT_EQ(Parse(kHeader + R"(;; All keys relative to \\Machine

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
"Expand"=str(2):"%x%"
)"s),
            told);
}

TEST(RegistryParser, SkipsMalformedLines) {
  // Data that does not parse leaves the value empty, also one told before;
  // a hex continuation swallows the next line even when that spoils the value.
  const std::vector<std::string> told = {
      "[Good]",
      "before=" + Sz("1"),
      "badHex=" + Sz("was fine"),
      "badType=0:",
      "badHex=0:",
      "bigByte=0:",
      "unclosed=0:",
      "badTypeNumber=0:",
      "after=" + Sz("2"),
      "[Good]",
      "last=" + Sz("5"),
      "cont=0:",
  };
  EXPECT_EQ(Parse(kHeader + R"("beforeAnyKey"="0"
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
)"s),
            told);
}

TEST(RegistryParser, DecodesOnlyWhatTheSinkTakes) {
  Recorder recorder;
  recorder.pass = {"Passed"};
  recorder.unwanted = {"skip"};
  // Under the key passed, neither values nor the link mark are told, and the
  // hex continuation is still read past. A name with escapes is walked again,
  // decoded, from the top.
  const std::vector<std::string> told = {
      "[Passed] passed",
      "[Taken\\\u00e9t\u00e9]",
      "#link",
      "kept=4:02,00,00,00",
      "name=" + Sz("v"),
      "end=0:",  // the file ended while its hex data waited for more
  };
  EXPECT_EQ(Parse(kHeader + R"([Passed\\Sub] 1
"v"=hex:01,\
  "looks like"="a value"
#link
"SymbolicLinkValue"=hex(6):41,00
[Taken\\\x00e9t)"s + "\xC3\xA9" + R"(] 1
#link
"skip"=hex:01,\
  "looks like"="a value"
"kept"=dword:2
"na\x006de"="v"
"end"=hex:01,\)",
                  recorder),
            told);
}

TEST(RegistryParser, StringValuesReadAsTextUpToTheFirstZero) {
  struct Case {
    std::string data;
    std::string text;
  };
  const Case cases[] = {
      {Utf16("plain"), "plain"},
      {Utf16("first") + "\0\0"s + Utf16("second") + "\0\0"s, "first"},
      {"\xe9\0t\0\xac\x20"s, "\u00e9t\u20ac"},
      {Utf16("odd") + "!", "odd"},  // half a unit
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RegistryStringText({RegSz, c.data}), c.text) << c.text;
  EXPECT_EQ(RegistryUtf16ToUtf8(Utf16("a") + "\0\0"s + Utf16("b")), "a\0b"s);
}

}  // namespace
}  // namespace kestrel
