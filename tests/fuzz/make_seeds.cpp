// Writes the seed inputs of every fuzz target into OUTDIR/<target>/, made with
// the fixture builders the tests use, so that no binary seed is kept in the
// repository. Usage: make_seeds OUTDIR
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/ide/ide_bridge.h"
#include "tools/fixtures/help_builder.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace fs = std::filesystem;
using namespace kestrel::fixtures;
using namespace std::string_literals;

namespace {

using Seeds = std::map<std::string, std::string>;  // file name -> bytes

FunctionSpec Fn(std::string name, std::optional<std::string> prototype = std::nullopt) {
  FunctionSpec f;
  f.name = std::move(name);
  f.prototype = std::move(prototype);
  return f;
}

Seeds LibraryReaderSeeds() {
  Seeds seeds;
  seeds["plain"] = BuildLibrary({});

  LibrarySpec rich;
  rich.bytes4 = "abcd";
  rich.headerText = "ERUP 3BIL";
  rich.byteAfterText = '(';
  rich.dlls = {"user32.dll", "gdi32.dll"};
  rich.byteAfterDlls = 'Q';
  rich.helpFile = "MyLib.chm";
  rich.libs = {"Gadget", "Object", "SimpleList"};
  rich.functions = {Fn("OpenThing", "(Name$, Flags) - opens a thing"), Fn("CloseThing", "(#Thing) = closes it"),
                    Fn("Nested", "(a(b), c) - (x) more"), Fn("NoPrototype")};
  rich.functions[1].padding = 3;
  rich.terminator = Terminator::Dat1;
  rich.trailing = "tail";
  seeds["rich"] = BuildLibrary(rich);

  // Functions the reader hides for the file name "MyLib", and numbered variants.
  LibrarySpec hidden;
  hidden.state = "KCAB";
  hidden.libs = {"Window"};
  hidden.functions = {Fn("InitMyLib"), Fn("EndMYLIB"), Fn("Thing_Init"), Fn("Thing_End"), Fn("a_private_b"),
                      Fn("Shown", "()"),  Fn("Shown2"),    Fn("Shown23")};
  seeds["hidden"] = BuildLibrary(hidden);

  // Windows-1252 texts, counts that run past the data or go negative.
  LibrarySpec ansi;
  ansi.dlls = {"\xE9t\xE9.dll"};
  ansi.helpArea = "\x01\x02\x80\x81 help\x9F.chm";
  ansi.libs = {"Lib\xFF", "Cut"};
  ansi.rawLibCount = 5;
  ansi.functions = {Fn("Caf\xE9", "(\x93quoted\x94) - \x80 euro")};
  ansi.terminator = Terminator::None;
  seeds["ansi-cut"] = BuildLibrary(ansi);

  LibrarySpec negative;
  negative.rawDllCount = -2;
  negative.dlls = {"a.dll"};
  negative.functions = {Fn("Before"), Fn("Backwards")};
  negative.functions[1].rawSkipCount = -3;
  seeds["negative-counts"] = BuildLibrary(negative);

  const std::string whole = BuildLibrary(rich);
  seeds["truncated"] = whole.substr(0, whole.size() / 2);
  seeds["resident"] = BuildResident();
  return seeds;
}

// Registry file text as Wine writes it.
std::string Hive(const std::string& relativeTo, const std::string& body) {
  return "WINE REGISTRY Version 2\n;; All keys relative to " + relativeTo + "\n\n#arch=win64\n\n" + body;
}

// hex(6) data of a link target: UTF-16LE, no terminator.
std::string LinkData(const std::string& target) {
  std::string out = "hex(6):";
  for (size_t i = 0; i < target.size(); ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%02x,00", i ? "," : "", static_cast<unsigned char>(target[i]));
    out += buf;
  }
  return out;
}

Seeds RegistrySeeds() {
  const std::string machine = "\\\\Machine";
  const std::string user = "\\\\User\\\\S-1-5-21-0-0-0-1000";
  const auto pair = [&](const std::string& system, const std::string& userBody) {
    return Hive(machine, system) + "\x01" + Hive(user, userBody);
  };
  Seeds seeds;
  seeds["association"] = pair(R"([Software\\Microsoft\\Windows NT\\CurrentVersion] 1700000000
#time=1da0b0c0d0e0f00
"CurrentBuildNumber"="19045"
"CurrentVersion"="6.3"
"CurrentMajorVersionNumber"=dword:0000000a
"CurrentMinorVersionNumber"=dword:00000000
)",
                              R"([Software\\Classes\\PureBasic.exe\\shell\\open\\command] 1700000000
@="\"C:\\Program Files\\PureBasic\\PureBasic.exe\" \"%1\""
)");
  seeds["machine-association"] = pair(R"([Software\\Microsoft\\Windows NT\\CurrentVersion] 1
"CurrentBuildNumber"="7680"
[Software\\Classes\\PureBasic.exe\\shell\\open\\command] 1
@="\"C:\\PB\\PureBasic.exe\" \"%1\""
[Software\\Classes\\Applications\\PureBasic.exe\\shell\\open\\command] 1
@="\"C:\\PB\\PureBasic.exe"
)",
                                      "");
  seeds["uninstall"] = pair(R"([Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is1] 1
"InstallLocation"="C:\\Program Files\\PureBasic\\"
[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is9] 1
"InstallLocation"=str(2):"C:\\PB"
[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is5] 1
"InstallLocation"=hex(2):43,00,3a,00,5c,00,50,00,42,00,00,00
)",
                            "");
  seeds["values"] = pair(R"([Values] 1700000000
"v0"="say \"hi\" \q \a\b\e\f\n\r\t\v"
"v1"="\x00e9t\xE9!\x41BCD\xg \101\1012\0"
"v2"="bad )" "\xFF" R"( byte \xC3\xA9"
"v3"=str(7):"first\0second\0"
"v4"=hex(1):41,00,42,00
"v5"=hex:43,3a,5c,e9,00,43
"v6"=dword:00000041
"v7"=hex(4):41,42,43,00
"v8"=hex(b):01,00,00,00,00,00,00,00
"v9"=hex():
"Bin"=hex:01,02,\
  03 , 04,\
  ff
@="default"
  "Spaced"  =  "ok"
#class="Something"
)",
                         R"([Software\\Classes\\Both] 1
