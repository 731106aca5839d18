// kestrel: the command-line front end over the same core as the window.
// What each command is and does stands in its row (cli/commands); here the
// command line is read, checked against that row, and the row's command run.
#include <chrono>
#include <csignal>

#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/discovery.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/shown_paths.h"
#include "common/installation.h"
#include "common/installation_lock.h"
#include "common/version.h"
#include "record/recording.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"
#include "platform/files/windows_path.h"

namespace {

using namespace kestrel;

constexpr const char* kUsageHead =
    "Usage: kestrel [--home DIR] [--json] COMMAND\n"
    "\n"
    "Commands:\n";

constexpr const char* kUsageTail =
    "\n"
    "Options:\n"
    "  --home DIR            use the compiler installed in DIR instead of the one\n"
    "                        the registry names\n"
    "  --json                one JSON document instead of lines (where, list, info,\n"
    "                        conflicts, provides, check, plan, files, verify,\n"
    "                        history)\n"
    "  --yes                 uninstall, install, import or undo without asking\n"
    "  --from DIR            import: the folder that holds the archives\n"
    "  --keep-mib N          keep copies of what changes replace or delete within N\n"
    "                        MiB (the newest 10 changes keep theirs whatever they\n"
    "                        cost); kept in the installation's record by the change\n"
    "                        this run makes, for both programs and later runs\n"
    "                        (default 512)\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "Library names compare as Windows compares file names: without regard to case.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  nothing done: an unknown library, nothing switched, not confirmed, a file\n"
    "     that could not be deleted or installed, no library in the archive; for\n"
    "     conflicts and check: there is at least one; for provides: no library\n"
    "     declares the function\n"
    "  2  usage error\n";

std::string Usage() {
  std::string text = kUsageHead;
  for (const Command& command : Commands()) text += command.listed;
  return text + kUsageTail;
}

std::string CommandUsage(const Command& command) {
  const bool yes = command.yes != TakesYes::No;
  std::string text = "Usage: kestrel [--home DIR]";
  if (command.json) text += " [--json]";
  text += std::string(" ") + command.name + command.arguments;
  if (command.operand == Operand::ExportFile) text += " --from DIR";
  if (yes) text += " [--yes]";
  text += "\n\n";
  text += command.text;
  text += "\nOptions:\n";
  text += "  --home DIR   use the compiler installed in DIR instead of the one the\n"
          "               registry names\n";
  if (command.json) text += "  --json       one JSON document instead of lines\n";
  if (command.operand == Operand::ExportFile) text += "  --from DIR   the folder that holds the archives\n";
  if (yes) text += "  --yes        go ahead without asking\n";
  text += "  -h, --help   show this text\n";
  text += "\nExit codes:\n";
  text += command.exitCodes;
  text += "  2  usage error\n";
  return text;
}

// The commands a row's flag picks, as a sentence lists them: "a, b and c".
template <typename Picks>
std::string CommandsThat(Picks picks) {
  std::vector<std::string> names;
  for (const Command& command : Commands())
    if (picks(command)) names.emplace_back(command.name);
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

// One line for what is wrong, one for where help is; the whole text would
// bury the line that matters.
int UsageError(const std::string& problem, const std::string& command = "") {
  std::cerr << "kestrel: " << Printable(problem) << "\n";
  std::cerr << "Try 'kestrel " << (command.empty() ? "" : command + " ") << "--help' for more information.\n";
  return 2;
}

// "kestrel help [COMMAND]", "kestrel COMMAND --help".
int Help(const std::vector<std::string>& positional, bool helpCommand) {
  const size_t asked = helpCommand ? 1 : 0;
  if (positional.size() > asked + 1) return UsageError("help takes at most one command", "help");
  if (positional.size() == asked) {
    std::cout << Usage();
    return 0;
  }
  const Command* about = FindCommand(positional[asked]);
  if (!about) return UsageError("unknown command '" + positional[asked] + "'");
  std::cout << CommandUsage(*about);
  return 0;
}

// Why the words after the command do not fit its row, or nothing.
std::optional<std::string> MisfitOperands(const Command& command, const std::vector<std::string>& positional,
                                          bool yes, bool json, bool from) {
  const std::string name = command.name;
  switch (command.operand) {
    case Operand::Settlement:
      if (positional.size() > 2 || (positional.size() == 2 && positional[1] != "put-back" && positional[1] != "finish"))
        return name + " takes put-back, finish or nothing";
      if (yes && positional.size() == 1) return std::string("--yes goes with put-back and finish");
      break;
    case Operand::None:
      if (positional.size() != 1) return name + " takes no arguments";
      break;
    case Operand::LibraryName:
      if (positional.size() != 2) return name + " takes one library name";
      break;
    case Operand::Archive:
      if (positional.size() != 2) return name + " takes one archive";
      break;
    case Operand::FunctionName:
      if (positional.size() != 2) return name + " takes one function name";
      break;
    case Operand::LibraryNames:
      break;
    case Operand::ExportFile:
      if (positional.size() != 2) return name + " takes one export file";
      if (!from) return name + " needs --from DIR, the folder that holds the archives";
      break;
    case Operand::ChangeNumber:
      if (positional.size() > 2 || (positional.size() == 2 && (positional[1].empty() || positional[1].size() > 18 ||
                                                               positional[1].find_first_not_of("0123456789") !=
                                                                   std::string::npos)))
        return name + " takes a change number or nothing";
      break;
  }
  if (from && command.operand != Operand::ExportFile) return std::string("--from only goes with import");
  if (yes && command.yes == TakesYes::No)
    return "--yes only goes with " + CommandsThat([](const Command& c) { return c.yes == TakesYes::Always; });
  if (json && !command.json) return "--json only goes with " + CommandsThat([](const Command& c) { return c.json; });
  return std::nullopt;
}

// A host folder gets the separator it is written with.
std::string WithTrailingSeparator(std::string dir) {
  const bool hostStyle = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  if (hostStyle && !dir.empty() && !IsPathSeparator(dir.back())) return dir + "/";
  return WithSeparator(std::move(dir));
}

// The installation --home names, or the registry; nothing when --home names
// no folder. Falling back to another installation would be dangerous for
// enable, disable and uninstall, so a wrong folder is an error here.
std::optional<Installation> FindInstallation(FileSystem& files, ShownPaths& shown, const std::optional<std::string>& home) {
  if (!home) {
    const Registry registry;
    return Installation(DiscoverCompilerHome(registry, files));
  }
  if (home->empty() || files.kind(*home) != PathKind::Folder) return std::nullopt;
  // Every path built from it, messages' too, names the folder wherever it is
  // read.
  std::string folder = *home;
  if (!IsWindowsPath(folder) && folder.front() != '/')
    folder = std::filesystem::path(shown.workingFolder() + folder).lexically_normal().string();
  return Installation(WithTrailingSeparator(folder));
}

// Says what the session starts from: the working folder when there is no
// installation, and what was found of a change that an earlier run did not
// end, settled before anything reads the installation.
void Prepare(Session& session, const Command& command) {
  const Installation& installation = session.installation;
  // Without an installation every folder is relative to the working folder:
  // whoever gets an empty list should know why.
  if (installation.empty() && command.operand != Operand::Archive)
    std::cerr << "kestrel: no compiler installation was found (--home DIR names one); reading the working folder "
              << Printable(session.shown.workingFolder()) << "\n";
  if (installation.empty() || !command.settlesFirst) return;
  ConsoleInteraction& console = session.console;
  const Recovery recovery = RecoverInstallation(session.files, installation.home(), [&console](size_t done, size_t total) {
    console.progress(done, total, 0, 0);
  });
  console.endProgress();
  if (!recovery.empty()) console.notice(RecoverySummary(recovery, installation.home()));
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here writes through C's streams; a list of a million lines should
  // not pay for keeping them in step.
  std::ios::sync_with_stdio(false);
  // A file-size limit makes a too-large write fail, and the change roll
  // back, instead of killing the program half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  kestrel::KeepRecords([] { return std::chrono::system_clock::now(); });
  CLI::App parser("kestrel");
  parser.set_help_flag();  // the usage text is ours
  std::string homeValue, fromValue;
  bool help = false, version = false, yes = false, json = false;
  std::vector<std::string> positional;
  int64_t keepMib = 0;
  CLI::Option* homeOption = parser.add_option("--home", homeValue);
  CLI::Option* fromOption = parser.add_option("--from", fromValue);
  CLI::Option* keepOption = parser.add_option("--keep-mib", keepMib)->check(CLI::Range(int64_t{0}, int64_t{1} << 40));
  parser.add_flag("-h,--help", help);
  parser.add_flag("--version", version);
  parser.add_flag("--yes", yes);
  parser.add_flag("--json", json);
  parser.add_option("command", positional);
  try {
    parser.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  const bool helpCommand = !positional.empty() && positional[0] == "help";
  if (help || helpCommand) return Help(positional, helpCommand);
  if (version) {
    std::cout << "kestrel " << kProgramVersion << "\n";
    return 0;
  }

  if (keepOption->count() > 0) kestrel::SetKeepLimit(keepMib);
  if (positional.empty()) return UsageError("no command given");
  const Command* command = FindCommand(positional[0]);
  if (!command) return UsageError("unknown command '" + positional[0] + "'");
  if (const auto misfit = MisfitOperands(*command, positional, yes, json, fromOption->count() > 0))
    return UsageError(*misfit, command->name);

  HostFileSystem files;
  ConsoleInteraction console(yes);
  std::error_code noWorkingFolder;
  ShownPaths shown(files, std::filesystem::current_path(noWorkingFolder).string());
  const std::optional<std::string> home = homeOption->count() > 0 ? std::optional(homeValue) : std::nullopt;
  std::optional<Installation> installation = FindInstallation(files, shown, home);
  if (!installation) return UsageError("--home: '" + homeValue + "' is not a folder", command->name);

  Session session(files, console, shown, std::move(*installation), command->operand == Operand::Archive);
  session.json = json;
  session.yes = yes;
  if (positional.size() > 1) session.operand = positional[1];
  if (fromOption->count() > 0) session.from = WithTrailingSeparator(fromValue);
  session.operands.assign(positional.begin() + 1, positional.end());
  Prepare(session, *command);
  return command->run(session);
}
