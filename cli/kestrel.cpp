// kestrel: the command-line front end over the same core as the window.
#include <unistd.h>

#include <csignal>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_line.h"
#include "app/discovery.h"
#include "cli/shown_paths.h"
#include "catalogue/catalogue.h"
#include "catalogue/conflicts.h"
#include "catalogue/health.h"
#include "catalogue/library_file.h"
#include "common/installation.h"
#include "common/version.h"
#include "installer/install_compare.h"
#include "installer/install_conflicts.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "maintenance/uninstall.h"
#include "change/file_change.h"
#include "platform/host_files.h"
#include "platform/interrupt.h"
#include "platform/registry.h"
#include "platform/windows_path.h"

namespace {

using namespace kestrel;

constexpr const char* kUsage =
    "Usage: kestrel [--home DIR] [--json] COMMAND\n"
    "\n"
    "Commands:\n"
    "  where                 the compiler folder and the seven folders used below it\n"
    "  list                  installed libraries: name, status, PB version, subsystems\n"
    "  info NAME             what the information view shows for library NAME\n"
    "  conflicts             functions declared by more than one library, each with\n"
    "                        the libraries that declare it; exit 1 when there are any\n"
    "  check                 libraries that use a library which is not installed or\n"
    "                        is disabled; exit 1 when there are any\n"
    "  enable NAME           enable library NAME with its copies and residents\n"
    "  disable NAME          disable library NAME with its copies and residents\n"
    "  uninstall NAME [--yes]  delete library NAME with all its files\n"
    "  plan ARCHIVE          the installation scheme of a ZIP archive or installer:\n"
    "                        one 'file -> folder' line per file to install\n"
    "  install ARCHIVE [--yes]  install the library in ARCHIVE after showing its scheme\n"
    "  recover [put-back|finish] [--yes]\n"
    "                        the change that an earlier run did not end and could not\n"
    "                        settle by itself; put back the files it replaced, or\n"
    "                        finish it\n"
    "  help [COMMAND]        this text, or what COMMAND does (also: COMMAND --help)\n"
    "\n"
    "Options:\n"
    "  --home DIR            use the compiler installed in DIR instead of the one\n"
    "                        the registry names\n"
    "  --json                one JSON document instead of lines (where, list, info,\n"
    "                        conflicts, check, plan)\n"
    "  --yes                 uninstall or install without asking\n"
    "  -h, --help            show this text\n"
    "  --version             show the version\n"
    "\n"
    "Library names compare as Windows compares file names: without regard to case.\n"
    "\n"
    "Exit codes:\n"
    "  0  done\n"
    "  1  nothing done: an unknown library, nothing switched, not confirmed, a file\n"
    "     that could not be deleted or installed, no library in the archive; for\n"
    "     conflicts and check: there is at least one\n"
    "  2  usage error\n";

// What a command does, for its own help.
struct CommandHelp {
  const char* name;
  const char* arguments;  // after the name
  bool json;              // takes --json
  bool yes;               // takes --yes
  const char* text;
  const char* exitCodes;  // 0 and 1; 2 is the same for all
};

constexpr CommandHelp kCommands[] = {
    {"where", "", true, false,
     "The compiler folder, then the seven folders used below it: the main user\n"
     "library folder, the thread-safe, Unicode and thread-safe Unicode subsystem\n"
     "folders, residents, examples and help.\n",
     "  0  done\n"},
    {"list", "", true, false,
     "One line per installed library, in the order of the window's list: name,\n"
     "status, PB version and subsystems, separated by tabs.\n",
     "  0  done\n"},
    {"info", " NAME", true, false,
     "The lines of the window's information view for library NAME: its status,\n"
     "the DLLs and libraries it uses, its help file, PB version and subsystems,\n"
     "then its functions.\n",
     "  0  done\n"
     "  1  no library NAME (\"No library selected\")\n"},
    {"conflicts", "", true, false,
     "One line per function that more than one library declares: the name, a\n"
     "tab, the libraries that declare it with their status. Disabled libraries\n"
     "count: enabling them brings the clash back.\n",
     "  0  no function is declared twice\n"
     "  1  there is at least one\n"},
    {"check", "", true, false,
     "One line per library that uses a library which is not installed or is\n"
     "disabled.\n",
     "  0  no library lacks one\n"
     "  1  there is at least one\n"},
    {"enable", " NAME", false, false,
     "Enables library NAME: its copies in the library folders and its resident\n"
     "files. Warns on standard error of the functions it declares that enabled\n"
     "libraries declare too.\n",
     "  0  switched, or enabled already\n"
     "  1  no library NAME, nothing switched, or a file could not be switched\n"},
    {"disable", " NAME", false, false,
     "Disables library NAME: its copies in the library folders and its resident\n"
     "files. Warns on standard error of the enabled libraries that use it.\n",
     "  0  switched, or disabled already\n"
     "  1  no library NAME, nothing switched, or a file could not be switched\n"},
    {"uninstall", " NAME", false, true,
     "Prints the files of library NAME that an uninstall deletes (its copies,\n"
     "residents, examples and help files) and the question, then deletes them:\n"
     "with --yes, or after asking on a terminal. Warns of the libraries that use\n"
     "it.\n",
     "  0  deleted\n"
     "  1  no library NAME, not confirmed, or a file could not be deleted\n"},
    {"plan", " ARCHIVE", true, false,
     "The installation scheme of a ZIP archive or installer: one \"FILE -> FOLDER\"\n"
     "line per file to install. Before it, on standard error: the installed\n"
     "libraries it replaces and the functions it would declare twice.\n",
     "  0  done\n"
     "  1  no library in the archive\n"},
    {"install", " ARCHIVE", false, true,
     "Prints the scheme as plan does, then installs every file, or none if one\n"
     "fails: with --yes, or after asking on a terminal.\n",
     "  0  installed\n"
     "  1  not installed: no library in the archive, not confirmed, or a file\n"
     "     could not be installed\n"},
    {"recover", " [put-back|finish]", false, true,
     "Every start settles a change that an earlier run did not end, by its\n"
     "journal. One whose journal cannot be read or trusted (a damaged disk, a copy\n"
     "of the installation) is left alone with every file it may stand for; so is\n"
     "one a step of which failed. recover shows it: each file it puts in place\n"
     "(whether its new file still waits and a copy of the file it replaces is\n"
     "kept), deletes or switches. With put-back the kept copies go back in place\n"
     "and the change's own files go; with finish the waiting files go in place\n"
     "and the kept copies go. Either asks first, unless --yes.\n",
     "  0  no change waits, or it was settled\n"
     "  1  a change waits, or it could not be settled wholly\n"},
    {"help", " [COMMAND]", false, false, "The list of commands, or what COMMAND does.\n", "  0  done\n"},
};

const CommandHelp* FindCommand(std::string_view name) {
  for (const CommandHelp& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

std::string CommandUsage(const CommandHelp& command) {
  std::string text = "Usage: kestrel [--home DIR]";
  if (command.json) text += " [--json]";
  text += std::string(" ") + command.name + command.arguments;
  if (command.yes) text += " [--yes]";
  text += "\n\n";
  text += command.text;
  text += "\nOptions:\n";
  text += "  --home DIR   use the compiler installed in DIR instead of the one the\n"
          "               registry names\n";
  if (command.json) text += "  --json       one JSON document instead of lines\n";
  if (command.yes) text += "  --yes        go ahead without asking\n";
  text += "  -h, --help   show this text\n";
  text += "\nExit codes:\n";
  text += command.exitCodes;
  text += "  2  usage error\n";
  return text;
}

// Texts from library files, archives and folders reach the terminal here; a
// control character in them (an escape sequence can retitle the window or
// write the clipboard) is shown as "?", as ls shows it. Line feeds stay
// where a text is made of lines.
std::string Printable(std::string_view text, bool lines = false) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && lines) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // U+0080 to U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A line of text for the terminal, as Printable shows it.
void PrintLine(std::string_view text) {
  const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2;
  });
  if (clean) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    std::cout << Printable(text);
  }
  std::cout.put('\n');
}