"other"="user"
)");
  seeds["links"] = pair(R"([System\\ControlSet001\\Control] 1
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
[Software\\Classes\\PureBasic.exe] 1
#link
"SymbolicLinkValue"=)" + LinkData("\\Registry\\User\\S-1-5-21-0-0-0-1000\\Software\\Classes\\PureBasic.exe") + R"(
)",
                        R"([Software\\Wine] 1
"v"="user"
[Software\\Classes\\PureBasic.exe\\shell\\open\\command] 1
@="\"C:\\PB\\PureBasic.exe\""
)");
  seeds["malformed"] = "\xEF\xBB\xBFWINE REGISTRY Version 2\r\n#arch=win32\r\n" R"("beforeAnyKey"="0"
[Good] 1
"unterminated="x"
"noEquals" "x"
"badType"=text:"x"
"badHex"=hex:01,zz
"bigByte"=hex:100
"unclosed"="x
"badTypeNumber"=hex(2:41,00
this line means nothing
[Bad\\Key 1
[\\Leading] 1
"cont"=hex:01,\
)" "\x01" "WINE REGISTRY Version 2\n#arch=win64\n[Late] 1\n";
  seeds["wow64"] = pair(R"([Software\\Wow6432Node\\Vendor\\Only32] 1
"v"="32"
[Software\\Wow6432Node\\Classes\\PureBasic.exe\\shell\\open\\command] 1
@="\"C:\\PB\\PureBasic.exe\""
)",
                        "");
  return seeds;
}

