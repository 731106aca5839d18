/*
 * Runs the commands of the command line: a handler takes a Session, prints its rows or JSON on
 * standard output and its warnings on standard error, and returns the exit code. The handlers hang
 * in the table kCommands, where FindCommand looks one up by name. They share the session's
 * catalogue, read at first use and then kept, and its console, whose count of messages can turn a
 * finished uninstall or undo into exit 1. Commands that change files tell of harm or clashes
 * first; recover, import and the install dialog put their question here, while uninstall and undo
 * leave it to the functions they call.
 */
#include "cli/commands.h"

#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <set>
#include <iostream>
#include <vector>

#include "catalogue/conflicts.h"
#include "catalogue/health.h"
#include "catalogue/library_file.h"
#include "change/journal.h"
#include "cli/json_output.h"
#include "common/installation_lock.h"
#include "installer/install_compare.h"
#include "installer/install_conflicts.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "installer/import.h"
#include "maintenance/enable.h"
#include "maintenance/undo.h"
#include "maintenance/uninstall.h"
#include "record/record.h"
#include "record/record_reading.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/files/windows_path.h"

namespace kestrel {

// Reads the catalogue at the first call and hands out the same one afterwards, so a command that
// never asks for it does not pay for reading the library files. It is not read again after a
// change: rows fetched later in the same run still show the state before an enable or uninstall.
Catalogue& Session::catalogue() {
  // The condition is both parts together: only with archive_ set and no installation is the
  // catalogue empty without reading. With no installation alone, ReadCatalogue is still called.
  if (!catalogue_) catalogue_ = archive_ && installation.empty() ? Catalogue() : ReadCatalogue(files, console, installation);
  return *catalogue_;
}

// Replaces what catalogue() hands out, so that a command which has read the libraries already
// spares a second reading. Indexes into the former catalogue need not fit the new one.
void Session::setCatalogue(Catalogue catalogue) { catalogue_ = std::move(catalogue); }

namespace {

// Words for how far a change had come, as they end the first line of Recover's text. The switch
// has no default, so a compiler that warns of unhandled enumerators points here when a state is
// added.
const char* StateText(PendingChange::State state) {
  switch (state) {
    case PendingChange::State::Uncommitted: return "not committed";
    case PendingChange::State::Committed: return "committed";
    case PendingChange::State::BeingTakenBack: return "being taken back";
    // Recover writes the reason in pending->why for this state and does not ask for a text, so the
    // empty string below is not shown by it.
    case PendingChange::State::Unchecked: break;
  }
  return "";
}

// What a change that did not end left, shown; with how, settled as the user
// chose, after asking.
int Recover(FileSystem& files, ConsoleInteraction& console, ShownPaths& shown, const Installation& installation,
            std::optional<Settlement> how) {
  // Exit 0 means that nothing waits, or that the change was settled as chosen; a change that is
  // merely shown, declined, failed or only partly settled gives 1, so a script can tell that
  // something still waits.
  const std::string& home = installation.home();
  // This only inspects. The settling further down is given the folder and the choice, not this
  // result, so it finds the change for itself.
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
  // For an installation that stopped before its commit, this reads "An unfinished installation
  // waits in HOME: not committed." When the journal cannot be trusted, the part after the colon
  // becomes "it cannot be checked," and the reason.
  std::string text = "An unfinished " + std::string(kind) + " waits in " + shown(home) + ": " +
                     (pending->state == PendingChange::State::Unchecked ? "it cannot be checked, " + pending->why
                                                                        : StateText(pending->state)) +
                     ".\n";
  for (const PendingChange::Item& item : pending->items) {
    const char* action = item.action == PendingChange::Item::Action::Place    ? "put in place"
                         : item.action == PendingChange::Item::Action::Delete ? "delete"
                                                                               : "switch";
    // Both facts are optional and joined by a comma only when both hold. An item to place that is
    // staged and kept gives "- put in place PATH (new file waiting, replaced file kept)"; with
    // neither, the brackets are left out.
    std::string state;
    if (item.staged) state += "new file waiting";
    if (item.kept) state += std::string(state.empty() ? "" : ", ") + "replaced file kept";
    // Item paths are relative to the installation folder, so home goes in front, and without a
    // separator: home must end in one. The kept copies listed next are paths of another kind and
    // get no home.
    text += "- " + std::string(action) + " " + shown(home + item.path) + (state.empty() ? "" : " (" + state + ")") + "\n";
  }
  for (const std::string& kept : pending->unaccounted)
    text += "- kept " + shown(kept) + " (its journal does not say where it belongs)\n";
  // Without a choice nothing is touched: the text goes to standard output with the two commands
  // that would settle the change. With one, the same text becomes part of the question, so the
  // user sees the files before answering.
  if (!how) {
    std::cout << Printable(text, true)
              << "To put the replaced files back: kestrel recover put-back\n"
                 "To finish the change:           kestrel recover finish\n";
    return 1;
  }
  // The two choices go opposite ways: put-back gives up the change's own files, finish gives up
  // the kept copies. The question therefore has to spell out which files are lost before anything
  // is called.
  text += *how == Settlement::PutBack ? "The files it replaced will be put back and its own files removed.\n"
                                      : "Its waiting files will be put in place and the files it replaced deleted.\n";
  // A refusal counts as exit 1 because the change still waits, exactly as found.
  if (!console.askYesNo("Recover", text + "Continue ?\n", MessageIcon::Warning)) return 1;
  const Result<Recovery> settled = SettlePendingChange(files, home, *how, console);
  // Ends the progress display on success and failure alike, before either is reported.
  console.endProgress();
  if (!settled) {
    console.message("Error", "Nothing was settled.", MessageIcon::Error, settled.error().reason);
    return 1;
  }
  // Problems are printed whatever the outcome, so that a step which failed is named even where the
  // change as a whole came to an end.
  for (const std::string& problem : settled->problems) std::cerr << "kestrel: " << Printable(problem) << "\n";
  // Pending means that the staging folder still holds files, perhaps the only copies of replaced
  // ones. The user is told where they are, and the success text below must not be reached.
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
  // Prints each clash as a warning and also returns the list, which RunPlan needs for its JSON.
  // Standard error keeps the warnings out of the rows or the document on standard output.
  std::vector<InstallConflict> conflicts = FindInstallConflicts(fs, catalogue, plan, archive);
  for (const InstallConflict& conflict : conflicts)
    std::cerr << "WARNING: " << Printable(InstallConflictText(catalogue, conflict)) << "\n";
  return conflicts;
}

// What the archive's libraries change in the installed ones they replace.
InstallComparison TellInstallChanges(FileSystem& fs, Interaction& ui, const Installation& installation,
                                     const Catalogue& catalogue, const InstallPlan& plan, const std::string& archive) {
  // Works as the clash warnings above do: told on standard error, returned for the JSON of plan.
  // The install dialog ignores both returned values.
  InstallComparison comparison = CompareWithInstalled(fs, ui, installation, catalogue, plan, archive);
  for (const LibraryUpdate& update : comparison.updates) std::cerr << Printable(LibraryUpdateText(update)) << "\n";
  return comparison;
}

// The scheme on the terminal: what it replaces, the clashes it would bring,
// the rows, then the question.
class ConsoleSchemeDialog : public SchemeDialog {
 public:
  // The dialog keeps references, not copies. RunInstall makes it on its stack after fetching the
  // catalogue from the session, so all of them outlive it; the catalogue must not be replaced
  // while the dialog is in use.
  ConsoleSchemeDialog(ConsoleInteraction& console, FileSystem& fs, const Installation& installation,
                      const Catalogue& catalogue, const std::string& archive)
      : console_(console), fs_(fs), installation_(installation), catalogue_(catalogue), archive_(archive) {}