// One line for what is wrong, one for where help is; the whole text would
// bury the line that matters.
int UsageError(const std::string& problem, const std::string& command = "") {
  std::cerr << "kestrel: " << Printable(problem) << "\n";
  std::cerr << "Try 'kestrel " << (command.empty() ? "" : command + " ") << "--help' for more information.\n";
  return 2;
}

class ConsoleInteraction : public Interaction {
 public:
  explicit ConsoleInteraction(bool assumeYes) : assumeYes_(assumeYes) {}

  using Interaction::message;
  // The reason, if any, follows on a line of its own.
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override {
    endProgress();
    if (icon == MessageIcon::Information) {
      std::cout << Printable(text, true) << "\n" << std::flush;
      return;
    }
    std::cerr << Printable(title) << ": " << Printable(text, true) << "\n";
    if (!reason.empty()) std::cerr << "  " << Printable(reason) << "\n";
    ++messages;
  }

  bool waitUntil(const std::string& text, const std::function<bool()>& ready) override {
    if (ready()) return true;
    endProgress();
    std::cerr << "kestrel: " << Printable(text) << "\n" << std::flush;
    return Interaction::waitUntil(text, ready);
  }

  void notice(const std::string& text) override {
    endProgress();
    std::cerr << "kestrel: " << Printable(text) << "\n" << std::flush;
  }

