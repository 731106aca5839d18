// kestrel-demo FOLDER DemoLib.chm [ARCHIVES]: writes the demo installation
// that the README's run command opens, a dozen user libraries that show every
// feature of the tool, beside stand-ins of the compiler's own libraries; and,
// into ARCHIVES, three libraries to install: a plain ZIP archive, an
// installer program with its archive appended, and a newer version of an
// installed library.
// SpriteFX comes by the programs' own operations, so that the installation
// has a short history: installed, replaced by a newer version, disabled.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "common/installation.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "platform/files/host_files.h"
#include "platform/interaction.h"
#include "record/recording.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace fs = std::filesystem;
using namespace kestrel::fixtures;

namespace {

FunctionSpec Fn(const std::string& name, const std::string& prototype = "") {
  FunctionSpec f;
  f.name = name;
  f.skipBytes = std::string("\x02\x01", 2);
  f.padding = 2;
  if (!prototype.empty()) f.prototype = prototype;
  return f;
}

LibrarySpec Lib(std::vector<std::string> libs, std::vector<FunctionSpec> functions) {
  LibrarySpec spec;
  spec.libs = std::move(libs);
  spec.functions = std::move(functions);
  return spec;
}

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// ChartLib.zip: a library with a Unicode copy, a resident, a help file and
// examples, packed below a top folder as authors usually do.
std::string ChartArchive() {
  LibrarySpec chart = Lib({"Gadget", "2DDrawing"}, {Fn("ChartCreate", "(Gadget, Type) - Creates a chart in a canvas gadget"),
                                                   Fn("ChartAddValue", "(Chart, Value.d)"), Fn("ChartFree", "(Chart)")});
  chart.helpFile = "ChartLib.txt";
  const std::string bytes = BuildLibrary(chart);
  return BuildZip({
      {.name = "ChartLib/readme.txt", .data = "ChartLib 1.2 - drop this archive on the library manager.\r\n"},
      {.name = "ChartLib/ChartLib", .data = bytes},
      {.name = "ChartLib/SubSystems/UserLibUnicode/PureLibraries/ChartLib", .data = bytes},
      {.name = "ChartLib/Residents/ChartLib.res", .data = BuildResident()},
      {.name = "ChartLib/Help/ChartLib.txt",
       .data = "ChartLib\r\n\r\nChartCreate(Gadget, Type) creates a chart.\r\nChartAddValue(Chart, Value.d) adds a value.\r\n"},
      {.name = "ChartLib/Examples/ChartLib/Bars.pb",
       .data = "Chart = ChartCreate(0, 1)\r\nChartAddValue(Chart, 4.5)\r\nChartFree(Chart)\r\n"},
      {.name = "ChartLib/Examples/ChartLib/Lines.pb", .data = "Chart = ChartCreate(0, 2)\r\nChartFree(Chart)\r\n"},
  });
}

// GaugeLib-setup.exe: an installer program with the archive appended; its
// example lies at the root and goes to the library's examples folder.
std::string GaugeInstaller() {
  const std::string bytes = BuildLibrary(Lib({"Gadget"}, {Fn("GaugeGadget", "(Gadget, x, y, Width, Height, Max)"),
                                                         Fn("SetGaugeValue", "(Gadget, Value)")}));
  const std::string zip = BuildZip({
      {.name = "GaugeLib", .data = bytes},
      {.name = "GaugeDemo.pb", .data = "GaugeGadget(0, 10, 10, 100, 20, 100)\r\nSetGaugeValue(0, 42)\r\n"},
  });
  return BuildInstaller(ProgramStub(), zip, true);
}

// RegexHelper-2.0.zip: the installed RegexHelper with two functions more,
// keyed by maps, so that it needs a newer compiler.
std::string NewerRegexArchive() {
  const std::string bytes =
      BuildLibrary(Lib({"RegularExpression", "Map"}, {Fn("RegexSplit", "(Regex, Text$, Array$(1))"),
                                                      Fn("RegexReplaceAll", "(Regex, Text$, With$)"),
                                                      Fn("RegexNamedGroups", "(Regex, Map Groups$())")}));
  return BuildZip({{.name = "RegexHelper", .data = bytes}});
}

// The compiler's own libraries that the demo's user libraries name, as small
// stand-ins: the compiler keeps them in PureLibraries and its sub-folders.
void WriteCompilerLibraries(const fs::path& home) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> folders = {
      {"", {"Object", "String", "Memory"}},
      {"Windows", {"Gadget", "Gadget3D", "Window", "Event", "2DDrawing", "Sprite", "File", "Map", "Xml",
                   "RegularExpression", "Network", "Http", "Ftp", "Mail"}},
  };
  for (const auto& [folder, names] : folders)
    for (const std::string& name : names)
      WriteHostFile(home / "PureLibraries" / folder / name, "Stand-in for the compiler's " + name + " library.\n");
}

