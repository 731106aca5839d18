// Runs the kestrel program itself against scratch installations.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "catalogue/catalogue.h"
#include "change/journal.h"
#include "common/version.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Runs the built command-line programs as child processes of a shell and compares exit code,
// standard output and standard error with the expected text. RunProgram is the common path: it
// builds one shell command, collects the result in an Outcome, and Kestrel narrows it to the
// command-line program. Tests on the Cli fixture start from a newly written scratch installation,
// but the runs inside one test share that folder, so their order matters. The helpers that take a
// QJsonObject turn a JSON document back into the plain text form, which lets one test hold both
// forms against each other. The remaining tests cover help, version, bash completion and the start
// of the window program, and need no fixture.
struct Outcome {
  // Stays -1 when the shell could not be started or was ended by a signal. A real exit status lies
  // in 0 to 255, so -1 matches no expected code.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of any text by putting it in single quotes, where the shell expands
// nothing. A single quote inside closes the quoting, adds an escaped quote and opens it again:
// it's becomes 'it'\''s'. Paths need this, as a blank would otherwise split them into two
// arguments.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Only the program's path and the error file are quoted here. env and args go into the command as
// raw shell text, so callers quote what needs it, and env may be an assignment, an env command or
// a "cd ... &&" before the program.
Outcome RunProgram(const std::string& program, const std::string& args, const std::string& env = "") {
  test::TempDir scratch;
  // popen hands back a single stream, so standard error goes through a file to be kept apart from
  // standard output.
  const fs::path err = scratch.path() / "stderr";
  // The redirections belong to the program and not to a cd in front of it. Standard input is
  // /dev/null, so the program has no terminal to ask on, and a question counts as declined unless
  // --yes is given.
  const std::string command = env + " " + Quote(program) + " " + args + " 2>" + Quote(err.string()) + " </dev/null";
  Outcome run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // Reads to the end of the stream before pclose, so a long output cannot leave the child blocked
  // on a full pipe. Appending by count keeps bytes such as NUL that a string copy would stop at.
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose waits for the shell to end, and the error file is read after that, when the program has
  // finished writing it. The raw wait status must be decoded: exit code 2 is not the number 2 in
  // it.
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = test::TempDir::ReadHost(err);
  return run;
}

Outcome Kestrel(const std::string& args, const std::string& env = "") { return RunProgram(KESTREL_CLI, args, env); }

std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Reports bad JSON with EXPECT because gtest's ASSERT macros need a function that returns void.
// The caller then goes on with an empty object, whose lookups give empty values, so its own
// comparisons fail too instead of crashing.
QJsonObject ParseJson(const std::string& text) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n" << text;
  EXPECT_TRUE(document.isObject());
  return document.object();
}

// A value that is missing or is no string comes out as an empty string. A renamed key in the
// program's JSON therefore shows up as a gap in the rebuilt text and fails the comparison.
std::string S(const QJsonValue& value) { return value.toString().toStdString(); }

// The text forms, rebuilt from the JSON documents.
std::string WhereText(const QJsonObject& where) {
  // The order of the lines is part of what is checked: the compiler's folder, the library folders
  // as the array lists them, then the three single folders. An empty compilerHome still gives its
  // line.
  std::string text = S(where["compilerHome"]) + "\n";
  for (const QJsonValue& folder : where["libraryFolders"].toArray()) text += S(folder["path"]) + "\n";
  for (const char* key : {"residentsFolder", "examplesFolder", "helpFolder"}) text += S(where[key]) + "\n";
  return text;
}

// Joins the tags with one blank and gives an empty string for no tags. ListText then leaves its
// last column empty, and InfoText drops the Subsystems line.
std::string Tags(const QJsonValue& subsystems) {
  std::string tags;
  for (const QJsonValue& tag : subsystems.toArray()) tags += (tags.empty() ? "" : " ") + S(tag);
  return tags;
}

// The places the tags name, a repeated tag as a subsystem's second place.
SubsystemSet SubsystemsOf(const QJsonValue& tags) {
  SubsystemSet set;
  // The second argument of add is false for the first sight of a tag and true when the set holds
  // it already, so two equal tags give add(subsystem, false) and then add(subsystem, true). A tag
  // that matches no known subsystem is passed over, and the text comparison then shows the
  // difference.
  for (const QJsonValue& tag : tags.toArray())
    for (Subsystem subsystem : kSubsystems)
      if (S(tag) == SubsystemTag(subsystem)) set.add(subsystem, set.contains(subsystem));
  return set;
}

// One row per library with four columns parted by tabs. The last tab is written even when no tags
// follow, so the fixture's Bar gives "Bar\tDisabled\tUnknown\t".
std::string ListText(const QJsonObject& list) {
  std::string text;
  for (const QJsonValue& l : list["libraries"].toArray())
    text += S(l["name"]) + "\t" + S(l["status"]) + "\t" + S(l["pbVersion"]) + "\t" + Tags(l["subsystems"]) + "\n";
  return text;
}

// An array of names as the information view joins them.
std::string Joined(const QJsonValue& names) {
  std::string text;
  for (const QJsonValue& name : names.toArray()) text += (text.empty() ? "" : ", ") + S(name);
  return text;
}

// Collects whole lines and lets Lines end them, so an empty string in the list stands for a blank
// line. The blocks of the libraries come first and the functions follow once, after the last
// block.
std::string InfoText(const QJsonObject& info) {
  const QJsonArray libraries = info["libraries"].toArray();
  // An unknown name gives an empty array, and the text form prints this sentence for it on
  // standard output.
  if (libraries.isEmpty()) return "No library selected\n";
  std::vector<std::string> lines;
  for (const QJsonValue& l : libraries) {
    lines.insert(lines.end(), {"Library " + S(l["name"]), "", "Status : " + S(l["status"]), ""});
    // The lines for DLLs, LIBs and help file appear only when there is something to name, while
    // the blank lines around them stay. The fixture's Foo uses no DLL, so its block goes from the
    // status straight to "Used LIBs : Xml".
    if (!l["usedDlls"].toArray().isEmpty()) lines.push_back("Used DLLs : " + Joined(l["usedDlls"]));
    if (!l["usedLibs"].toArray().isEmpty()) lines.push_back("Used LIBs : " + Joined(l["usedLibs"]));
    if (!S(l["helpFile"]).empty()) lines.push_back("Help file : " + S(l["helpFile"]));
    lines.insert(lines.end(), {"", "PB Version : " + S(l["pbVersion"])});
    if (!Tags(l["subsystems"]).empty())
      lines.push_back("Subsystems : " + SubsystemWords(SubsystemsOf(l["subsystems"])));
  }
  lines.insert(lines.end(), {"", "Available functions :", ""});
  // JSON keeps name, parameters and description apart. For the fixture's function they are FooRun,
  // (x) and runs, which give ".FooRun(x)" and " 'runs'" on two lines. Without a description the
  // second line is left out, but the closing blank line is not.
  for (const QJsonValue& f : info["functions"].toArray()) {
    lines.push_back("." + S(f["name"]) + S(f["parameters"]));
    if (!S(f["description"]).empty()) lines.push_back(" '" + S(f["description"]) + "'");
    lines.push_back("");
  }
  return Lines(lines);
}