  bool askYesNo(const std::string&, const std::string& text, MessageIcon) override {
    std::cout << Printable(text, true) << std::flush;
    if (assumeYes_) return true;
    if (!::isatty(STDIN_FILENO)) {
      std::cerr << "kestrel: not asking without a terminal; pass --yes to go ahead\n";
      return false;
    }
    std::cout << "[y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
  }

  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }

  // One line on a terminal, rewritten at most ten times a second (and once
  // more when all is done); nothing when standard error goes elsewhere.
  void progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) override {
    if (!progressToTerminal_) return;
    const auto now = std::chrono::steady_clock::now();
    const bool newlyDone = doneItems == totalItems && shownItems_ != doneItems;
    if (progressShown_ && now - lastProgress_ < std::chrono::milliseconds(100) && !newlyDone) return;
    lastProgress_ = now;
    progressShown_ = true;
    shownItems_ = doneItems;
    if (totalItems == 0) {
      // Files looked for, not yet known how many.
      std::cerr << "\r" << doneItems << " files found\033[K" << std::flush;
      return;
    }
    // Work without bytes (deleting) counts in files.
    const unsigned percent = totalBytes    ? static_cast<unsigned>(doneBytes * 100 / totalBytes)
                             : totalItems ? static_cast<unsigned>(doneItems * 100 / totalItems)
                                          : 100;
    std::cerr << "\r" << percent << "% (" << doneItems << " of " << totalItems << " files)\033[K" << std::flush;
  }

  void endProgress() {
    if (!progressShown_) return;
    std::cerr << "\r\033[K" << std::flush;
    progressShown_ = false;
  }

  int messages = 0;

 private:
  bool assumeYes_;
  bool progressToTerminal_ = ::isatty(STDERR_FILENO) != 0;
  bool progressShown_ = false;
  size_t shownItems_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
};