Seeds ArchiveSeeds() {
  const std::string library = BuildLibrary({});
  Seeds seeds;
  const std::string standard = BuildZip({
      {.name = "MyLib/PureLibraries/UserLibraries/MyLib", .data = library},
      {.name = "MyLib/SubSystems/UserLibThreadSafe/PureLibraries/MyLib", .data = library + "ts"},
      {.name = "MyLib/Help/MyLib.chm", .data = "new help"},
      {.name = "MyLib/Examples/MyLib/demo.pb", .data = "Debug 1\n"},
      {.name = "MyLib/Examples/MyLib/Sub/more.pbi", .data = "; more\n"},
  });
  seeds["standard"] = standard;
  seeds["installer-adjusted"] = BuildInstaller(ProgramStub(512), standard, true);
  seeds["installer-plain"] = BuildInstaller(ProgramStub(512), standard, false);

  // Libraries placed by their names, residents, loose documents, stored data.
  seeds["placed-by-name"] = BuildZip({
      {.name = "Thing_Unicode", .data = library, .method = 0},
      {.name = "Thing_ThreadSafe", .data = library},
      {.name = "Thing_UnicodeThreadSafe", .data = library},
      {.name = "ascii/Thing", .data = library},
      {.name = "Subsystems/Custom/PureLibraries/Thing", .data = library},
      {.name = "Residents/Thing.res", .data = BuildResident("ERUP", '4')},
      {.name = "Thing.chm", .data = "help", .utf8Flag = true},
      {.name = "docs/readme.html", .data = "<p>"},
      {.name = "loose.pb", .data = "Debug 2\n", .date = std::nullopt},
      {.name = "Examples/top.pbi", .data = "x", .externalAttributes = 0x01},
  });
  // Replacing what is there: in other case, a read-only file, a folder; a name too long.
  seeds["replacing"] = BuildZip({
      {.name = "MYLIB", .data = library},
      {.name = "Busy", .data = library},
      {.name = "Residents/locked.RES", .data = BuildResident()},
      {.name = "help/MYLIB.CHM", .data = "newer"},
      {.name = "Help/" + std::string(300, 'n') + ".chm", .data = "n"},
  });
  // Hostile names: climbing folders, drive letters, odd bytes.
  seeds["hostile-names"] = BuildZip({
      {.name = "../../Lib", .data = library},
      {.name = "Subsystems/../../PureLibraries/Evil", .data = library},
      {.name = "Examples/../../x.pb", .data = "x"},
      {.name = "Examples/C:/x.pb", .data = "x"},
      {.name = "Help/..", .data = "x"},
      {.name = " Caf\x82/Help/\x81.chm ", .data = "x"},
      {.name = "Lib\xC3\xA9_x", .data = library, .utf8Flag = true},
      SymlinkEntry("Examples/Lib/link.pb", "/etc/passwd"),
      {.name = "Examples/Lib/tool.pb", .data = "#!", .externalAttributes = 0104755u << 16, .versionMadeByHost = 3},
  });
  // Folder names the file layer resolves: doubled separators, ".", odd ends.
  seeds["odd-folders"] = BuildZip({
      {.name = "Subsystems/a//b/./PureLibraries/Lib", .data = library},
      {.name = "Examples/./x.pb", .data = "x"},
      {.name = "Examples//y.pb", .data = "y"},
      {.name = "Examples/Lib./z.pb", .data = "z"},
      {.name = "Examples/ Lib /w.pb", .data = "w"},
      {.name = "Help/a.chm.", .data = "a"},
  });
  // More folders than the installer keeps open at once.
  std::vector<ZipEntrySpec> many = {{.name = "Lib", .data = library}};
  for (int i = 0; i < 70; ++i)
    many.push_back({.name = "Examples/f" + std::to_string(i) + "/a.pb", .data = "a", .method = 0});
  seeds["many-folders"] = BuildZip(many);
  // Damaged data: a bad CRC, wrong sizes, unknown method, encryption, overlap.
  std::string damaged = BuildZip({
      {.name = "MyLib", .data = library},
      {.name = "Help/a.chm", .data = std::string(300, 'a')},
      {.name = "Help/b.chm", .data = std::string(300, 'b')},
      {.name = "Help/c.chm", .data = std::string(300, 'c')},
      {.name = "Help/d.chm", .data = "bzip", .method = 12},
      {.name = "Help/e.chm", .data = "secret", .encrypted = true},
      {.name = "Help/f.chm", .data = std::string(300, 'a')},
  });
  PatchCrc(damaged, 1, 0x12345678);
  PatchSizes(damaged, 2, 20, 60000);
  PointAtLocalHeaderOf(damaged, 6, 3);
  seeds["damaged"] = damaged;
  std::string huge = BuildZip({{.name = "Huge", .data = library, .method = 0}});
  PatchSizes(huge, 0, static_cast<uint32_t>(library.size()), 0x80000000u);
  seeds["huge-declared"] = huge;
  seeds["empty-archive"] = BuildZip({}, "just a comment");
  return seeds;
}