// Gives an empty string when no library declares the function, the case in which the command also
// exits with 1.
std::string ProvidesText(const QJsonObject& provides) {
  std::string text;
  for (const QJsonValue& l : provides["libraries"].toArray()) text += S(l["name"]) + "\t" + S(l["status"]) + "\n";
  return text;
}

// Writes libraries as "Delta (Enabled), Gamma (Enabled)". Both the rows of conflicts and the
// warnings of a plan use this form, so a change here touches both comparisons.
std::string LibrariesText(const QJsonValue& libraries) {
  std::string text;
  for (const QJsonValue& l : libraries.toArray())
    text += (text.empty() ? "" : ", ") + S(l["name"]) + " (" + S(l["status"]) + ")";
  return text;
}

std::string ConflictsText(const QJsonObject& conflicts) {
  std::string text;
  for (const QJsonValue& c : conflicts["conflicts"].toArray())
    text += S(c["function"]) + "\t" + LibrariesText(c["libraries"]) + "\n";
  return text;
}

std::string CheckText(const QJsonObject& check) {
  std::string text;
  for (const QJsonValue& p : check["problems"].toArray()) {
    // Two outcomes are told apart: the problem "missing" reads as not installed, and any other
    // value reads as disabled.
    text += S(p["name"]) + "\tuses " + S(p["uses"]) +
            (S(p["problem"]) == "missing" ? ", which is not installed" : ", which is disabled");
    // The remark in brackets concerns the library that has the need, not the one it uses. For a
    // disabled Old the row becomes "Old\tuses WindowExtension, which is not installed (Old is
    // disabled)".
    if (S(p["status"]) != "Enabled") text += " (" + S(p["name"]) + " is disabled)";
    text += "\n";
  }
  return text;
}

// Covers just the rows on standard output. The warnings in the same document belong to standard
// error and are rebuilt by PlanWarnings.
std::string PlanText(const QJsonObject& plan) {
  std::string text;
  for (const QJsonValue& item : plan["items"].toArray()) text += S(item["fileName"]) + " -> " + S(item["destination"]) + "\n";
  return text;
}

// Rebuilds what plan writes to standard error. Replacements come before clashes, and the result is
// compared as one string, so that order has to hold.
std::string PlanWarnings(const QJsonObject& plan) {
  std::string text;
  for (const QJsonValue& r : plan["replaces"].toArray()) {
    // The number added alone picks the singular or plural: one added and one removed read "1
    // function added, 1 removed", while none added reads "0 functions added".
    const auto added = r["added"].toArray().size(), removed = r["removed"].toArray().size();
    text += S(r["name"]) + " replaces the installed " + S(r["installedName"]) + ": PB version \"" +
            S(r["installedPbVersion"]) + "\" -> \"" + S(r["newPbVersion"]) + "\", " + std::to_string(added) +
            (added == 1 ? " function" : " functions") + " added, " + std::to_string(removed) + " removed\n";
  }
  for (const QJsonValue& c : plan["conflicts"].toArray())
    text += "WARNING: Function " + S(c["function"]) + " of " + S(c["library"]) + " is already declared by " +
            LibrariesText(c["declaredBy"]) + "\n";
  return text;
}

// Each test gets its own object and so its own folder, with an enabled library Foo and a disabled
// library Bar. Many expected texts below spell out the rows of these two, so a change to the
// constructor has to be carried into them.
class Cli : public ::testing::Test {
 protected:
  Cli() {
    fixtures::LibrarySpec foo;
    foo.libs = {"Xml"};
    foo.helpFile = "Foo.chm";
    foo.functions.resize(1);
    foo.functions[0].name = "FooRun";
    // The program splits this text at the dash: info shows (x) behind the function's name and runs
    // as the description below it.
    foo.functions[0].prototype = "(x) - runs";
    fixtures::WriteMainLibrary(dir.path(), "Foo", fixtures::BuildLibrary(foo));
    // The second copy gives Foo the tag [UC] in the list. Both copies declare FooRun, yet the
    // conflicts command reports nothing for this installation, as copies of one library do not
    // clash.
    fixtures::WriteSubsystemCopy(dir.path(), fixtures::Subsystem::Unicode, "Foo", fixtures::BuildLibrary(foo));
    fixtures::LibrarySpec bar;
    // This state makes the program list the library as Disabled; a LibrarySpec without it gives an
    // enabled one.
    bar.state = "KCAB";
    fixtures::WriteMainLibrary(dir.path(), "Bar", fixtures::BuildLibrary(bar));
    fixtures::WriteHelpFile(dir.path(), "Foo.chm", "help");
  }
  // Carries no blank at either end, so callers add the one before the command or after --json
  // themselves.
  std::string home() const { return "--home " + Quote(dir.path().string()); }

  test::TempDir dir;
};

// A usage error exits with 2, leaves standard output empty and writes two lines, the problem and a
// hint. The hint points to the help of the command when one was recognised, even if the fault lies
// in --home, and otherwise to the general help.
TEST_F(Cli, UsageErrorsSayWhatIsWrongInOneLine) {
  const struct {
    std::string args;
    std::string problem;
    std::string help;  // where the hint points
  } cases[] = {
      {"", "no command given", "kestrel --help"},
      {"frobnicate", "unknown command 'frobnicate'", "kestrel --help"},
      {"info", "info takes one library name", "kestrel info --help"},
      {"list extra", "list takes no arguments", "kestrel list --help"},
      {"list --yes", "--yes only goes with uninstall, install, undo and import", "kestrel list --help"},
      {"--json enable Foo", "--json only goes with where, list, info, conflicts, provides, check, plan, files, verify and history",
       "kestrel enable --help"},
      {"provides", "provides takes one function name", "kestrel provides --help"},
      {"--bogus list", "The following argument was not expected: --bogus", "kestrel --help"},
      {"help nope", "unknown command 'nope'", "kestrel --help"},
      {"--home " + Quote((dir.path() / "missing").string()) + " list",
       "--home: '" + (dir.path() / "missing").string() + "' is not a folder", "kestrel list --help"},
  };
  for (const auto& c : cases) {
    const Outcome run = Kestrel(c.args);
    EXPECT_EQ(run.exitCode, 2) << c.args;
    EXPECT_EQ(run.err, "kestrel: " + c.problem + "\nTry '" + c.help + "' for more information.\n") << c.args;
    EXPECT_TRUE(run.out.empty()) << c.args;
  }
}