// What a change that did not end left, shown; with how, settled as the user
// chose, after asking.
int Recover(FileSystem& files, ConsoleInteraction& console, ShownPaths& shown, const Installation& installation,
            std::optional<Settlement> how) {
  const std::string& home = installation.home();
  const Result<PendingChange> pending = InspectPendingChange(files, home, console);
  if (!pending) {
    console.message("Error", "The installation could not be looked at.", MessageIcon::Error, pending.error().reason);
    return 1;
  }
  if (!pending->found) {
    std::cout << "No unfinished change waits in " << Printable(shown(home)) << "\n";
    return 0;
  }
  const char* kind = pending->kind == ChangeKind::Install     ? "installation"
                     : pending->kind == ChangeKind::Uninstall ? "uninstall"
                                                              : "enable or disable";
  std::string text = "An unfinished " + std::string(kind) + " waits in " + shown(home) + ": " +
                     (pending->state.empty() ? "it cannot be checked, " + pending->why : pending->state) + ".\n";
  for (const PendingChange::Item& item : pending->items) {
    const char* action = item.action == PendingChange::Item::Action::Place    ? "put in place"
                         : item.action == PendingChange::Item::Action::Delete ? "delete"
                                                                               : "switch";
    std::string state;
    if (item.staged) state += "new file waiting";
    if (item.kept) state += std::string(state.empty() ? "" : ", ") + "replaced file kept";
    text += "- " + std::string(action) + " " + shown(home + item.path) + (state.empty() ? "" : " (" + state + ")") + "\n";
  }
  for (const std::string& kept : pending->unaccounted)
    text += "- kept " + shown(kept) + " (its journal does not say where it belongs)\n";
  if (!how) {
    std::cout << Printable(text, true)
              << "To put the replaced files back: kestrel recover put-back\n"
                 "To finish the change:           kestrel recover finish\n";
    return 1;
  }
  text += *how == Settlement::PutBack ? "The files it replaced will be put back and its own files removed.\n"
                                      : "Its waiting files will be put in place and the files it replaced deleted.\n";
  if (!console.askYesNo("Recover", text + "Continue ?\n", MessageIcon::Warning)) return 1;
  const Result<Recovery> settled = SettlePendingChange(files, home, *how, console);
  console.endProgress();
  if (!settled) {
    console.message("Error", "Nothing was settled.", MessageIcon::Error, settled.error().reason);
    return 1;
  }
  for (const std::string& problem : settled->problems) std::cerr << "kestrel: " << Printable(problem) << "\n";
  if (settled->outcome == Recovery::Outcome::Pending) {
    std::cerr << "kestrel: the change could not be settled wholly; what it keeps stays in "
              << Printable(shown(home + kChangeFolder + "\\")) << "\n";
    return 1;
  }
  std::cout << (*how == Settlement::PutBack ? "The files it replaced are back in place.\n"
                                            : "The change is finished.\n");
  return 0;
}

// Functions of the archive's libraries that installed libraries declare
// already, as warnings. The catalogue must be current.
std::vector<InstallConflict> WarnOfInstallConflicts(FileSystem& fs, const Catalogue& catalogue, const InstallPlan& plan,
                                                    const std::string& archive) {
  std::vector<InstallConflict> conflicts = FindInstallConflicts(fs, catalogue, plan, archive);
  for (const InstallConflict& conflict : conflicts)
    std::cerr << "WARNING: " << Printable(InstallConflictText(catalogue, conflict)) << "\n";
  return conflicts;
}

// What the archive's libraries change in the installed ones they replace.
InstallComparison TellInstallChanges(FileSystem& fs, Interaction& ui, const Installation& installation,
                                     const Catalogue& catalogue, const InstallPlan& plan, const std::string& archive) {
  InstallComparison comparison = CompareWithInstalled(fs, ui, installation, catalogue, plan, archive);
  for (const LibraryUpdate& update : comparison.updates) std::cerr << Printable(LibraryUpdateText(update)) << "\n";
  return comparison;
}

// The scheme on the terminal: what it replaces, the clashes it would bring,
// the rows, then the question.
class ConsoleSchemeDialog : public SchemeDialog {
 public:
  ConsoleSchemeDialog(ConsoleInteraction& console, FileSystem& fs, const Installation& installation,
                      const Catalogue& catalogue, const std::string& archive)
      : console_(console), fs_(fs), installation_(installation), catalogue_(catalogue), archive_(archive) {}

  bool run(const InstallPlan& plan, const std::function<void()>& install) override {
    TellInstallChanges(fs_, console_, installation_, catalogue_, plan, archive_);
    WarnOfInstallConflicts(fs_, catalogue_, plan, archive_);
    // Row by row: the rows of a large archive are megabytes that the
    // installation after them has better use for.
    for (const InstallItem& item : plan.items) std::cout << Printable(InstallPlanRow(item) + "\n", true);
    if (console_.askYesNo("Kestrel Manager - Install a library",
                          "The above files will be installed to your purebasic directory ...\n", MessageIcon::None))
      install();
    return true;
  }
  void showInstalling() override { std::cout << "Installing ...\n" << std::flush; }
  void showResult(bool) override { console_.endProgress(); }

 private:
  ConsoleInteraction& console_;
  FileSystem& fs_;
  const Installation& installation_;
  const Catalogue& catalogue_;
  const std::string& archive_;
};