// The bridge's byte stream, after the byte that sets the read size.
Seeds IdeFrameSeeds() {
  using namespace kestrel;
  Seeds seeds;
  const std::string greeting = EncodeIdeReady(KESTREL_IDE_PROTOCOL_VERSION, 0x10020);
  const std::string folder = "C:\\Program Files\\PureBasic\\";
  seeds["start-up"] = "\x00"s + greeting + EncodeIdeCopyData(1, 0x10042, 0x41E, 28, folder + '\0') +
                      EncodeIdeResult(1, KESTREL_IDE_DONE, 1);
  seeds["texts"] = "\x02"s + greeting + EncodeIdeCopyData(2, 0x10042, 6, 9, "Compiling") +
                   EncodeIdeCopyData(3, 0x10042, 7, 1, "\xFF") + EncodeIdeCopyData(4, 0x10042, 8, 8, "a\0hidden"s) +
                   EncodeIdeCopyData(5, 0x4660, 8, 5, "other") + EncodeIdeCopyData(6, 0x10042, 0x41D, 1, "x");
  seeds["closing"] = "\x01"s + greeting + EncodeIdeResult(2, KESTREL_IDE_DONE, 0) +
                     EncodeIdeResult(3, KESTREL_IDE_NO_WINDOW, 0) + EncodeIdeResult(4, KESTREL_IDE_REFUSED, 0);
  seeds["long-text"] = "\xff"s + greeting + EncodeIdeCopyData(7, 0x10042, 9, 100000, std::string(100000, 'W'));
  return seeds;
}