// The history runs unattended: any question or message means it went wrong.
class Unattended : public kestrel::Interaction {
 public:
  using Interaction::message;
  void message(const std::string& title, const std::string& text, kestrel::MessageIcon, const std::string& reason) override {
    std::cerr << "kestrel-demo: " << title << ": " << text << (reason.empty() ? "" : " (" + reason + ")") << "\n";
    ++said;
  }
  bool askYesNo(const std::string& title, const std::string& text, kestrel::MessageIcon) override {
    std::cerr << "kestrel-demo: unexpected question: " << title << ": " << text << "\n";
    ++said;
    return false;
  }
  std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                        const std::vector<kestrel::FileFilter>&) override {
    return std::nullopt;
  }
  int said = 0;
};

// SpriteFX, disabled with its thread-safe copy and resident, as three
// recorded changes at fixed times: version 1.0 installed, replaced by 1.1,
// then disabled.
bool SpriteFxHistory(const fs::path& home, const LibrarySpec& sprites) {
  namespace k = kestrel;
  std::chrono::system_clock::time_point when;
  k::KeepRecords([&when] { return when; });
  const auto at = [&when](int64_t seconds) { when = std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };

  k::HostFileSystem files;
  Unattended ui;
  std::string homeText = fs::absolute(home).lexically_normal().string();
  if (homeText.back() != '/') homeText += '/';
  const k::Installation installation(homeText);
  const fs::path scratch = fs::temp_directory_path() / ("kestrel-demo-" + std::to_string(::getpid()));
  const auto install = [&](const std::string& name, const LibrarySpec& spec) {
    const std::string bytes = BuildLibrary(spec);
    const fs::path archive = WriteHostFile(scratch / name,
                                           BuildZip({{.name = "SpriteFX", .data = bytes},
                                                     {.name = "SubSystems/UserLibThreadSafe/PureLibraries/SpriteFX", .data = bytes},
                                                     {.name = "Residents/SpriteFX.res", .data = BuildResident()}}));
    auto plan = k::AnalyseArchive(files, archive.string());
    return plan && k::ExtractInstallPlan(files, installation, ui, *plan, archive.string()).outcome ==
                       k::Extraction::Outcome::Installed;
  };
  LibrarySpec first = sprites;
  first.state = "ERUP";
  first.functions.pop_back();
  LibrarySpec newer = sprites;
  newer.state = "ERUP";
  at(1772446500);  // 2026-03-02 10:15 UTC
  bool done = install("SpriteFX-1.0.zip", first);
  at(1778517600);  // 2026-05-11 16:40 UTC
  done = done && install("SpriteFX-1.1.zip", newer);
  at(1780304700);  // 2026-06-01 09:05 UTC
  done = done && k::SwitchLibrary(files, installation, ui, "SpriteFX", k::LibraryStatus::Disabled) ==
                     k::SwitchOutcome::Switched;
  k::KeepRecords({});
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return done && ui.said == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: kestrel-demo FOLDER DemoLib.chm [ARCHIVES]\n";
    return 2;
  }
  const fs::path home = argv[1];
  const std::string chm = ReadFile(argv[2]);
  if (chm.empty()) {
    std::cerr << "kestrel-demo: cannot read " << argv[2] << "\n";
    return 1;
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::create_directories(home);

  // Enabled, with DLLs, a CHM help file, residents, examples, copies in all
  // three subsystems, a numbered variant and hidden init/end functions.
  LibrarySpec demo = Lib({"Gadget", "Object"}, {
      Fn("DemoOpen", "(Name$, Flags) - Opens a demo object and returns its handle"),
      Fn("DemoOpen2", "(Name$)"),
      Fn("InitDemoLib"),
      Fn("DemoClose", "(Handle) = Closes the object"),
      Fn("DemoText", "(Handle)"),
      Fn("DemoLib_END"),
      Fn("Demo_private_Helper", "(x)"),
  });
  demo.dlls = {"user32.dll", "comctl32.dll"};
  demo.helpFile = "DemoLib.chm";
  const std::string demoBytes = BuildLibrary(demo);
  WriteMainLibrary(home, "DemoLib", demoBytes);
  WriteSubsystemCopy(home, Subsystem::ThreadSafe, "DemoLib", demoBytes);
  WriteSubsystemCopy(home, Subsystem::Unicode, "DemoLib", demoBytes);
  WriteSubsystemCopy(home, Subsystem::UnicodeThreadSafe, "DemoLib", demoBytes, true);
  WriteResidentFile(home, "DemoLib.res", BuildResident());
  WriteResidentFile(home, "DemoLibExtra.res", BuildResident("ERUP", '4'));
  WriteHelpFile(home, "DemoLib.chm", chm);
  WriteExampleFile(home, "DemoLib", "DemoOpen.pb", "Handle = DemoOpen(\"x\", 0)\nDebug DemoText(Handle)\nDemoClose(Handle)\n");

  // Disabled, with its resident and thread-safe copy disabled too: made by
  // its history below.
  LibrarySpec sprites = Lib({"Sprite", "Gadget3D", "Object"}, {Fn("SpriteFx", "(Sprite, Mode) - Applies an effect"),
                                                               Fn("SpriteFxStop", "(Sprite)")});
  sprites.state = "KCAB";

  WriteMainLibrary(home, "XmlTools", BuildLibrary(Lib({"Xml", "File"}, {Fn("XmlQuery", "(Xml, Path$) - XPath-like query")})));
  WriteSubsystemCopy(home, Subsystem::Unicode, "XmlTools", BuildLibrary(Lib({"Xml"}, {Fn("XmlQuery", "(Xml, Path$)")})), true);

  const std::string regex = BuildLibrary(Lib({"RegularExpression"}, {Fn("RegexSplit", "(Regex, Text$, Array$(1))")}));
  WriteMainLibrary(home, "RegexHelper", regex);
  WriteSubsystemCopy(home, Subsystem::ThreadSafe, "RegexHelper", regex);
  WriteSubsystemCopy(home, Subsystem::ThreadSafe, "RegexHelper", regex, true);

  WriteMainLibrary(home, "OldWindow", BuildLibrary(Lib({"Window", "WindowExtension"}, {Fn("DockWindow", "(Window, Side)")})));
  WriteMainLibrary(home, "MapUtils", BuildLibrary(Lib({"Map", "Ftp"}, {Fn("MapMerge", "(Map1, Map2) - Copies every key"), Fn("MapKeys")})));
  WriteMainLibrary(home, "EventHooks", BuildLibrary(Lib({"Event", "Object"}, {Fn("HookEvent", "(Event, *Callback)")})));
  WriteMainLibrary(home, "NoLibs", BuildLibrary(Lib({}, {Fn("PlainFunction", "()")})));

  // Windows-1252 texts: shown as UTF-8 on the host.
  WriteMainLibrary(home, "Accents", BuildLibrary(Lib({"String"}, {Fn("Fran\xe7" "ais", "(Text$) - Gr\xfc\xdf" "e f\xfcr \x80 und \xe9t\xe9")})));

  // A library in a sub-folder of the main folder is listed by its name.
  WriteMainLibrary(home, "HttpGet", BuildLibrary(Lib({"Http", "Network"}, {Fn("HttpGetText", "(Url$) - Downloads a page")})), "Network");

  // Examples under the reduced name, and a help file that is not a CHM.
  LibrarySpec mylib = Lib({"Gadget"}, {Fn("MyLibVersion", "()")});
  mylib.helpFile = "MyLib2.txt";
  WriteMainLibrary(home, "MyLib2", BuildLibrary(mylib));
  WriteExampleFile(home, "MyLib", "Version.pb", "Debug MyLibVersion()\n");
  WriteHelpFile(home, "MyLib2.txt", "MyLib2\r\n\r\nMyLibVersion() returns the version.\r\n");

  // A file that ends after its LIB list: listed, without functions.
  std::string truncated = BuildLibrary(Lib({"Mail"}, {Fn("Unreached", "()")}));
  const std::string cut = std::string("Mail") + '\0';
  truncated.resize(truncated.find(cut) + cut.size());
  WriteMainLibrary(home, "Truncated", truncated);

  // Function clashes: a string library that brings its own split, spelt
  // otherwise, and an older chart library, disabled, that the archive beside
  // the installation clashes with.
  WriteMainLibrary(home, "StringTools", BuildLibrary(Lib({"String"}, {Fn("regexsplit", "(Regex, Text$, Array$(1))"),
                                                                      Fn("TrimAll", "(Text$)")})));
  LibrarySpec oldChart = Lib({"Gadget"}, {Fn("ChartCreate", "(Gadget)"), Fn("ChartFree", "(Chart)")});
  oldChart.state = "KCAB";
  WriteMainLibrary(home, "Charts", BuildLibrary(oldChart));

  // What uses what: a library built on another user library, one built on
  // the disabled SpriteFX, and one still asking for a library of an old
  // compiler that no installation has now.
  WriteMainLibrary(home, "DemoGrid", BuildLibrary(Lib({"Gadget", "DemoLib"}, {Fn("DemoGridGadget", "(Gadget, x, y, Width, Height)")})));
  WriteMainLibrary(home, "FxPlayer", BuildLibrary(Lib({"Sprite", "SpriteFX"}, {Fn("FxPlay", "(Sprite, Effect)")})));
  WriteCompilerLibraries(home);

  // Files that are no libraries are passed over.
  WriteMainLibrary(home, "ReadMe.txt", "Libraries without a dot in their name are read.\n");
  WriteMainLibrary(home, "Notes", "not a user library\n");

  fs::create_directories(home / "Help");
  fs::create_directories(home / "Examples");
  if (!SpriteFxHistory(home, sprites)) {
    std::cerr << "kestrel-demo: the history of SpriteFX could not be made\n";
    return 1;
  }
  std::cout << home.string() << "\n";

  if (argc == 4) {
    const fs::path archives = argv[3];
    WriteHostFile(archives / "ChartLib.zip", ChartArchive());
    WriteHostFile(archives / "GaugeLib-setup.exe", GaugeInstaller());
    WriteHostFile(archives / "RegexHelper-2.0.zip", NewerRegexArchive());
    std::cout << (archives / "ChartLib.zip").string() << "\n" << (archives / "GaugeLib-setup.exe").string() << "\n"
              << (archives / "RegexHelper-2.0.zip").string() << "\n";
  }
  return 0;
}