// Checks that "kestrel COMMAND --help" and "kestrel help COMMAND" print the same text, and that a
// command's help mentions --json and --yes exactly where the table says so.
TEST(Programs, EveryCommandHasItsOwnHelp) {
  const Outcome all = RunProgram(KESTREL_CLI, "--help");
  EXPECT_EQ(all.exitCode, 0);
  EXPECT_EQ(RunProgram(KESTREL_CLI, "help").out, all.out);
  // Cuts off what stands before the exit codes, so that the searches below cannot match elsewhere.
  // If the heading were missing, find would give npos and substr would throw, which fails the
  // test.
  const std::string codes = all.out.substr(all.out.find("\nExit codes:\n"));
  EXPECT_NE(codes.find("\n  0  done\n"), std::string::npos) << codes;
  EXPECT_NE(codes.find("\n  1  nothing done"), std::string::npos) << codes;
  EXPECT_NE(codes.find("\n  2  usage error\n"), std::string::npos) << codes;

  const struct {
    const char* command;
    const char* usage;
    bool json, yes;
  } commands[] = {
      {"where", "Usage: kestrel [--home DIR] [--json] where\n", true, false},
      {"list", "Usage: kestrel [--home DIR] [--json] list\n", true, false},
      {"info", "Usage: kestrel [--home DIR] [--json] info NAME\n", true, false},
      {"conflicts", "Usage: kestrel [--home DIR] [--json] conflicts\n", true, false},
      {"provides", "Usage: kestrel [--home DIR] [--json] provides FUNCTION\n", true, false},
      {"check", "Usage: kestrel [--home DIR] [--json] check\n", true, false},
      {"enable", "Usage: kestrel [--home DIR] enable NAME\n", false, false},
      {"disable", "Usage: kestrel [--home DIR] disable NAME\n", false, false},
      {"uninstall", "Usage: kestrel [--home DIR] uninstall NAME [--yes]\n", false, true},
      {"plan", "Usage: kestrel [--home DIR] [--json] plan ARCHIVE\n", true, false},
      {"install", "Usage: kestrel [--home DIR] install ARCHIVE [--yes]\n", false, true},
      {"files", "Usage: kestrel [--home DIR] [--json] files NAME\n", true, false},
      {"verify", "Usage: kestrel [--home DIR] [--json] verify [NAME...]\n", true, false},
      {"history", "Usage: kestrel [--home DIR] [--json] history\n", true, false},
      {"export", "Usage: kestrel [--home DIR] export\n", false, false},
      {"undo", "Usage: kestrel [--home DIR] undo [NUMBER] [--yes]\n", false, true},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.command);
    // Even with the command's arguments missing.
    const Outcome own = RunProgram(KESTREL_CLI, std::string(c.command) + " --help");
    EXPECT_EQ(own.exitCode, 0);
    EXPECT_EQ(own.err, "");
    // Takes the first line with its line break. Without any line break npos + 1 wraps to 0, the
    // piece is empty and the comparison fails.
    EXPECT_EQ(own.out.substr(0, own.out.find('\n') + 1), c.usage);
    EXPECT_EQ(RunProgram(KESTREL_CLI, std::string("help ") + c.command).out, own.out);
    // The blank after the option matters. The usage line writes [--json] and [--yes] with a
    // bracket behind the name, so only the option's own row further down can match.
    EXPECT_EQ(own.out.find("--json ") != std::string::npos, c.json);
    EXPECT_EQ(own.out.find("--yes ") != std::string::npos, c.yes);
    EXPECT_NE(own.out.find("\nExit codes:\n"), std::string::npos);
    EXPECT_NE(own.out.find("\n  2  usage error\n"), std::string::npos);
  }
}

TEST_F(Cli, PathsArePrintedAsTheShellTakesThem) {
  // An installation named relative to the working folder, spelt otherwise on
  // disk, with a library in a sub-folder that uses a missing one.
  const fs::path inst = dir.path() / "Inst";
  fixtures::LibrarySpec spec;
  // The library it uses exists nowhere, which gives check a problem whose path can be looked at
  // below.
  spec.libs = {"Gone"};
  fixtures::WriteHostFile(inst / "purelibraries" / "userlibraries" / "Net" / "HttpGet", fixtures::BuildLibrary(spec));
  fs::create_directories(inst / "help");
  const fs::path archive = dir.path() / "Pack.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  // The cd runs in the same shell just before the program, so relative names such as inst and
  // Pack.zip are resolved against the scratch folder.
  const std::string in = "cd " + Quote(dir.path().string()) + " &&";
  const std::string h = inst.string() + "/";
  // Folders that exist are printed as spelt on disk, here purelibraries/userlibraries and help in
  // small letters. Those that do not exist, such as Residents and Examples, come in the program's
  // own spelling. The help folder is the one line without a closing slash.
  const std::string where = h + "\n" + h + "purelibraries/userlibraries/\n" + h +
                            "SubSystems/UserLibThreadSafe/PureLibraries/\n" + h +
                            "SubSystems/UserLibUnicode/PureLibraries/\n" + h +
                            "SubSystems/UserLibUnicodeThreadSafe/PureLibraries/\n" + h + "Residents/\n" + h +
                            "Examples/\n" + h + "help\n";
  // Three ways to name the one folder Inst: another case, a leading dot with a closing slash, and
  // a detour through the parent. All three must print the same absolute path.
  for (const char* home : {"inst", "./INST/", "Inst/../inst"}) {
    const Outcome run = Kestrel(std::string("--home ") + home + " where", in);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, where) << home;
  }
  // The same full path is expected from list, info and check, though --home was given relative and
  // in another case.
  const std::string library = h + "purelibraries/userlibraries/Net/HttpGet";
  EXPECT_EQ(S(ParseJson(Kestrel("--json --home inst list", in).out)["libraries"][0]["path"]), library);
  EXPECT_EQ(S(ParseJson(Kestrel("--json --home inst info httpget", in).out)["libraries"][0]["path"]), library);
  EXPECT_EQ(S(ParseJson(Kestrel("--json --home inst check", in).out)["problems"][0]["path"]), library);
  EXPECT_EQ(S(ParseJson(Kestrel("--json --home inst plan Pack.zip", in).out)["archive"]), archive.string());
  EXPECT_EQ(Kestrel("--home inst enable Nope", in).err,
            "kestrel: no library 'Nope' in " + h + "purelibraries/userlibraries/\n");
}