// A file of the demo help file's folder.
std::string DemoFile(const std::string& name) {
  std::ifstream in(fs::path(KESTREL_DEMO_DIR) / name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "make_seeds: cannot read %s\n", name.c_str());
    std::exit(1);
  }
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void PutU64(std::string& bytes, size_t at, uint64_t value) {
  for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// CHM files: the demo, compiled ones with several directory chunks, with
// sitemaps stored as text, and damaged ones.
Seeds HelpFileSeeds() {
  // chmcmd compiles in a folder of its own, gone once the bytes are read.
  const fs::path scratch = fs::temp_directory_path() / ("kestrel-seeds-" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  Seeds seeds;
  const std::string demo = DemoFile("DemoLib.chm");
  seeds["demo"] = demo;
  seeds["cut-half"] = demo.substr(0, demo.size() / 2);
  // The directory's offset and length (header bytes 0x48 and 0x50) out of reason.
  std::string far = demo;
  PutU64(far, 0x48, uint64_t(1) << 40);
  seeds["directory-far"] = far;
  std::string longer = demo;
  PutU64(longer, 0x50, demo.size() * 4);
  seeds["directory-longer"] = longer;
  if (const std::string why = WhyNoHelpCompiler(); !why.empty()) {
    std::fprintf(stderr, "make_seeds: no compiled help files among the seeds: %s\n", why.c_str());
    fs::remove_all(scratch);
    return seeds;
  }
  auto compile = [&](const HelpFileSpec& spec, const std::string& name) {
    const fs::path file = BuildHelpFile(spec, scratch, name);
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  seeds["generated"] = compile(GeneratedHelpFile(120), "generated.chm");
  HelpFileSpec text = GeneratedHelpFile(3);
  text.storeSitemapsOnly = true;
  text.defaultTopic.clear();
  text.files.emplace_back("sub/Deep.hhc", BuildSitemap({{"Deep", "../topic1.html", {{"Deeper", "#x", {}}}}}));
  seeds["text-sitemaps"] = compile(text, "text.chm");
  fs::remove_all(scratch);
  return seeds;
}

// Sitemaps and pages: the demo's, generated deep and wide ones, other
// character sets, and lists as hand-written files leave them.
Seeds SitemapSeeds() {
  Seeds seeds;
  seeds["demo-contents"] = DemoFile("chm-source/DemoLib.hhc");
  seeds["demo-index"] = DemoFile("chm-source/DemoLib.hhk");
  seeds["demo-page"] = DemoFile("chm-source/DemoOpen.html");
  SitemapItem deep{"Level 0", "l0.html", {}};
  SitemapItem* at = &deep;
  for (int i = 1; i < 70; ++i) {
    at->children.push_back({"Level " + std::to_string(i), "sub/../l" + std::to_string(i) + ".html#part", {}});
    at = &at->children.back();
  }
  seeds["deep"] = BuildSitemap({deep});
  seeds["links"] = BuildSitemap({{"Other file", "ms-its:other.chm::/a.html", {}},
                                 {"This file", "mk:@MSITStore:C:\\help\\DemoLib.chm::/b.html", {}},
                                 {"Web", "http://example.com/", {}},
                                 {"Script", "javascript:alert(1)", {}},
                                 {"Climbing", "../../../etc/passwd", {}},
                                 {std::string(1100, 'N'), std::string(5000, 'l'), {}}});
  seeds["keywords"] =
      "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"keyword\">"
      "<param name=\"Name\" value=\"First\"><param name=\"Local\" value=\"a.html\">"
      "<param name=\"Name\" value=\"Second\"><param name=\"Local\" value=\"b.html\"></object>"
      "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"other\">"
      "<param name=\"See Also\" value=\"keyword\"></object>"
      "<ul><ul><li><OBJECT type=\"text/sitemap\"><object><param name=\"name\" value=\"inner\"></object>"
      "<param name=\"Name\" value=\"nested\"></ol></li></ul>"
      "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"unended";
  seeds["utf8-declared"] =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"><title>Caf\xC3\xA9 "
      "\xE2\x82\xAC</title><script>var x = '<ul>';</script></head><body><p>Text \xE9 bad</p></body></html>";
  seeds["utf16"] = "\xFF\xFE<\0u\0l\0>\0<\0l\0i\0>\0\x3D\xD8"s;
  seeds["xml-declared"] =
      "<?xml version=\"1.0\" encoding=\"koi8-r\"?><html><body><ul><li><object type=\"text/sitemap\">"
      "<param name=\"Name\" value=\"\xF0\xD2\xC9\"></object></ul></body></html>";
  seeds["ansi"] = "<title>\x80\x81\x8D\x9D\xFF</title><ul><li><object type=\"text/sitemap\">"
                  "<param name=\"Name\" value=\"\x93q\x94\"></object>";
  return seeds;
}

// Targets and their seeds. A new fuzz target adds its line here.
const std::map<std::string, std::function<Seeds()>> kTargets = {
    {"library_reader", LibraryReaderSeeds},
    {"registry", RegistrySeeds},
    {"archive", ArchiveSeeds},
    {"ide_frames", IdeFrameSeeds},
    {"help_file", HelpFileSeeds},
    {"sitemap", SitemapSeeds},
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds OUTDIR\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (const auto& [target, make] : kTargets) {
    const fs::path folder = out / target;
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : make()) WriteHostFile(folder / name, bytes);
  }
  return 0;
}