  // InstallLibrary calls this with the scheme it worked out and a function that does the
  // installing. That function is called only after a yes, once the updates, clashes and rows have
  // been printed, so a no leaves the files alone.
  bool run(const InstallPlan& plan, const std::function<void()>& install) override {
    TellInstallChanges(fs_, console_, installation_, catalogue_, plan, archive_);
    WarnOfInstallConflicts(fs_, catalogue_, plan, archive_);
    // Row by row: the rows of a large archive are megabytes that the
    // installation after them has better use for.
    for (const InstallItem& item : plan.items) std::cout << Printable(InstallPlanRow(item) + "\n", true);
    if (console_.askYesNo("Kestrel Manager - Install a library",
                          "The above files will be installed to your purebasic directory ...\n", MessageIcon::None))
      install();
    // True is returned after a no as well; whether anything was installed is told by the outcome
    // of InstallLibrary, not by this value.
    return true;
  }
  // The flush brings the text out before the long work starts; otherwise it could sit in the
  // buffer until the files are in place.
  void showInstalling() override { std::cout << "Installing ...\n" << std::flush; }
  void showResult(bool) override { console_.endProgress(); }

 private:
  ConsoleInteraction& console_;
  FileSystem& fs_;
  const Installation& installation_;
  const Catalogue& catalogue_;
  const std::string& archive_;
};

// Turns the operand into a choice and leaves the rest to Recover. An empty installation is refused
// first, because Recover builds all its paths from the home folder.
int RunRecover(Session& s) {
  if (s.installation.empty()) {
    std::cerr << "kestrel: recover needs a compiler installation (--home DIR names one)\n";
    return 1;
  }
  std::optional<Settlement> how;
  // Any word but put-back means finish here, so the words allowed must have been checked before.
  // No operand leaves how empty, which only shows the change.
  if (s.operand) how = *s.operand == "put-back" ? Settlement::PutBack : Settlement::Finish;
  return Recover(s.files, s.console, s.shown, s.installation, how);
}

// The text form gives bare paths, one a line: the compiler folder first, then folderTable() in its
// own order. Position alone tells a reader which folder is which, so that order is part of the
// output.
int RunWhere(Session& s) {
  if (s.json) {
    PrintJson(WhereJson(s.shown, s.installation));
    return 0;
  }
  std::cout << Printable(s.shown(s.installation.home())) << "\n";
  for (const std::string& folder : s.installation.folderTable()) std::cout << Printable(s.shown(folder)) << "\n";
  return 0;
}

// Columns are separated by tabs and only the file name of an entry's path is shown. An empty
// catalogue prints nothing and is still exit 0.
int RunList(Session& s) {
  const Catalogue& catalogue = s.catalogue();
  if (s.json) {
    PrintJson(ListJson(s.shown, catalogue));
    return 0;
  }
  for (const LibraryEntry& entry : catalogue.entries)
    std::cout << Printable(FileNamePart(entry.path)) << '\t' << StatusText(entry.status) << '\t'
              << Printable(entry.pbVersion) << '\t' << SubsystemTags(entry.subsystems) << "\n";
  return 0;
}

// Rows and JSON name libraries through indexes into the catalogue, so the conflicts and the
// catalogue must come from the same reading.
int RunConflicts(Session& s) {
  // The rows and the names from one reading of each library file.
  CatalogueConflicts read = ReadCatalogueConflicts(s.files, s.console, s.installation);
  // Only the catalogue is moved out of read; read.conflicts stays usable and is referred to just
  // below. Had s.catalogue() been called first, the libraries would have been read twice.
  s.setCatalogue(std::move(read.catalogue));
  const Catalogue& catalogue = s.catalogue();
  const std::vector<FunctionConflict>& conflicts = read.conflicts;
  if (s.json) {
    PrintJson(ConflictsJson(s.shown, catalogue, conflicts));
  } else {
    for (const FunctionConflict& conflict : conflicts)
      std::cout << Printable(conflict.name) << '\t' << Printable(ConflictLibraries(catalogue, conflict.entries))
                << "\n";
  }
  // Exit 1 tells a script that there are clashes; it does not mean that the command failed. The
  // same holds for check and verify, while provides turns it round and gives 1 when nothing is
  // found.
  return conflicts.empty() ? 0 : 1;
}

// Looks through the function names of every catalogue entry and remembers the positions of those
// that declare the one asked for, so both outputs follow the catalogue's order.
int RunProvides(Session& s) {
  const std::string& function = *s.operand;
  const Catalogue& catalogue = s.catalogue();
  // Hidden functions count: the compiler sees them, and they clash as any other.
  std::vector<size_t> declaring;
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    bool declares = false;
    // The callback returns nothing and so cannot end the walk early; after a match the || only
    // spares further comparisons. Its second argument goes unnamed and unused, which is how hidden
    // functions come to count.
    ForEachFunctionName(s.files, catalogue.entries[i].path, [&](std::string_view name, bool) {
      declares = declares || FunctionNamesEqual(name, function);
    });
    if (declares) declaring.push_back(i);
  }
  if (s.json) {
    PrintJson(ProvidesJson(s.shown, catalogue, declaring));
  } else {
    for (size_t i : declaring)
      std::cout << Printable(FileNamePart(catalogue.entries[i].path)) << '\t' << StatusText(catalogue.entries[i].status)
                << "\n";
  }
  // One library is enough for exit 0, even if it is disabled.
  return declaring.empty() ? 1 : 0;
}

// Lists libraries that lack another one they use. A problem holds the position of its library in
// the catalogue, so the rows must be printed from the very catalogue that was searched.
int RunCheck(Session& s) {
  const Catalogue& catalogue = s.catalogue();
  const std::vector<LibraryProblem> problems = FindLibraryProblems(s.files, s.installation, catalogue);
  if (s.json) {
    PrintJson(ProblemsJson(s.shown, catalogue, problems));
  } else {
    for (const LibraryProblem& problem : problems)
      std::cout << Printable(FileNamePart(catalogue.entries[problem.entry].path)) << '\t'
                << Printable(LibraryProblemDetail(catalogue, problem)) << "\n";
  }
  // As with conflicts, 1 stands for a finding, and the rows or the JSON have been printed in full
  // by then.
  return problems.empty() ? 0 : 1;
}

// Shows what install would do without doing it. Clashes and replaced libraries do not alter the
// exit code: a scheme that was found gives 0, however many warnings came with it.
int RunPlan(Session& s) {
  const Catalogue& catalogue = s.catalogue();
  const std::string& archive = *s.operand;
  // The plan may be used only past the test below; an archive without a library ends here, before
  // anything is compared.
  const Result<InstallPlan> plan = AnalyseArchive(s.files, archive);
  if (!plan) {
    s.console.message("ERROR", "No purebasic userlibrary found in this file !\n\n" + archive, MessageIcon::Error,
                      plan.error().reason);
    return 1;
  }
  // Updates are told before clashes, the order in which the install dialog tells them too, so the
  // two commands read alike.
  const InstallComparison comparison = TellInstallChanges(s.files, s.console, s.installation, catalogue, *plan, archive);
  const std::vector<InstallConflict> conflicts = WarnOfInstallConflicts(s.files, catalogue, *plan, archive);
  // Even with JSON the warnings have gone to standard error by now. The document carries them a
  // second time, as data.
  if (s.json) {
    PrintJson(PlanJson(s.shown, catalogue, *plan, archive, conflicts, comparison));
    return 0;
  }
  for (const InstallItem& item : plan->items) std::cout << Printable(InstallPlanRow(item)) << "\n";
  return 0;
}

// Installs through ConsoleSchemeDialog: InstallLibrary analyses the archive and calls the dialog
// back to show the scheme and ask. A refusal, a failure and an archive without a library all end
// as exit 1.
int RunInstall(Session& s) {
  const Catalogue& catalogue = s.catalogue();
  // The reference to the catalogue and the operand string must last until InstallLibrary returns,
  // since the dialog reads them from within it.
  ConsoleSchemeDialog dialog(s.console, s.files, s.installation, catalogue, *s.operand);
  const InstallOutcome outcome = InstallLibrary(s.files, s.installation, s.console, *s.operand, dialog);
  // An interrupt during the last stage is held back rather than obeyed, since stopping there would
  // leave the change half made. The user is told why the program went on; the exit code stays 0
  // because the installation is complete.
  if (outcome == InstallOutcome::Installed && InterruptAbsorbed())
    s.console.notice("asked to stop while the files went in place; the installation was completed first");
  return outcome == InstallOutcome::Installed ? 0 : 1;
}

// The library the operand names, spelt as the catalogue spells it: found as
// Windows finds a file, without regard to case. Two libraries spelt alike
// but for case (which only a Linux folder can hold) are not guessed
// between: nothing then, having said so.
std::optional<std::string> LibraryNamed(Session& s) {
  const std::string& name = *s.operand;
  // The result is either one spelling to go on with or nothing, and in the second case the user
  // has been told already. Callers therefore return 1 without a further message.
  const std::vector<std::string> spellings = s.catalogue().spellings(name);
  if (spellings.size() > 1) {
    // Joins the spellings as a sentence would: commas between them and "or" before the last. Three
    // of them give "Foo, foo or FOO", two give "Foo or foo".
    std::string listed;
    for (size_t i = 0; i < spellings.size(); ++i)
      listed += (i == 0 ? "" : i + 1 == spellings.size() ? " or " : ", ") + spellings[i];
    std::cerr << "kestrel: '" << Printable(name) << "' could be " << Printable(listed)
              << "; give the name as it is spelt\n";
    return std::nullopt;
  }
  // A name that was not found comes back as typed, not as nothing. The caller's own check then
  // reports it missing in the spelling the user gave.
  return spellings.empty() ? name : spellings[0];
}

// Whether the catalogue has the library; says so when not.
bool Installed(Session& s, const std::string& name) {
  // Must be given the spelling that LibraryNamed returned. Once this is true, find() on the same
  // catalogue may be dereferenced, as RunSwitch does.
  if (s.catalogue().find(name)) return true;
  std::cerr << "kestrel: no library '" << Printable(name) << "' in " << Printable(s.shown(s.installation.userLibraries()))
            << "\n";
  return false;
}

// Prints the information view of one library. Instead of calling Installed it looks the name up
// itself, because a missing library has its own answer here, on standard output.
int RunInfo(Session& s) {
  const std::optional<std::string> name = LibraryNamed(s);
  if (!name) return 1;
  const Catalogue& catalogue = s.catalogue();
  // Worked out before the output branches, since the JSON is printed for a missing library too and
  // the exit code must still say 1.
  const bool found = catalogue.find(*name).has_value();
  if (s.json)
    PrintJson(InfoJson(s.files, s.console, s.shown, catalogue, *name));
  else if (!found)
    std::cout << "No library selected\n";
  else
    ForEachLibraryInfoLine(s.files, s.console, catalogue, *name, [](std::string_view line, InfoLineKind) { PrintLine(line); });
  return found ? 0 : 1;
}

// What a disable or uninstall leaves without a library it uses, before it
// is made; told on standard error unless a question on a terminal lists it.
std::vector<std::string> TellHarm(Session& s, const std::string& name, bool uninstall, bool asking) {
  // The list is returned whether or not it was printed, so that a caller that will ask can put it
  // into its question. With asking set nothing is printed here, and the harm is not told twice.
  std::vector<std::string> harm = HarmWarnings(s.files, s.installation, s.catalogue(), name, uninstall);
  if (!asking)
    for (const std::string& warning : harm) std::cerr << "WARNING: " << Printable(warning) << "\n";
  return harm;
}

// Does enable and disable alike; wanted decides both the direction and the warnings. Nothing is
// asked: the warnings come first, and the switch follows at once.
int RunSwitch(Session& s, LibraryStatus wanted) {
  const std::optional<std::string> name = LibraryNamed(s);
  if (!name) return 1;
  if (!Installed(s, *name)) return 1;
  // A disable can leave others without this library, so the harm is told. An enable can bring
  // double functions back, and that is looked for only when the library is not enabled yet; one
  // already enabled changes nothing.
  if (wanted == LibraryStatus::Disabled) {
    TellHarm(s, *name, false, false);
  } else if (const Catalogue& catalogue = s.catalogue(); !IsEnabled(catalogue.entries[*catalogue.find(*name)])) {
    // And the clashes an enable brings back.
    for (const std::string& warning : EnableConflictWarnings(s.files, catalogue, *name))
      std::cerr << "WARNING: " << Printable(warning) << "\n";
  }
  // The copies in sub-folders are worked out from the catalogue as an argument, so before any file
  // is switched and while the catalogue still matches the disk.
  const SwitchOutcome switched = SwitchLibrary(s.files, s.installation, s.console, *name, wanted, {},
                                               SubfolderCopies(s.catalogue(), s.installation, *name));
  // A library already in the wanted state is a success, so repeating the command gives 0 again.
  // Every other outcome gives 1.
  return switched == SwitchOutcome::Switched || switched == SwitchOutcome::AlreadyInState ? 0 : 1;
}

// The table holds plain functions that take only a Session, so each direction needs one of its
// own.
int RunEnable(Session& s) { return RunSwitch(s, LibraryStatus::Enabled); }
int RunDisable(Session& s) { return RunSwitch(s, LibraryStatus::Disabled); }

// Settles the spelling, makes sure that the library is there, tells the harm and lets
// UninstallLibrary list the files, ask and delete. The harm is worked out first, while the library
// still stands.
int RunUninstall(Session& s) {
  const std::optional<std::string> name = LibraryNamed(s);
  if (!name) return 1;
  if (!Installed(s, *name)) return 1;
  // A question on a terminal lists the harm itself.
  const bool asking = !s.yes && ::isatty(STDIN_FILENO);
  // With --yes, or with input from a pipe or file, no terminal question will show the harm, so it
  // goes to standard error at once. Otherwise it is handed to UninstallLibrary for the question,
  // which gets an empty list in the first case.
  const std::vector<std::string> harm = TellHarm(s, *name, true, asking);
  const UninstallOutcome outcome =
      UninstallLibrary(s.files, s.installation, s.console, *name, asking ? harm : std::vector<std::string>(),
                       SubfolderCopies(s.catalogue(), s.installation, *name));
  s.console.endProgress();
  // The notice belongs to a finished uninstall only; after any other outcome, saying that it was
  // completed would be untrue.
  if (outcome == UninstallOutcome::Deleted && InterruptAbsorbed())
    s.console.notice("asked to stop while the files were deleted; the uninstall was completed first");
  // Deleted alone is not enough: a message shown on the console on the way, such as for a file
  // that could not go, also makes the exit code 1.
  return outcome == UninstallOutcome::Deleted && s.console.messages == 0 ? 0 : 1;
}

// The installation's record for a reading command: opened read-only, nothing
// when there is none (or no installation). One that cannot be trusted is
// said, and the command ends.
std::optional<std::vector<RecordedChange>> ReadRecord(Session& s, bool& failed) {
  // Nothing returned can mean two things: no record, with failed false, or a record that could not
  // be read, with failed true. Callers must test failed first, or they would take a broken record
  // for a missing one.
  failed = false;
  if (s.installation.empty()) return std::nullopt;
  auto record = Record::OpenForReading(s.files, s.installation.home());
  // Folds three cases into one result so that a single test reports both errors: opening failed,
  // no record exists (an empty list for now), or the changes are read from an open one.
  Result<std::vector<RecordedChange>> changes =
      !record ? Result<std::vector<RecordedChange>>(record.error())
      : !*record ? Result<std::vector<RecordedChange>>(std::vector<RecordedChange>())
                 : (*record)->changes(true);
  if (!changes) {
    s.console.message("Error", "The installation's record could not be read.", MessageIcon::Error,
                      changes.error().reason);
    failed = true;
    return std::nullopt;
  }
  // The empty list put in for a missing record is dropped again here. A caller thus gets nothing
  // for no record, and a list, perhaps an empty one, for a record that is there.
  if (!record || !*record) return std::nullopt;
  return std::move(*changes);
}

// Answers from the record if it can, and otherwise from what an uninstall would collect. recorded
// remembers which, because the two kinds of path and the wording differ.
int RunFiles(Session& s) {
  const std::string& name = *s.operand;
  bool failed = false;
  const auto changes = ReadRecord(s, failed);
  if (failed) return 1;
  std::vector<std::string> paths;
  bool recorded = false;
  // Starts as typed and takes the proper spelling from whichever source knows the library, so that
  // the output does not echo the user's own use of capitals.
  std::string spelt = name;
  if (changes) {
    const auto libraries = RecordedLibraries(*changes);
    // The map is keyed by case-folded names, so the operand is folded as well. A library that is
    // known but owns no files any more is treated as not recorded and goes on to the search in the
    // folders.
    if (const auto at = libraries.find(FoldCase(name)); at != libraries.end() && !at->second.files.empty()) {
      recorded = true;
      spelt = at->second.name;
      for (const OwnedFile& file : at->second.files) paths.push_back(file.path);
    }
  }
  if (!recorded) {
    // Only this branch needs the library to be in the catalogue; a recorded one has been answered
    // without looking there.
    const std::optional<std::string> installed = LibraryNamed(s);
    if (!installed || !Installed(s, *installed)) return 1;
    spelt = *installed;
    auto collected = CollectLibraryFiles(s.files, s.installation, spelt,
                                         SubfolderCopies(s.catalogue(), s.installation, spelt));
    if (!collected) {
      s.console.message("Error", "The files of " + spelt + " could not be looked for.", MessageIcon::Error,
                        collected.error().reason);
      return 1;
    }
    paths = std::move(*collected);
  }
  const std::string& home = s.installation.home();
  if (s.json) {
    PrintJson(FilesJson(s.shown, home, spelt, recorded, paths));
    return 0;
  }
  // This line stands on standard output, ahead of the paths, so a script that reads text has to
  // expect it; with JSON, the flag recorded says the same.
  if (!recorded) std::cout << Printable(spelt) << " is not recorded; these are the files an uninstall collects:\n";
  // Recorded paths are relative to the installation folder and need home in front. Those that
  // CollectLibraryFiles returned are shown as they are, since home before them would be put there
  // twice.
  for (const std::string& path : paths) std::cout << Printable(s.shown(recorded ? home + path : path)) << "\n";
  return 0;
}

// Gathers the recorded files to check, from the libraries named or from all, then compares them in
// one pass over the installation folder. A library without a record is named on standard error but
// does not raise the exit code.
int RunVerify(Session& s) {
  bool failed = false;
  const auto changes = ReadRecord(s, failed);
  if (failed) return 1;
  // With no record the map is empty: every library then counts as not recorded, no file is
  // checked, and the command ends with 0.
  const auto libraries = changes ? RecordedLibraries(*changes) : std::map<std::string, RecordedLibrary>();
  // Gives a pointer into libraries, or null for a name that is unknown or owns no files. The map
  // must stay unchanged while such pointers are in use.
  const auto recorded = [&libraries](const std::string& name) {
    const auto at = libraries.find(FoldCase(name));
    return at != libraries.end() && !at->second.files.empty() ? &at->second : nullptr;
  };
  std::vector<std::string> notRecorded;
  std::vector<OwnedFile> files;
  std::set<std::string> taken;  // a file of several libraries is checked once
  // insert() reports whether the folded path was new, and only then is the file added. If two
  // libraries list "Help\a.txt" and "help\A.txt", the first is checked and the second passed over.
  const auto take = [&](const RecordedLibrary& library) {
    for (const OwnedFile& file : library.files)
      if (taken.insert(FoldCase(file.path)).second) files.push_back(file);
  };
  // Without names, the libraries come from the record, which may hold some that the catalogue
  // lacks. The catalogue is then walked only to find those without a record.
  if (s.operands.empty()) {
    for (const auto& [key, library] : libraries) take(library);
    for (const LibraryEntry& entry : s.catalogue().entries) {
      const std::string name = FileNamePart(entry.path);
      // The search keeps a name from being told twice should several entries share it. Names given
      // as operands, in the branch below, are not sifted like this.
      if (!recorded(name) && std::find(notRecorded.begin(), notRecorded.end(), name) == notRecorded.end())
        notRecorded.push_back(name);
    }
  } else {
    for (const std::string& name : s.operands) {
      if (const RecordedLibrary* library = recorded(name))
        take(*library);
      else
        notRecorded.push_back(name);
    }
  }
  // Told before the checking starts, so these names appear even when the check itself then fails.
  for (const std::string& name : notRecorded) std::cerr << "kestrel: " << Printable(name) << " is not recorded\n";
  std::vector<std::pair<std::string, std::string>> found;
  // With nothing to check, the folder is not opened at all, and so cannot cause an error.
  if (!files.empty()) {
    auto home = s.files.openFolder(s.installation.home());
    // A folder that cannot be opened and a check that breaks off end in the same Status and the
    // same message. The differences found until then are dropped, since a partial list could pass
    // for a full one.
    const Status checked = !home ? Status(home.error())
                                 : CheckOwnedFiles(**home, files, [&found](const OwnedFile& file, FileCheck check) {
                                     // The callback collects instead of printing, so that nothing
                                     // reaches standard output unless the whole check ran through.
                                     found.emplace_back(file.path, check == FileCheck::Missing ? "missing" : "changed");
                                   });
    if (!checked) {
      s.console.message("Error", "The recorded files could not be checked.", MessageIcon::Error,
                        checked.error().reason);
      return 1;
    }
  }
  const std::string& home = s.installation.home();
  if (s.json)
    PrintJson(VerifyJson(s.shown, home, found, notRecorded));
  else
    for (const auto& [path, state] : found) std::cout << Printable(s.shown(home + path)) << '\t' << state << "\n";
  // Only a missing or changed file gives 1 here; libraries without a record are left to the
  // message above.
  return found.empty() ? 0 : 1;
}

// Prints the recorded changes in the order the record gives them. No record is no error: the
// output is then empty, or a JSON document without changes, and the exit code is 0.
int RunHistory(Session& s) {
  bool failed = false;
  const auto changes = ReadRecord(s, failed);
  if (failed) return 1;
  // An empty list for the reference to stand on when there is no record. It must live as long as
  // list, which is why it is a variable of its own and not a temporary.
  const std::vector<RecordedChange> none;
  const std::vector<RecordedChange>& list = changes ? *changes : none;
  if (s.json) {
    PrintJson(HistoryJson(list));
    return 0;
  }
  for (const RecordedChange& change : list) {
    // The format below fills 16 characters for a year of four digits, well within 32. Should the
    // time not convert, the text stays empty but its tab is still printed, so the later columns
    // keep their places.
    char when[32] = "";
    const time_t seconds = static_cast<time_t>(change.time);
    struct tm local {};
    if (localtime_r(&seconds, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    std::string names;
    // The separator goes before every name but the first: A and B become "A, B". They share one
    // column, so the tabs still count right.
    for (const std::string& name : change.names) names += (names.empty() ? "" : ", ") + name;
    std::cout << change.number << '\t' << when << '\t' << ActionText(change.action) << '\t' << Printable(names);
    // Marks, after the names: what it undoes, what undid it.
    if (change.undoes) std::cout << '\t' << "undoes " << *change.undoes;
    // Either mark can stand without the other, so the fifth column may hold this one or the one
    // before it. A reader has to go by the words, not by the position.
    if (change.undoneBy) std::cout << '\t' << "undone by " << *change.undoneBy;
    std::cout << "\n";
  }
  return 0;
}

// Passes the number on, or none, and leaves the choice of change, the listing and the question to
// UndoChange. What follows only turns the outcome into messages and an exit code.
int RunUndo(Session& s) {
  if (s.installation.empty()) return 1;
  std::optional<int64_t> number;
  // std::stoll throws for text that does not start with a number or is too large for 64 bits, so
  // the operand must have been checked before it gets here.
  if (s.operand) number = std::stoll(*s.operand);
  const UndoOutcome outcome = UndoChange(s.files, s.installation, s.console, number);
  s.console.endProgress();
  // This outcome gets its text here, on standard error and not as a console message, and ends as
  // exit 1 with the rest.
  if (outcome == UndoOutcome::NothingToUndo) std::cerr << "kestrel: nothing to undo\n";
  if (outcome == UndoOutcome::Undone && InterruptAbsorbed())
    s.console.notice("asked to stop while the files were changed; the undo was completed first");
  // As for uninstall, the undo must be done and the console must have shown no message on the way.
  return outcome == UndoOutcome::Undone && s.console.messages == 0 ? 0 : 1;
}

// Always prints JSON, whatever s.json says. A missing record still gives a document made from the
// catalogue and an empty list of changes; an unreadable one ends the command, so that an export
// does not pass as complete without its history.
int RunExport(Session& s) {
  bool failed = false;
  const auto changes = ReadRecord(s, failed);
  if (failed) return 1;
  PrintJson(ExportJson(s.catalogue(), changes ? *changes : std::vector<RecordedChange>()));
  return 0;
}

// Goes from reading the export to planning, showing the plan and asking, and only then changes
// files. Every return before ImportArchives leaves the installation as it was. The --from folder
// is dereferenced untested, so it must be set for this command.
int RunImport(Session& s) {
  const std::string& file = *s.operand;
  const std::string& from = *s.from;
  if (s.installation.empty()) {
    std::cerr << "kestrel: import needs a compiler installation (--home DIR names one)\n";
    return 1;
  }
  // Reading and planning fail with the same headline, "Nothing was imported.", which holds at
  // either point; the reason tells them apart.
  const auto libraries = ReadExportFile(s.files, file);
  if (!libraries) {
    s.console.message("ERROR", "Nothing was imported.", MessageIcon::Error, libraries.error().reason);
    return 1;
  }
  const auto plan = PlanImport(s.files, s.installation, s.catalogue(), *libraries, from);
  if (!plan) {
    s.console.message("ERROR", "Nothing was imported.", MessageIcon::Error, plan.error().reason);
    return 1;
  }
  // All lines are printed before any verdict, so the user sees everything that is missing at once
  // and not only the first library.
  for (const ImportLine& line : plan->lines) {
    std::string where;
    switch (line.state) {
      // line.archive is used as an index only in this state. The other states have no archive to
      // point to and get a text instead.
      case ImportLine::State::Install: where = plan->archives[line.archive].fileName; break;
      case ImportLine::State::Here: where = "installed already"; break;
      case ImportLine::State::NotRecorded: where = "missing: not recorded, so its archive is not known"; break;
      case ImportLine::State::Missing:
        where = "missing: no archive with SHA-256 " + line.library.sha256 + " in " + s.shown(from);
        break;
    }
    std::cout << Printable(line.library.name) << '\t' << StatusText(line.library.status) << '\t' << Printable(where)
              << "\n";
  }
  // Clashes stop the import even when every archive was found, because two archives would write
  // different contents to one path and the result would hang on their order. Both are named, with
  // the path they dispute.
  for (const ImportClash& clash : plan->clashes)
    std::cerr << "kestrel: " << Printable(clash.first) << " and " << Printable(clash.second) << " put different files at "
              << Printable(s.shown(s.installation.home() + clash.path)) << "\n";
  // Comes before the test for nothing to do and before the question: an incomplete plan is refused
  // outright, not offered in part. If archives clash and libraries are missing too, the closing
  // words speak of the clash.
  if (!plan->complete()) {
    std::cerr << "kestrel: nothing was imported: "
              << (plan->clashes.empty() ? "libraries are missing" : "archives clash") << "\n";
    return 1;
  }
  // Exit 0 without a question, so importing the same file a second time does no harm and changes
  // nothing.
  if (plan->needsNothing()) {
    std::cout << "Nothing to import: every library is installed already.\n";
    return 0;
  }
  if (!s.console.askYesNo("Kestrel Manager - Import libraries",
                          "The above libraries will be installed to your purebasic directory ...\n", MessageIcon::None))
    return 1;
  std::cout << "Importing ...\n" << std::flush;
  // All the archives go in through this one call. The outcome is kept until the progress display
  // has ended and is told after that.
  const Extraction extraction = ImportArchives(s.files, s.installation, s.console, *plan);
  s.console.endProgress();
  switch (extraction.outcome) {
    case Extraction::Outcome::Installed:
      // As with install, a request to stop was put off until the files were in place, so the
      // import counts as done.
      if (InterruptAbsorbed())
        s.console.notice("asked to stop while the files went in place; the import was completed first");
      std::cout << "Import completed\n";
      return 0;
    case Extraction::Outcome::Pending:
      // Neither done nor failed: the files stay as they are until the next start settles them. The
      // message says so, because a user who took it for a plain failure might clear up by hand and
      // lose kept copies.
      s.console.message("ERROR", "Libraries not properly imported !\n\n" + file, MessageIcon::Error,
                        "The import could not be settled now; nothing of yours was deleted, and the next start "
                        "completes or undoes it. " + extraction.reason.reason);
      return 1;
    // The user stopped or refused, and so needs no error message; only the exit code tells that
    // nothing was imported.
    case Extraction::Outcome::Interrupted:
    case Extraction::Outcome::Declined:
      return 1;
    case Extraction::Outcome::Failed:
      // Leaves the switch for the error message below, which no other outcome reaches.
      break;
  }
  s.console.message("ERROR", "Libraries not properly imported !\n\n" + file, MessageIcon::Error,
                    extraction.reason.reason);
  return 1;
}

// The first flag of a row is true for just those commands whose handler looks at s.json; export
// has it false because it prints nothing but JSON. The operand kind matters to the handlers: undo
// and recover test s.operand, verify reads s.operands, and the others that take one dereference
// it, so it must be there before they run. TakesYes::WithOperand fits recover, which asks only
// once a choice is given. The row for help has no function, so a caller must deal with it before
// calling through the pointer.
constexpr Command kCommands[] = {
    {"where", "", Operand::None, true, TakesYes::No, true,
     "  where                 the compiler folder and the seven folders used below it\n",
     "The compiler folder, then the seven folders used below it: the main user\n"
     "library folder, the thread-safe, Unicode and thread-safe Unicode subsystem\n"
     "folders, residents, examples and help.\n",
     "  0  done\n",
     RunWhere},
    {"list", "", Operand::None, true, TakesYes::No, true,
     "  list                  installed libraries: name, status, PB version, subsystems\n",
     "One line per installed library, in the order of the window's list: name,\n"
     "status, PB version and subsystems, separated by tabs.\n",
     "  0  done\n",
     RunList},
    {"info", " NAME", Operand::LibraryName, true, TakesYes::No, true,
     "  info NAME             what the information view shows for library NAME\n",
     "The lines of the window's information view for library NAME: its status,\n"
     "the DLLs and libraries it uses, its help file, PB version and subsystems,\n"
     "then its functions.\n",
     "  0  done\n"
     "  1  no library NAME (\"No library selected\")\n",
     RunInfo},
    {"conflicts", "", Operand::None, true, TakesYes::No, true,
     "  conflicts             functions declared by more than one library, each with\n"
     "                        the libraries that declare it; exit 1 when there are any\n",
     "One line per function that more than one library declares: the name, a\n"
     "tab, the libraries that declare it with their status. Disabled libraries\n"
     "count: enabling them brings the clash back.\n",
     "  0  no function is declared twice\n"
     "  1  there is at least one\n",
     RunConflicts},
    {"provides", " FUNCTION", Operand::FunctionName, true, TakesYes::No, false,
     "  provides FUNCTION     the libraries that declare FUNCTION, each with its\n"
     "                        status; exit 1 when none does\n",
     "One line per library that declares FUNCTION, in the order of the window's\n"
     "list: the name, a tab, its status. Names compare as the compiler compares\n"
     "them, without regard to the case of ASCII letters; hidden functions and\n"
     "disabled libraries count. It only reads: a change that an earlier run did\n"
     "not end is left as it is.\n",
     "  0  at least one library declares FUNCTION\n"
     "  1  none does\n",
     RunProvides},
    {"check", "", Operand::None, true, TakesYes::No, true,
     "  check                 libraries that use a library which is not installed or\n"
     "                        is disabled; exit 1 when there are any\n",
     "One line per library that uses a library which is not installed or is\n"
     "disabled.\n",
     "  0  no library lacks one\n"
     "  1  there is at least one\n",
     RunCheck},
    {"enable", " NAME", Operand::LibraryName, false, TakesYes::No, true,
     "  enable NAME           enable library NAME with its copies and residents\n",
     "Enables library NAME: its copies in the library folders and its resident\n"
     "files. Warns on standard error of the functions it declares that enabled\n"
     "libraries declare too.\n",
     "  0  switched, or enabled already\n"
     "  1  no library NAME, nothing switched, or a file could not be switched\n",
     RunEnable},
    {"disable", " NAME", Operand::LibraryName, false, TakesYes::No, true,
     "  disable NAME          disable library NAME with its copies and residents\n",
     "Disables library NAME: its copies in the library folders and its resident\n"
     "files. Warns on standard error of the enabled libraries that use it.\n",
     "  0  switched, or disabled already\n"
     "  1  no library NAME, nothing switched, or a file could not be switched\n",
     RunDisable},
    {"uninstall", " NAME", Operand::LibraryName, false, TakesYes::Always, true,
     "  uninstall NAME [--yes]  delete library NAME with all its files\n",
     "Prints the files of library NAME that an uninstall deletes (its copies,\n"
     "residents, examples and help files) and the question, then deletes them:\n"
     "with --yes, or after asking on a terminal. Warns of the libraries that use\n"
     "it.\n",
     "  0  deleted\n"
     "  1  no library NAME, not confirmed, or a file could not be deleted\n",
     RunUninstall},
    {"plan", " ARCHIVE", Operand::Archive, true, TakesYes::No, true,
     "  plan ARCHIVE          the installation scheme of a ZIP archive or installer:\n"
     "                        one 'file -> folder' line per file to install\n",
     "The installation scheme of a ZIP archive or installer: one \"FILE -> FOLDER\"\n"
     "line per file to install. Before it, on standard error: the installed\n"
     "libraries it replaces and the functions it would declare twice.\n",
     "  0  done\n"
     "  1  no library in the archive\n",
     RunPlan},
    {"install", " ARCHIVE", Operand::Archive, false, TakesYes::Always, true,
     "  install ARCHIVE [--yes]  install the library in ARCHIVE after showing its scheme\n",
     "Prints the scheme as plan does, then installs every file, or none if one\n"
     "fails: with --yes, or after asking on a terminal.\n",
     "  0  installed\n"
     "  1  not installed: no library in the archive, not confirmed, or a file\n"
     "     could not be installed\n",
     RunInstall},
    {"files", " NAME", Operand::LibraryName, true, TakesYes::No, true,
     "  files NAME            the files library NAME's recorded changes put in place\n",
     "One path a line: the files that the recorded changes of library NAME put in\n"
     "place and that no later change replaced or deleted. For a library that is\n"
     "not recorded (installed before the installation's record began), a first\n"
     "line says so, then the files an uninstall would collect.\n",
     "  0  done\n"
     "  1  no library NAME, or the record cannot be read\n",
     RunFiles},
    {"verify", " [NAME...]", Operand::LibraryNames, true, TakesYes::No, true,
     "  verify [NAME...]      check the recorded files of the libraries NAME (or all)\n"
     "                        for presence, size and CRC-32; exit 1 when one differs\n",
     "Checks every recorded file of the libraries NAME, or of all recorded\n"
     "libraries, for presence, size and CRC-32: one line \"PATH<TAB>missing\" or\n"
     "\"PATH<TAB>changed\" for each that differs. The libraries that are not\n"
     "recorded are named on standard error.\n",
     "  0  every recorded file is as recorded\n"
     "  1  a file is missing or changed, or the record cannot be read\n",
     RunVerify},
    {"history", "", Operand::None, true, TakesYes::No, true,
     "  history               the recorded changes, oldest first\n",
     "One line per recorded change, the newest last: its number, date, action\n"
     "and libraries, separated by tabs.\n",
     "  0  done\n"
     "  1  the record cannot be read\n",
     RunHistory},
    {"undo", " [NUMBER]", Operand::ChangeNumber, false, TakesYes::Always, true,
     "  undo [NUMBER] [--yes]  reverse recorded change NUMBER (or the newest one not\n"
     "                        undone) after showing what it does\n",
     "Reverses a recorded change: the files it replaced or deleted come back from\n"
     "the copies kept of them, the files it added are erased, and the libraries it\n"
     "enabled or disabled are switched back. Without NUMBER, the newest change\n"
     "that is not undone and is not itself an undo, so that undo after undo walks\n"
     "back; an undo is undone by its own number. Prints what it will do and the\n"
     "question, then does it: with --yes, or after asking on a terminal. Refuses,\n"
     "changing nothing, when a later change touched the same files (naming it),\n"
     "when the kept copies are gone or were pruned, or when a file is no longer\n"
     "what the change left there. The undo is a change of its own in the record.\n",
     "  0  undone\n"
     "  1  nothing to undo, refused, not confirmed, or it could not be done\n",
     RunUndo},
    {"export", "", Operand::None, false, TakesYes::No, true,
     "  export                the installed libraries as JSON, with the archives they\n"
     "                        came from and their files, as far as they are recorded\n",
     "One JSON document: per installed library its name, status and PB version,\n"
     "whether it is recorded, the file name and SHA-256 of the archive it came\n"
     "from, and its recorded files with their size and CRC-32 (docs/cli-json.md).\n",
     "  0  done\n"
     "  1  the record cannot be read\n",
     RunExport},
    {"import", " FILE", Operand::ExportFile, false, TakesYes::Always, true,
     "  import FILE --from DIR [--yes]\n"
     "                        install the libraries of an export, each from its archive\n"
     "                        in DIR, found by its SHA-256, with the status exported\n",
     "Reads FILE, an export (kestrel export), and finds each library's archive in\n"
     "DIR by its SHA-256; the archive's exported file name is only tried first.\n"
     "Prints one line per library: its name, status and the archive it comes\n"
     "from, \"installed already\" when it is here with the same files and status,\n"
     "or why it is missing. When anything is missing nothing is installed;\n"
     "otherwise every archive goes in as one change, all or nothing, with each\n"
     "library enabled or disabled as exported: with --yes, or after asking on a\n"
     "terminal.\n",
     "  0  imported, or nothing needed\n"
     "  1  nothing imported: FILE is no export, a library or archive is missing,\n"
     "     two archives clash, not confirmed, or a file could not be installed\n",
     RunImport},
    {"recover", " [put-back|finish]", Operand::Settlement, false, TakesYes::WithOperand, false,
     "  recover [put-back|finish] [--yes]\n"
     "                        the change that an earlier run did not end and could not\n"
     "                        settle by itself; put back the files it replaced, or\n"
     "                        finish it\n",
     "Every start settles a change that an earlier run did not end, by its\n"
     "journal. One whose journal cannot be read or trusted (a damaged disk, a copy\n"
     "of the installation) is left alone with every file it may stand for; so is\n"
     "one a step of which failed. recover shows it: each file it puts in place\n"
     "(whether its new file still waits and a copy of the file it replaces is\n"
     "kept), deletes or switches. With put-back the kept copies go back in place\n"
     "and the change's own files go; with finish the waiting files go in place\n"
     "and the kept copies go. Either asks first, unless --yes.\n",
     "  0  no change waits, or it was settled\n"
     "  1  a change waits, or it could not be settled wholly\n",
     RunRecover},
    {"help", " [COMMAND]", Operand::None, false, TakesYes::No, false,
     "  help [COMMAND]        this text, or what COMMAND does (also: COMMAND --help)\n",
     "The list of commands, or what COMMAND does.\n",
     "  0  done\n",
     nullptr},
};

}  // namespace

// A view of the constant table, in the order written above; it stays valid for the whole run and
// nothing is copied.
std::span<const Command> Commands() { return kCommands; }

// Names must match exactly, capitals included, so "List" is not found. The pointer leads into the
// table and is not to be freed; null means that there is no such command. A row that is found may
// still have no function, as help has none.
const Command* FindCommand(std::string_view name) {
  for (const Command& command : kCommands)
    if (name == command.name) return &command;
  return nullptr;
}

}  // namespace kestrel