// Builds the parts of a Wine prefix that the lookup needs: a drive folder, the link that maps c:
// to it, and a registry file with the compiler's uninstall entry. Without --home the program has
// to find the folder through these.
TEST_F(Cli, WhereDiscoversTheInstallationFromTheRegistry) {
  const fs::path prefix = dir.path() / "prefix";
  fs::create_directories(prefix / "drive_c" / "PureBasic");
  fs::create_directories(prefix / "dosdevices");
  // The link's target is relative to the folder that holds the link, so ../drive_c leads from
  // dosdevices to prefix/drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  // A registry file doubles its backslashes, and the C++ literal doubles them again: four here are
  // two in the file and stand for one, so InstallLocation means C:\PureBasic\. The stream is a
  // temporary that closes at the end of the statement, so the text is on disk before the program
  // runs.
  std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n\n"
                                          "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\PureBasic_is1] 0\n"
                                          "\"InstallLocation\"=\"C:\\\\PureBasic\\\\\"\n";
  const Outcome run = Kestrel("where", "WINEPREFIX=" + Quote(prefix.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // A drive path keeps its Windows form.
  EXPECT_EQ(run.out.substr(0, run.out.find("\\SubSystems")), "C:\\PureBasic\\\nC:\\PureBasic\\PureLibraries\\UserLibraries\\\nC:\\PureBasic");
}

TEST_F(Cli, WithoutAnInstallationTheWorkingFolderIsReadAndSaidSo) {
  test::TempDir prefix;  // a Wine prefix without the compiler's entries
  // Makes the fixture's folder the working folder and sets WINEPREFIX for the program. The empty
  // prefix shields the test from an installation on the machine that runs it.
  const std::string in = "cd " + Quote(dir.path().string()) + " && WINEPREFIX=" + Quote(prefix.path().string());
  const std::string notice =
      "kestrel: no compiler installation was found (--home DIR names one); reading the working folder " +
      dir.path().string() + "/\n";
  // The notice goes to standard error with --json as well, so standard output still holds nothing
  // but the document.
  for (const char* verb : {"list", "check", "conflicts", "info Foo", "where", "--json where"})
    EXPECT_EQ(Kestrel(verb, in).err, notice) << verb;
  const Outcome list = Kestrel("list", in);
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_EQ(list.out, "Bar\tDisabled\tUnknown\t\nFoo\tEnabled\tVersion 4.1+\t[UC]\n");
  const Outcome where = Kestrel("where", in);
  EXPECT_EQ(where.exitCode, 0);
  // The first line is empty because there is no compiler folder to name, while the library folders
  // are those of the working folder.
  EXPECT_EQ(where.out.substr(0, where.out.find("SubSystems")), "\n" + dir.path().string() + "/PureLibraries/UserLibraries/\n" + dir.path().string() + "/");
}

// Spells out the text forms in full. The JSON comparison further down only shows that both forms
// agree, so literal checks like these hold the wording itself.
TEST_F(Cli, ListAndInfo) {
  Outcome run = Kestrel(home() + " list");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "Bar\tDisabled\tUnknown\t\nFoo\tEnabled\tVersion 4.1+\t[UC]\n");

  run = Kestrel(home() + " info Foo");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out,
            "Library Foo\n\nStatus : Enabled\n\nUsed LIBs : Xml\nHelp file : Foo.chm\n\nPB Version : Version 4.1+\n"
            "Subsystems : Unicode\n\nAvailable functions :\n\n.FooRun(x)\n 'runs'\n\n");

  run = Kestrel(home() + " info Nope");
  // An unknown name exits with 1, not 2, as the command line itself was well formed.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "No library selected\n");
}

// A name in another case is accepted as long as it fits one library. Once two spellings exist,
// only the exact one works, and the error names both candidates.
TEST_F(Cli, NamesCompareAsTheCatalogueComparesThem) {
  const std::string info = Kestrel(home() + " info Foo").out;
  Outcome run = Kestrel(home() + " info fOO");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, info);
  EXPECT_EQ(ParseJson(Kestrel("--json " + home() + " info foo").out)["name"], "Foo");

  run = Kestrel(home() + " disable FOO");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(Kestrel(home() + " list").out, "Bar\tDisabled\tUnknown\t\nFoo\tDisabled\tVersion 4.1+\t[UC]\n");
  // Foo has to be enabled again here, because the info text saved at the start says Enabled and is
  // compared once more below.
  run = Kestrel(home() + " enable foo");
  EXPECT_EQ(run.exitCode, 0) << run.err;

  // A Linux folder can hold two spellings: the exact one is taken, any
  // other is no guess.
  fixtures::WriteMainLibrary(dir.path(), "FOO", fixtures::BuildLibrary({}));
  EXPECT_EQ(Kestrel(home() + " info Foo").out, info);
  // With --yes the uninstall cannot fail for want of an answer, so its exit code 1 comes from the
  // unclear name alone.
  for (const std::string verb : {"info", "enable", "disable", "uninstall --yes"}) {
    run = Kestrel(home() + " " + verb + " foo");
    EXPECT_EQ(run.exitCode, 1) << verb;
    EXPECT_EQ(run.out, "") << verb;
    EXPECT_EQ(run.err, "kestrel: 'foo' could be FOO or Foo; give the name as it is spelt\n") << verb;
  }

  run = Kestrel(home() + " uninstall bar --yes");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(fs::exists(dir.path() / "PureLibraries" / "UserLibraries" / "Bar"));
}

TEST_F(Cli, EnableDisableReportOnStandardError) {
  Outcome run = Kestrel(home() + " disable Foo");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The row still ends in [UC]: disabling changes the state of the library and leaves its Unicode
  // copy in place.
  EXPECT_EQ(Kestrel(home() + " list").out, "Bar\tDisabled\tUnknown\t\nFoo\tDisabled\tVersion 4.1+\t[UC]\n");

  // Already disabled: said once, not as a bad header per file; the wished
  // state holds, so it counts as done.
  run = Kestrel(home() + " disable Bar");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Bar is already disabled.\n");
  EXPECT_EQ(run.err.find("Bad header"), std::string::npos) << run.err;

  EXPECT_EQ(Kestrel(home() + " enable Nope").exitCode, 1);
}

// Standard input is /dev/null, so the question goes unanswered: the program prints it, exits with
// 1 and erases nothing. With --yes it prints the same text and goes ahead.
TEST_F(Cli, UninstallAsksOnlyOnATerminal) {
  Outcome run = Kestrel(home() + " uninstall Foo");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.substr(0, run.out.find('\n')), "The following file(s) will be erased :");
  // The installation is a host folder: every path in host form.
  EXPECT_NE(run.out.find("\n- " + dir.path().string() + "/Help/Foo.chm\nContinue ?\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\\'), std::string::npos) << run.out;
  EXPECT_TRUE(fs::exists(dir.path() / "PureLibraries" / "UserLibraries" / "Foo"));

  // Without asking, the same text as the question.
  const std::string question = run.out;
  run = Kestrel(home() + " uninstall Foo --yes");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, question);
  EXPECT_FALSE(fs::exists(dir.path() / "PureLibraries" / "UserLibraries" / "Foo"));
  // The help file goes along with the library because Foo names it as its own.
  EXPECT_FALSE(fs::exists(dir.path() / "Help" / "Foo.chm"));
  EXPECT_EQ(Kestrel(home() + " list").out, "Bar\tDisabled\tUnknown\t\n");
}

// Texts inside a library file are foreign input that info prints. Control characters in them must
// arrive as question marks, so that a terminal shows them instead of obeying them.
TEST_F(Cli, LibraryTextsCannotDriveTheTerminal) {
  // An OSC 52 sequence would write the clipboard, CSI sequences recolour and
  // move; a C1 control (U+009B) is a CSI on many terminals.
  fixtures::LibrarySpec evil;
  evil.libs = {"Xml\x1b[2J"};
  evil.helpFile = "Evil\x1b]0;title\x07.chm";
  evil.functions.resize(1);
  evil.functions[0].name = "Run\x1b]52;c;SGVsbG8=\x07";
  // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
  // and the 1 of "1m" would become part of it.
  evil.functions[0].prototype = "(x) - \x1b[31mred\tand\rback \xc2\x9b" "1m";
  fixtures::WriteMainLibrary(dir.path(), "Evil", fixtures::BuildLibrary(evil));
  const Outcome run = Kestrel(home() + " info Evil");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Where char is signed, bytes from 0x80 up are negative and would count as smaller than 0x20.
  // The cast lets the bytes of UTF-8 letters pass.
  for (char c : run.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
  EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos);
  // ESC and BEL turn into one question mark each and the printable rest stays, so the sequence can
  // still be read but no longer works.
  EXPECT_NE(run.out.find(".Run?]52;c;SGVsbG8=?(x)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Used LIBs : Xml?[2J"), std::string::npos) << run.out;
}