// A host folder gets the separator it is written with.
std::string WithTrailingSeparator(std::string dir) {
  const bool hostStyle = dir.find('/') != std::string::npos && dir.find('\\') == std::string::npos;
  if (hostStyle && !dir.empty() && !IsPathSeparator(dir.back())) return dir + "/";
  return WithSeparator(std::move(dir));
}

using Json = nlohmann::json;

// The document on standard output. JSON escapes the C0 controls already;
// DEL and the C1 controls, which it may leave as they are, are escaped too,
// so that no text reaches a terminal raw. They only occur inside strings.
// Bytes that are no UTF-8 become U+FFFD.
void PrintJson(const Json& object) {
  const std::string document = object.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
  std::string out;
  out.reserve(document.size());
  char escape[8];
  for (size_t i = 0; i < document.size(); ++i) {
    const auto c = static_cast<unsigned char>(document[i]);
    if (c == 0x7F) {
      out += "\\u007f";
    } else if (c == 0xC2 && i + 1 < document.size() && static_cast<unsigned char>(document[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(document[i + 1]) <= 0x9F) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(document[++i]));
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  std::cout << out;
}

Json SubsystemTags(const std::string& subsystems) {
  Json tags = Json::array();
  size_t start = 0;
  while (start < subsystems.size()) {
    size_t end = subsystems.find(' ', start);
    if (end == std::string::npos) end = subsystems.size();
    if (end > start) tags.push_back(subsystems.substr(start, end - start));
    start = end + 1;
  }
  return tags;
}

// A catalogue entry's own facts, as list shows them.
Json LibraryJson(ShownPaths& shown, const LibraryEntry& entry) {
  return {{"name", FileNamePart(entry.path)},
          {"path", shown.listed(entry.path)},
          {"status", entry.status},
          {"pbVersion", entry.pbVersion},
          {"subsystems", SubsystemTags(entry.subsystems)}};
}

Json LibrariesJson(ShownPaths& shown, const Catalogue& catalogue, const std::vector<size_t>& entries) {
  Json libraries = Json::array();
  for (size_t entry : entries) {
    const LibraryEntry& library = catalogue.entries[entry];
    libraries.push_back(
        {{"name", FileNamePart(library.path)}, {"path", shown.listed(library.path)}, {"status", library.status}});
  }
  return libraries;
}

Json WhereJson(ShownPaths& shown, const Installation& installation) {
  Json folders = Json::array();
  for (const LibraryFolder& folder : installation.libraryFolders())
    folders.push_back({{"path", shown(folder.path)}, {"tag", folder.tag}});
  return {{"compilerHome", shown(installation.home())},
          {"libraryFolders", folders},
          {"residentsFolder", shown(installation.residents())},
          {"examplesFolder", shown(installation.examples())},
          {"helpFolder", shown(installation.help())}};
}

Json InfoJson(FileSystem& fs, Interaction& ui, ShownPaths& shown, const Catalogue& catalogue, const std::string& name) {
  Json libraries = Json::array();
  Json functions = Json::array();
  for (const LibraryEntry& entry : catalogue.entries) {
    if (FileNamePart(entry.path) != name) continue;
    Json library = LibraryJson(shown, entry);
    // Each name apart: one may hold a comma.
    const std::optional<UsedNames> used = ReadUsedNames(fs, entry.path);
    library["usedDlls"] = used ? Json(used->dlls) : Json::array();
    library["usedLibs"] = used ? Json(used->libs) : Json::array();
    library["helpFile"] = entry.helpFile;
    libraries.push_back(std::move(library));
    FunctionTable table;
    if (!ReadLibraryFile(fs, ui, entry.path, &table)) continue;
    for (const LibraryFunction& function : table.functions)
      functions.push_back({{"name", table.name(function)},
                           {"parameters", table.parameters(function)},
                           {"description", table.description(function)}});
  }
  return {{"name", name}, {"libraries", libraries}, {"functions", functions}};
}

const char* InstallKindName(int32_t kind) {
  switch (static_cast<InstallKind>(kind)) {
    case InstallKind::Library: return "Library";
    case InstallKind::Resident: return "Resident";
    case InstallKind::Help: return "Help";
    case InstallKind::Example: return "Example";
  }
  return "";
}

Json PlanJson(ShownPaths& shown, const Catalogue& catalogue, const InstallPlan& plan, const std::string& archive,
              const std::vector<InstallConflict>& conflicts, const InstallComparison& comparison) {
  Json items = Json::array();
  for (size_t i = 0; i < plan.items.size(); ++i) {
    const InstallItem& item = plan.items[i];
    items.push_back({{"archiveName", item.ArchiveName},
                     {"fileName", item.FileName},
                     {"kind", InstallKindName(item.Kind)},
                     {"destination", item.Destination},
                     {"action", ItemActionName(comparison.actions[i])}});
  }
  Json updates = Json::array();
  for (const LibraryUpdate& update : comparison.updates)
    updates.push_back({{"name", update.name},
                       {"installedName", update.installedName},
                       {"installedPbVersion", update.installedVersion},
                       {"newPbVersion", update.newVersion},
                       {"added", update.added},
                       {"removed", update.removed}});
  Json clashes = Json::array();
  for (const InstallConflict& conflict : conflicts)
    clashes.push_back({{"function", conflict.function},
                       {"library", conflict.library},
                       {"declaredBy", LibrariesJson(shown, catalogue, conflict.entries)}});
  return {{"archive", shown(archive)}, {"items", items}, {"conflicts", clashes}, {"replaces", updates}};
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing here writes through C's streams; a list of a million lines should
  // not pay for keeping them in step.
  std::ios::sync_with_stdio(false);
  // A file-size limit makes a too-large write fail, and the change roll
  // back, instead of killing the program half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  CLI::App parser("kestrel");
  parser.set_help_flag();  // the usage text is ours
  std::string homeValue;
  bool help = false, version = false, yes = false, json = false;
  std::vector<std::string> positional;
  CLI::Option* homeOption = parser.add_option("--home", homeValue);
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
  // "kestrel COMMAND --help", "kestrel help [COMMAND]".
  const bool helpCommand = !positional.empty() && positional[0] == "help";
  if (help || helpCommand) {
    const size_t asked = helpCommand ? 1 : 0;
    if (positional.size() > asked + 1) return UsageError("help takes at most one command", "help");
    if (positional.size() == asked) {
      std::cout << kUsage;
      return 0;
    }
    const CommandHelp* about = FindCommand(positional[asked]);
    if (!about) return UsageError("unknown command '" + positional[asked] + "'");
    std::cout << CommandUsage(*about);
    return 0;
  }
  if (version) {
    std::cout << "kestrel " << kProgramVersion << "\n";
    return 0;
  }

  if (positional.empty()) return UsageError("no command given");
  const std::string command = positional[0];
  const CommandHelp* known = FindCommand(command);
  if (!known) return UsageError("unknown command '" + command + "'");
  const bool takesArchive = command == "plan" || command == "install";
  const bool takesName = *known->arguments != '\0' && command != "recover";
  if (command == "recover") {
    if (positional.size() > 2 || (positional.size() == 2 && positional[1] != "put-back" && positional[1] != "finish"))
      return UsageError("recover takes put-back, finish or nothing", command);
    if (yes && positional.size() == 1) return UsageError("--yes goes with put-back and finish", command);
  } else if (positional.size() != (takesName ? 2 : 1))
    return UsageError(takesArchive ? command + " takes one archive"
                      : takesName  ? command + " takes one library name"
                                   : command + " takes no arguments",
                      command);
  if (yes && !known->yes) return UsageError("--yes only goes with uninstall and install", command);
  if (json && !known->json)
    return UsageError("--json only goes with where, list, info, conflicts, check and plan", command);
  std::string name = takesName ? positional[1] : std::string();

  HostFileSystem files;
  ConsoleInteraction console(yes);
  std::error_code noWorkingFolder;
  ShownPaths shown(files, std::filesystem::current_path(noWorkingFolder).string());
  Installation installation;
  if (homeOption->count() > 0) {
    std::string home = homeValue;
    // Falling back to another installation would be dangerous for enable,
    // disable and uninstall, so a wrong folder is an error here.
    if (home.empty() || files.kind(home) != PathKind::Folder)
      return UsageError("--home: '" + home + "' is not a folder", command);
    // Every path built from it, messages' too, names the folder wherever
    // it is read.
    if (!IsWindowsPath(home) && home.front() != '/')
      home = std::filesystem::path(shown.workingFolder() + home).lexically_normal().string();
    installation = Installation(WithTrailingSeparator(home));
  } else {
    const Registry registry;
    installation = Installation(DiscoverCompilerHome(registry, files));
  }
  // Without an installation every folder is relative to the working folder:
  // whoever gets an empty list should know why.
  if (installation.empty() && !takesArchive)
    std::cerr << "kestrel: no compiler installation was found (--home DIR names one); reading the working folder "
              << Printable(shown.workingFolder()) << "\n";

  // What a run that did not end left half done is settled before anything
  // reads the installation (recover does so itself).
  if (!installation.empty() && command != "recover") {
    const Recovery recovery = RecoverInstallation(files, installation.home(), [&console](size_t done, size_t total) {
      console.progress(done, total, 0, 0);
    });
    console.endProgress();
    if (!recovery.empty()) console.notice(recovery.summary(installation.home()));
  }

  if (command == "recover") {
    if (installation.empty()) {
      std::cerr << "kestrel: recover needs a compiler installation (--home DIR names one)\n";
      return 1;
    }
    return Recover(files, console, shown, installation,
                   positional.size() == 1                ? std::nullopt
                   : positional[1] == "put-back" ? std::optional(Settlement::PutBack)
                                                 : std::optional(Settlement::Finish));
  }

  if (command == "where") {
    if (json) {
      PrintJson(WhereJson(shown, installation));
      return 0;
    }
    std::cout << Printable(shown(installation.home())) << "\n";
    for (const std::string& folder : installation.folderTable()) std::cout << Printable(shown(folder)) << "\n";
    return 0;
  }

  // What the archive would clash with is judged against the libraries
  // installed; without an installation there are none.
  Catalogue catalogue;
  if ((!takesArchive || !installation.empty()) && command != "conflicts")
    catalogue = ReadCatalogue(files, console, installation);

  if (command == "plan") {
    const Result<InstallPlan> plan = AnalyseArchive(files, name);
    if (!plan) {
      console.message("ERROR", "No purebasic userlibrary found in this file !\n\n" + name, MessageIcon::Error,
                      plan.error().reason);
      return 1;
    }
    const InstallComparison comparison = TellInstallChanges(files, console, installation, catalogue, *plan, name);
    const std::vector<InstallConflict> conflicts = WarnOfInstallConflicts(files, catalogue, *plan, name);
    if (json) {
      PrintJson(PlanJson(shown, catalogue, *plan, name, conflicts, comparison));
      return 0;
    }
    for (const InstallItem& item : plan->items) std::cout << Printable(InstallPlanRow(item)) << "\n";
    return 0;
  }
  if (command == "install") {
    ConsoleSchemeDialog dialog(console, files, installation, catalogue, name);
    const InstallOutcome outcome = InstallLibrary(files, installation, console, name, dialog);
    if (outcome == InstallOutcome::Installed && InterruptAbsorbed())
      console.notice("asked to stop while the files went in place; the installation was completed first");
    return outcome == InstallOutcome::Installed ? 0 : 1;
  }

  if (command == "list") {
    if (json) {
      Json libraries = Json::array();
      for (const LibraryEntry& entry : catalogue.entries) libraries.push_back(LibraryJson(shown, entry));
      PrintJson({{"libraries", libraries}});
      return 0;
    }
    for (const LibraryEntry& entry : catalogue.entries)
      std::cout << Printable(FileNamePart(entry.path)) << '\t' << Printable(entry.status) << '\t'
                << Printable(entry.pbVersion) << '\t' << Printable(entry.subsystems) << "\n";
    return 0;
  }

  if (command == "conflicts") {
    // The rows and the names from one reading of each library file.
    CatalogueConflicts read = ReadCatalogueConflicts(files, console, installation);
    catalogue = std::move(read.catalogue);
    const std::vector<FunctionConflict>& conflicts = read.conflicts;
    if (json) {
      Json list = Json::array();
      for (const FunctionConflict& conflict : conflicts)
        list.push_back({{"function", conflict.name}, {"libraries", LibrariesJson(shown, catalogue, conflict.entries)}});
      PrintJson({{"conflicts", list}});
    } else {
      for (const FunctionConflict& conflict : conflicts)
        std::cout << Printable(conflict.name) << '\t' << Printable(ConflictLibraries(catalogue, conflict.entries))
                  << "\n";
    }
    return conflicts.empty() ? 0 : 1;
  }

  if (command == "check") {
    const std::vector<LibraryProblem> problems = FindLibraryProblems(files, installation, catalogue);
    if (json) {
      Json list = Json::array();
      for (const LibraryProblem& problem : problems) {
        const LibraryEntry& entry = catalogue.entries[problem.entry];
        list.push_back({{"name", FileNamePart(entry.path)},
                        {"path", shown.listed(entry.path)},
                        {"status", entry.status},
                        {"uses", problem.library},
                        {"problem", problem.kind == ProblemKind::Missing ? "missing" : "disabled"}});
      }
      PrintJson({{"problems", list}});
    } else {
      for (const LibraryProblem& problem : problems)
        std::cout << Printable(FileNamePart(catalogue.entries[problem.entry].path)) << '\t'
                  << Printable(LibraryProblemDetail(catalogue, problem)) << "\n";
    }
    return problems.empty() ? 0 : 1;
  }

  // A name is found as Windows finds a file: without regard to case. Two
  // libraries spelt alike but for case (which only a Linux folder can
  // hold) are not guessed between.
  const std::vector<std::string> spellings = catalogue.spellings(name);
  if (spellings.size() > 1) {
    std::string listed;
    for (size_t i = 0; i < spellings.size(); ++i)
      listed += (i == 0 ? "" : i + 1 == spellings.size() ? " or " : ", ") + spellings[i];
    std::cerr << "kestrel: '" << Printable(name) << "' could be " << Printable(listed)
              << "; give the name as it is spelt\n";
    return 1;
  }
  if (!spellings.empty()) name = spellings[0];

  if (!catalogue.find(name)) {
    if (command == "info") {
      if (json) {
        PrintJson(InfoJson(files, console, shown, catalogue, name));
      } else {
        std::cout << "No library selected\n";
      }
    } else {
      std::cerr << "kestrel: no library '" << Printable(name) << "' in " << Printable(shown(installation.userLibraries()))
                << "\n";
    }
    return 1;
  }

  if (command == "info") {
    if (json) {
      PrintJson(InfoJson(files, console, shown, catalogue, name));
    } else {
      ForEachLibraryInfoLine(files, console, catalogue, name, [](std::string_view line, InfoLineKind) { PrintLine(line); });
    }
    return 0;
  }
  // What the change leaves without a library it uses, before it is made.
  std::vector<std::string> harm;
  if (command == "disable" || command == "uninstall")
    harm = HarmWarnings(files, installation, catalogue, name, command == "uninstall");
  // And the clashes an enable brings back.
  if (command == "enable" && !IsEnabled(catalogue.entries[*catalogue.find(name)]))
    harm = EnableConflictWarnings(files, catalogue, name);
  // A question on a terminal lists them itself.
  const bool asking = command == "uninstall" && !yes && ::isatty(STDIN_FILENO);
  if (!asking)
    for (const std::string& warning : harm) std::cerr << "WARNING: " << Printable(warning) << "\n";

  if (command == "enable" || command == "disable") {
    const SwitchOutcome switched = SwitchLibrary(files, installation, console, name, command == "enable" ? 1 : 0, {},
                                                 SubfolderCopies(catalogue, installation, name));
    return switched == SwitchOutcome::Switched || switched == SwitchOutcome::AlreadyInState ? 0 : 1;
  }

  // uninstall
  const UninstallOutcome outcome =
      UninstallLibrary(files, installation, console, name, asking ? harm : std::vector<std::string>(),
                       SubfolderCopies(catalogue, installation, name));
  console.endProgress();
  if (outcome == UninstallOutcome::Deleted && InterruptAbsorbed())
    console.notice("asked to stop while the files were deleted; the uninstall was completed first");
  return outcome == UninstallOutcome::Deleted && console.messages == 0 ? 0 : 1;
}