TEST_F(Cli, PlanAndInstallAnArchive) {
  const fs::path archive = dir.path() / "in" / "Net.zip";
  fixtures::WriteHostFile(archive, fixtures::BuildZip({{.name = "Net/NetUnicode", .data = fixtures::BuildLibrary({})},
                                                       {.name = "Net/Examples/Net/get.pb", .data = "Debug 1\n"},
                                                       {.name = "Net/readme.txt", .data = "read me\n"}}));
  // The plan has rows for the library and the example but none for readme.txt. Destinations are
  // written with backslashes, unlike the host paths in the uninstall question.
  const std::string rows = "NetUnicode -> Subsystems\\UserLibUnicode\\Purelibraries\\\nget.pb -> Examples\\Net\\\n";
  Outcome run = Kestrel(home() + " plan " + Quote(archive.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, rows);

  // Without a terminal and without --yes nothing is written.
  run = Kestrel(home() + " install " + Quote(archive.string()));
  EXPECT_EQ(run.exitCode, 1);
  // Only the start is compared, since install may print more after the rows of the plan.
  EXPECT_EQ(run.out.substr(0, rows.size()), rows);
  // The fixture creates no Examples folder, so its absence shows that the declined run did not
  // begin to copy.
  EXPECT_FALSE(fs::exists(dir.path() / "Examples"));

  run = Kestrel(home() + " install " + Quote(archive.string()) + " --yes");
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("Installation completed\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.err.empty()) << run.err;
  EXPECT_EQ(test::TempDir::ReadHost(dir.path() / "Examples" / "Net" / "get.pb"), "Debug 1\n");
  // The subsystem folder of the fixture is spelt "SubSystems...PureLibraries": it is used.
  EXPECT_TRUE(fs::exists(dir.path() / "SubSystems" / "UserLibUnicode" / "PureLibraries" / "NetUnicode"));
}

TEST_F(Cli, ArchivesThatCannotBeInstalled) {
  // A well-formed archive that holds just a help file. The error has no reason line, as the file
  // could be read and merely contains no library.
  const fs::path docs = dir.path() / "docs.zip";
  fixtures::WriteHostFile(docs, fixtures::BuildZip({{.name = "Help/X.chm", .data = "x"}}));
  Outcome run = Kestrel(home() + " plan " + Quote(docs.string()));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.out.empty());
  EXPECT_EQ(run.err, "ERROR: No purebasic userlibrary found in this file !\n\n" + docs.string() + "\n");

  // What could not be read says why on the next line.
  std::string zip = fixtures::BuildZip({{.name = "Baz", .data = fixtures::BuildLibrary({})},
                                        {.name = "Help/Baz.chm", .data = std::string(2000, 'h')}});
  // Cuts off the last 30 bytes, which takes in the 22-byte end record that closes a ZIP file
  // without a comment.
  fixtures::WriteHostFile(dir.path() / "cut.zip", zip.substr(0, zip.size() - 30));
  fixtures::WriteHostFile(dir.path() / "setup.exe", fixtures::ProgramStub());
  fs::create_directory(dir.path() / "folder.zip");
  // missing.zip is not created anywhere. The system's own wording is taken from strerror, so the
  // expected text follows the C library in use.
  for (const auto& [file, reason] : std::vector<std::pair<std::string, std::string>>{
           {"missing.zip", std::strerror(ENOENT)},
           {"folder.zip", std::strerror(EISDIR)},
           {"setup.exe", "not a ZIP archive"},
           {"cut.zip", "the archive is truncated"}}) {
    const std::string path = (dir.path() / file).string();
    // plan and install must report an unreadable archive in the same words, and --yes makes no
    // difference to that.
    for (const char* verb : {" plan ", " install --yes "}) {
      run = Kestrel(home() + verb + Quote(path));
      EXPECT_EQ(run.exitCode, 1) << file;
      EXPECT_EQ(run.err, "ERROR: No purebasic userlibrary found in this file !\n\n" + path + "\n  " + reason + "\n");
    }
  }

  // Entry 1, counted from zero, is Help/Baz.chm, so the library's own entry stays intact. It must
  // not be left in the installation all the same, because the install as a whole failed.
  fixtures::PatchCrc(zip, 1, 7);
  const fs::path damaged = dir.path() / "damaged.zip";
  fixtures::WriteHostFile(damaged, zip);
  run = Kestrel(home() + " install " + Quote(damaged.string()) + " --yes");
  EXPECT_EQ(run.exitCode, 1);
  // Each failing file with its reason on a line of its own.
  EXPECT_EQ(run.err, "ERROR: Could not unzip file Baz.chm\n  the entry's data is damaged\n"
                     "ERROR: Library not properly installed !\n\n" + damaged.string() + "\n");
  EXPECT_FALSE(fs::exists(dir.path() / "PureLibraries" / "UserLibraries" / "Baz"));

  // A missing argument and an option that does not belong to the command are usage errors with
  // code 2, in contrast to the code 1 for archives that fail.
  EXPECT_EQ(Kestrel(home() + " plan").exitCode, 2);
  EXPECT_EQ(Kestrel(home() + " plan " + Quote(docs.string()) + " --yes").exitCode, 2);
}

// The exit code carries the answer: 0 with no output when nothing clashes, 1 when there is at
// least one row, and 2 for a wrong command line.
TEST_F(Cli, ConflictsListsEveryClashAndExitsOneForAny) {
  Outcome run = Kestrel(home() + " conflicts");  // Foo and Bar declare nothing alike
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "");

  test::TempDir clashing;
  // The helper that writes the installation also returns the rows to expect, so the two cannot
  // drift apart.
  const std::vector<std::string> lines = test::WriteClashingInstallation(clashing.path());
  run = Kestrel("--home " + Quote(clashing.path().string()) + " conflicts");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, Lines(lines));
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Kestrel("--home " + Quote(clashing.path().string()) + " conflicts extra").exitCode, 2);
}

TEST_F(Cli, ProvidesNamesTheLibrariesThatDeclareAFunction) {
  test::TempDir clashing;
  test::WriteClashingInstallation(clashing.path());
  // A change an earlier run did not end: a reading leaves it for the next
  // change to settle.
  struct stat folder {};
  // The journal's header holds the device and inode number of a folder. They are read from the
  // very folder that receives the journal, so the record fits this installation.
  ASSERT_EQ(::stat(clashing.path().c_str(), &folder), 0);
  fixtures::WriteHostFile(clashing.path() / kChangeFolder / kJournalName,
                          HeaderRecord(ChangeKind::Install, {static_cast<uint64_t>(folder.st_dev),
                                                             static_cast<uint64_t>(folder.st_ino)}) +
                              FolderRecord("Examples\\Half\\"));
  fixtures::WriteHostFile(clashing.path() / kChangeFolder / ShardName(0) / SlotName(0), "staged");
  fs::create_directories(clashing.path() / "Examples" / "Half");
  // Taken after the unfinished change has been laid down. If one of the runs below settled or
  // cleaned up that change, the second snapshot at the end would differ.
  const auto before = test::Snapshot(clashing.path());

  const struct {
    std::string function;
    std::string out;
  } cases[] = {
      // Spelt otherwise, declared twice by one library, by a disabled one.
      {"foo", "Alpha\tEnabled\nBeta\tEnabled\nGamma\tDisabled\n"},
      {"BETAONLY", "Beta\tEnabled\n"},
      // Hidden ones count: a numbered variant, a library's own init.
      {"TOOL2", "Delta\tEnabled\nGamma\tDisabled\n"},
      {"initdelta", "Delta\tEnabled\n"},
      // Only ASCII letters fold, as the compiler folds them: not Delta's Café.
      {"CAF\xc3\x89", "Epsilon\tDisabled\n"},
      {"Nowhere", ""},
      {"Fo", ""},
  };
  // A function that nobody declares gives exit code 1 and no output. Fo belongs to these cases
  // although it begins foo, because whole names are compared and not their beginnings.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    const Outcome run = Kestrel("--home " + Quote(clashing.path().string()) + " provides " + Quote(c.function));
    EXPECT_EQ(run.exitCode, c.out.empty() ? 1 : 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(test::Snapshot(clashing.path()), before);
}

// Enabling a library whose functions enabled libraries declare too warns of
// each, as the window's question does; once enabled there is nothing to tell.
TEST_F(Cli, EnableWarnsOfTheClashesItBringsBack) {
  test::TempDir clashing;
  test::WriteClashingInstallation(clashing.path());
  const std::string at = "--home " + Quote(clashing.path().string());
  Outcome run = Kestrel(at + " enable Epsilon");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // rfind with position 0 looks at the start of the text only, so this is a test for a prefix.
  EXPECT_EQ(run.err.rfind("WARNING: Function ", 0), 0u) << run.err;
  EXPECT_TRUE(run.err.ends_with(" of Epsilon is already declared by Alpha (Enabled)\n")) << run.err;
  // One line break means one line, so the first run gave a single warning and nothing else.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // Epsilon is enabled by now, so this second run brings no clash back and must not warn again.
  run = Kestrel(at + " enable Epsilon");
  EXPECT_EQ(run.err.find("WARNING"), std::string::npos) << run.err;
}

TEST_F(Cli, PlanAndInstallWarnOfClashesOnStandardError) {
  test::TempDir clashing;
  test::WriteClashingInstallation(clashing.path());
  const std::string at = "--home " + Quote(clashing.path().string());
  const fs::path archive = dir.path() / "Pack.zip";
  // The archive lies in the fixture's folder, outside the installation that the runs read and
  // change.
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  // gamma replaces Gamma, spelt otherwise, and says how they differ.
  std::string warnings =
      "gamma replaces the installed Gamma: PB version \"Unknown\" -> \"Unknown\", 1 function added, 1 removed\n";
  for (const std::string& warning : test::ClashingArchiveWarnings()) warnings += "WARNING: " + warning + "\n";
  const std::string rows = "NewLib -> PureLibraries\\UserLibraries\\\ngamma -> PureLibraries\\UserLibraries\\\n";

  Outcome run = Kestrel(at + " plan " + Quote(archive.string()));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, rows);
  EXPECT_EQ(run.err, warnings);

  // --yes answers the question but does not silence the warnings: they are the same as those of
  // plan and stay on standard error.
  run = Kestrel(at + " install " + Quote(archive.string()) + " --yes");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out.substr(0, rows.size()), rows);
  EXPECT_EQ(run.err, warnings);
  // Installed, the clash with Delta stands. gamma replaced Gamma, keeping
  // its spelling, and is enabled now.
  run = Kestrel(at + " conflicts");
  EXPECT_NE(run.out.find("Tool2\tDelta (Enabled), Gamma (Enabled)\n"), std::string::npos) << run.out;
}

TEST_F(Cli, JsonOfEveryCommandSaysWhatTheTextSays) {
  test::TempDir clashing;
  test::WriteClashingInstallation(clashing.path());
  const fs::path archive = dir.path() / "Pack.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());

  struct Case {
    std::string args;
    // Turns the parsed document back into what the same command prints without --json.
    std::function<std::string(const QJsonObject&)> text;
  };
  const std::string at = home() + " ", clash = "--home " + Quote(clashing.path().string()) + " ";
  // These commands only read, so each can run twice, once as text and once as JSON, and find the
  // same installation. A command that changes something would give the second run another starting
  // point.
  const std::vector<Case> cases = {
      {at + "where", WhereText},
      {at + "list", ListText},
      {at + "info Foo", InfoText},
      {at + "info Nope", InfoText},
      {at + "conflicts", ConflictsText},
      {at + "check", CheckText},
      {clash + "check", CheckText},
      {clash + "list", ListText},
      {clash + "info Gamma", InfoText},
      {clash + "conflicts", ConflictsText},
      {clash + "provides foo", ProvidesText},
      {clash + "provides Nowhere", ProvidesText},
      {clash + "plan " + Quote(archive.string()), PlanText},
      {at + "plan " + Quote(archive.string()), PlanText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome text = Kestrel(c.args);
    const Outcome json = Kestrel("--json " + c.args);
    EXPECT_EQ(json.exitCode, text.exitCode);
    // --json changes standard output alone; messages and exit code stay as they are in the text
    // form.
    EXPECT_EQ(json.err, text.err);
    const QJsonObject document = ParseJson(json.out);
    EXPECT_EQ(c.text(document), text.out);
    // A document with items is a plan. It also carries the replacements and clashes, and these
    // must tell the same as the warnings on standard error.
    if (document.contains("items")) {
      EXPECT_EQ(PlanWarnings(document), json.err);
    }
  }

  // Control characters, C1 and DEL too, come escaped, and as they are once
  // parsed. A C1 control can come only from a host file name.
  test::TempDir odd;
  fixtures::LibrarySpec evil;
  evil.libs = {"Xml\x7f\x1b[2J"};
  evil.functions.resize(1);
  evil.functions[0].name = "Run\x1b]52;c;SGVsbG8=\x07";
  const std::string name = "Evil\x7f\xc2\x9b" "1m";
  fixtures::WriteMainLibrary(odd.path(), name, fixtures::BuildLibrary(evil));
  for (const std::string& verb : {std::string("list"), "info " + Quote(name)}) {
    const Outcome json = Kestrel("--json --home " + Quote(odd.path().string()) + " " + verb);
    ASSERT_EQ(json.exitCode, 0) << json.err;
    // Checks the raw output before parsing: apart from the line break no control character and no
    // DEL may appear, so the document can be shown on a terminal too.
    for (char c : json.out) EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f)) << int(c);
    EXPECT_EQ(json.out.find("\xc2\x9b"), std::string::npos);
    const QJsonObject document = ParseJson(json.out);
    // Once parsed, the name equals the original byte for byte: escaping hides nothing, while the
    // text form puts question marks in place of such characters.
    EXPECT_EQ(S(document["libraries"][0]["name"]), name);
    if (verb != "list") {
      EXPECT_EQ(S(document["functions"][0]["name"]), "Run\x1b]52;c;SGVsbG8=\x07");
      EXPECT_EQ(S(document["libraries"][0]["usedLibs"][0]), "Xml\x7f\x1b[2J");
    }
  }

  // Used DLLs and LIBs are arrays of names: a name may hold a comma.
  fixtures::LibrarySpec commas;
  commas.dlls = {"a,b.dll", "user32.dll"};
  commas.libs = {"Gadget", "Odd, Name"};
  fixtures::WriteMainLibrary(odd.path(), "Commas", fixtures::BuildLibrary(commas));
  const QJsonObject used = ParseJson(Kestrel("--json --home " + Quote(odd.path().string()) + " info Commas").out);
  const auto names = [](const QJsonValue& array) {
    std::vector<std::string> list;
    for (const QJsonValue& name : array.toArray()) list.push_back(S(name));
    return list;
  };
  // "a,b.dll" stays a single element. In the text form, where names are joined with a comma and a
  // blank, "Odd, Name" could not be told from two names.
  EXPECT_EQ(names(used["libraries"][0]["usedDlls"]), (std::vector<std::string>{"a,b.dll", "user32.dll"}));
  EXPECT_EQ(names(used["libraries"][0]["usedLibs"]), (std::vector<std::string>{"Gadget", "Odd, Name"}));

  // Errors stay text on standard error with their exit codes.
  const fs::path docs = dir.path() / "docs.zip";
  fixtures::WriteHostFile(docs, fixtures::BuildZip({{.name = "Help/X.chm", .data = "x"}}));
  const Outcome none = Kestrel("--json " + at + "plan " + Quote(docs.string()));
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err.substr(0, 7), "ERROR: ");
  // Commands that change the installation refuse --json with code 2. The archive x does not exist,
  // but that would give 1, so the option is what is turned down.
  for (const char* verb : {"enable Foo", "disable Foo", "uninstall Foo", "install x"})
    EXPECT_EQ(Kestrel("--json " + at + verb).exitCode, 2) << verb;
}

TEST_F(Cli, CheckAndTheWarningsBeforeHarm) {
  test::TempDir health;
  const std::string at = "--home " + Quote(health.path().string()) + " ";
  // Writes an enabled library that uses the given ones, or a disabled one on request.
  const auto write = [&](const std::string& name, std::vector<std::string> libs, bool disabled = false) {
    fixtures::LibrarySpec spec;
    spec.libs = std::move(libs);
    if (disabled) spec.state = "KCAB";
    fixtures::WriteMainLibrary(health.path(), name, fixtures::BuildLibrary(spec));
  };
  // Grid finds Gadget among the files written below and Base as a user library, and Base finds
  // object in the file Object, as case does not count. WindowExtension is nowhere, so the first
  // check reports Old alone.
  write("Grid", {"Gadget", "Base"});
  write("Base", {"object"});
  write("Old", {"WindowExtension"}, true);
  // The two files hold plain text and no library, so their presence under the name is enough for
  // check.
  fixtures::WriteHostFile(health.path() / "PureLibraries" / "Object", "stand-in");
  fixtures::WriteHostFile(health.path() / "PureLibraries" / "Windows" / "Gadget", "stand-in");

  Outcome run = Kestrel(at + "check");
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "Old\tuses WindowExtension, which is not installed (Old is disabled)\n");

  // The warning does not stop the command: Base is disabled, and the next check lists Grid's need
  // of it as a problem.
  run = Kestrel(at + "disable Base");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "WARNING: Grid uses Base, which will be disabled\n");
  run = Kestrel(at + "check");
  EXPECT_EQ(run.out, "Grid\tuses Base, which is disabled\n"
                     "Old\tuses WindowExtension, which is not installed (Old is disabled)\n");
  // Settles Grid's need again. Without this step the check after removing Old would still find a
  // problem and not exit with 0.
  EXPECT_EQ(Kestrel(at + "enable Base").err, "");

  run = Kestrel(at + "uninstall Old --yes");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(Kestrel(at + "check").exitCode, 0);
  run = Kestrel(at + "uninstall Base");  // declined: no terminal to ask on
  EXPECT_EQ(run.exitCode, 1);
  // 49 is the length of the expected beginning up to and including "be ", so this check leaves the
  // last word open; the run with --yes compares the whole line.
  EXPECT_EQ(run.err.substr(0, 49), "WARNING: Grid uses Base, which will no longer be ");
  run = Kestrel(at + "uninstall Base --yes");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err, "WARNING: Grid uses Base, which will no longer be installed\n");
  EXPECT_EQ(Kestrel(at + "check").out, "Grid\tuses Base, which is not installed\n");
}

TEST_F(Cli, PlanSaysWhatEachFileDoesToTheInstallation) {
  test::TempDir clashing;
  test::WriteClashingInstallation(clashing.path());
  const fs::path archive = dir.path() / "Pack.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  const Outcome run = Kestrel("--json --home " + Quote(clashing.path().string()) + " plan " + Quote(archive.string()));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const QJsonObject plan = ParseJson(run.out);
  std::string actions;
  // The action tells a file that is new from one that takes the place of another. gamma counts as
  // a replacement because it differs from the installed Gamma in case only.
  for (const QJsonValue& item : plan["items"].toArray()) actions += S(item["fileName"]) + " " + S(item["action"]) + "\n";
  EXPECT_EQ(actions, "NewLib new\ngamma replace\n");
  const QJsonValue replaced = plan["replaces"][0];
  EXPECT_EQ(S(replaced["installedName"]), "Gamma");
  // Epsilon is here the name of a function in the new gamma, not the library of that name. One
  // added and one removed match the counts in the warning that plan prints.
  EXPECT_EQ(S(replaced["added"][0]), "Epsilon");
  EXPECT_EQ(S(replaced["removed"][0]), "foo");
}

// What the bash completion offers for a command line whose last word is
// being typed, sorted; under bash-completion's own helpers when withHelpers.
std::vector<std::string> Complete(const std::vector<std::string>& words, bool withHelpers) {
  std::string args;
  for (const std::string& word : words) args += " " + Quote(word);
  // Does by hand what bash does on the Tab key. The first argument is the completion file; after
  // the shift the rest become COMP_WORDS, and COMP_CWORD points at the last one, so "kestrel he"
  // gives index 1. _kestrel fills COMPREPLY, which is printed one entry per line. The _ after the
  // script only takes the place of $0.
  const std::string script =
      std::string(withHelpers ? "source /usr/share/bash-completion/bash_completion; " : "") +
      "source \"$1\"; shift; COMP_WORDS=(\"$@\"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); "
      "COMP_LINE=\"${COMP_WORDS[*]}\"; COMP_POINT=${#COMP_LINE}; _kestrel; printf '%s\\n' \"${COMPREPLY[@]}\"";
  const Outcome run = RunProgram("bash", "-c " + Quote(script) + " _ " + Quote(KESTREL_COMPLETION) + args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  std::vector<std::string> offered;
  size_t start = 0;
  // Empty lines are skipped, because printf prints one line break even for an empty COMPREPLY. No
  // offers therefore gives an empty list and not a list with one empty word.
  for (size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
    if (end > start) offered.push_back(run.out.substr(start, end - start));
  // Sorted by byte value, so the expected lists in the cases have to be written in that order as
  // well.
  std::sort(offered.begin(), offered.end());
  return offered;
}

void CompletionOffersWhatApplies(bool withHelpers) {
  test::TempDir dir;
  fixtures::WriteMainLibrary(dir.path(), "My Lib", fixtures::BuildLibrary({}));
  fixtures::WriteMainLibrary(dir.path(), "Mine", fixtures::BuildLibrary({}));
  fixtures::LibrarySpec disabled;
  disabled.state = "KCAB";
  fixtures::WriteMainLibrary(dir.path(), "Other", fixtures::BuildLibrary(disabled));
  const std::vector<std::string> at = {KESTREL_CLI, "--home", dir.path().string()};
  using Words = std::vector<std::string>;
  // Puts the program and --home in front, so library names come from the scratch installation. As
  // --home is then on the line already, it is missing from the options offered in these cases.
  const auto with = [&](Words more) {
    Words words = at;
    words.insert(words.end(), more.begin(), more.end());
    return words;
  };
  const struct {
    Words words;
    Words offered;
  } cases[] = {
      {{KESTREL_CLI, "he"}, {"help"}},
      {{KESTREL_CLI, "help", "un"}, {"undo", "uninstall"}},
      {{KESTREL_CLI, "re"}, {"recover"}},
      {with({"recover", ""}), {"finish", "put-back"}},
      {with({"recover", "--"}), {"--help", "--yes"}},
      // Names with a blank come escaped, or as they are inside a quote.
      {with({"info", ""}), {"Mine", "My\\ Lib", "Other"}},
      {with({"uninstall", "My\\ "}), {"My\\ Lib"}},
      {with({"info", "'My"}), {"My Lib"}},
      // Each switch offers what it can switch.
      {with({"enable", ""}), {"Other"}},
      {with({"disable", "M"}), {"Mine", "My\\ Lib"}},
      {with({"info", "Mine", ""}), {}},
      // Options where they apply, each once.
      {{KESTREL_CLI, "--"}, {"--help", "--home", "--json", "--keep-mib", "--version"}},
      {with({"--"}), {"--help", "--json", "--keep-mib", "--version"}},
      {{KESTREL_CLI, "list", "--"}, {"--help", "--home", "--json"}},
      {{KESTREL_CLI, "provides", "Foo", "--"}, {"--help", "--home", "--json"}},
      {{KESTREL_CLI, "--json", "list", "--"}, {"--help", "--home"}},
      {with({"enable", "Other", "--"}), {"--help"}},
      {with({"uninstall", "Mine", "--"}), {"--help", "--yes"}},
      {with({"install", "--yes", "--"}), {"--help"}},
  };
  for (const auto& c : cases) {
    // The brackets make an empty last word visible in a failure message.
    std::string line;
    for (const std::string& word : c.words) line += " [" + word + "]";
    EXPECT_EQ(Complete(c.words, withHelpers), c.offered) << line;
  }
}

TEST(Programs, CompletionOffersWhatApplies) {
  if (std::system("bash -c true >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  CompletionOffersWhatApplies(false);
}

TEST(Programs, CompletionOffersWhatAppliesWithBashCompletion) {
  // The same path is sourced in Complete, so the two must be changed together.
  if (!fs::exists("/usr/share/bash-completion/bash_completion"))
    GTEST_SKIP() << "bash-completion is not installed (package bash-completion)";
  CompletionOffersWhatApplies(true);
}

TEST(Programs, HelpAndVersionInTheUsualForm) {
  for (const char* program : {KESTREL_CLI, KESTREL_MANAGER}) {
    // The expected name comes from the file name of the program, so one loop serves both programs.
    const std::string name = fs::path(program).filename().string();
    const Outcome version = RunProgram(program, "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, name + " " + kProgramVersion + "\n");
    for (const char* help : {"--help", "-h"}) {
      const Outcome usage = RunProgram(program, help);
      EXPECT_EQ(usage.exitCode, 0);
      // 7 is the length of "Usage: ", so exactly the heading and the program's name are compared.
      EXPECT_EQ(usage.out.substr(0, 7 + name.size()), "Usage: " + name) << usage.out;
      EXPECT_EQ(usage.err, "");
    }
  }
}

TEST(Programs, TheWindowProgramThatCannotStartSaysWhyInOneLine) {
  test::TempDir runtime;  // the toolkit's own folder, so that it has nothing to say of it
  fs::permissions(runtime.path(), fs::perms::owner_all);
  // Takes the variables out of the environment, since a desktop session running the tests would
  // otherwise lend the program its display.
  const std::string noDisplay = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
  // The offscreen platform lets the toolkit start without a display, which brings the program as
  // far as its check of the options.
  const std::string offscreen = "env XDG_RUNTIME_DIR=" + Quote(runtime.path().string()) + " QT_QPA_PLATFORM=offscreen";
  const std::string why = "kestrel-manager: cannot open the window: ";
  // The missing display is reported before a wrong option is, as the second case shows. Only the
  // beginning of the message is compared, so the case with an unreachable display ends at the
  // colon and leaves the toolkit's own words open.
  const struct {
    std::string env, args, line;
  } cases[] = {
      {noDisplay, "", why + "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); kestrel is the command line"},
      {noDisplay, "--bogus", why + "no display (neither DISPLAY nor WAYLAND_DISPLAY is set); kestrel is the command line"},
      // A display that is not there: what the toolkit said of it.
      {"env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=:4711", "", why},
      {offscreen, "--bogus", "kestrel-manager: unknown option '--bogus'; see kestrel-manager --help"},
      {offscreen, "-x", "kestrel-manager: unknown option '-x'; see kestrel-manager --help"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.env + " " + c.args);
    const Outcome run = RunProgram(KESTREL_MANAGER, c.args, c.env);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    // One line break in all means that nothing from the toolkit is printed beside the program's
    // own line.
    ASSERT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.err.substr(0, c.line.size()), c.line);
  }
  // Help and version need no display.
  EXPECT_EQ(RunProgram(KESTREL_MANAGER, "--version", noDisplay).exitCode, 0);
  EXPECT_EQ(RunProgram(KESTREL_MANAGER, "--help", noDisplay).exitCode, 0);
}

}  // namespace
}  // namespace kestrel
