/*
 * Carries out one change to a library, such as an install or a disable, in a scratch home and
 * measures what it leaves on disk. A Scenario says what to lay and what to do; ScratchRun lays it,
 * makes the change through the file system it is handed and returns the outcome as Told.
 * ReferenceOf makes an undisturbed run to get the trees before and after and the number of steps.
 * With that, a caller can kill a run at a chosen step and use Expected, Lost and MissingBytes to
 * judge what remains.
 */
#include "tests/core/change_scenarios.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "maintenance/uninstall.h"
#include "tests/support/fault_files.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel::test {

namespace {

namespace fs = std::filesystem;
using fixtures::Subsystem;
using fixtures::WriteHostFile;

const std::string kLibrary = fixtures::BuildLibrary({});
const std::string kNewLibrary = fixtures::BuildLibrary([] {
  fixtures::LibrarySpec spec;
  spec.headerText = "NewLib";
  return spec;
}());

// Whole seconds, so the date still compares equal where only seconds are kept; 40 days back, so
// that a file written during the test cannot bear the same date.
const fs::file_time_type kLaidAt =
    std::chrono::floor<std::chrono::seconds>(fs::file_time_type::clock::now() - std::chrono::hours(24 * 40));

void LayUnrelated(const fs::path& home) {
  fixtures::WriteMainLibrary(home, "Other", kLibrary);
  fixtures::WriteHelpFile(home, "Other.chm", "other help");
  fs::create_directories(home / "SubSystems" / "UserLibThreadSafe" / "PureLibraries");
}

void LayChartLib(const fs::path& home, const std::string& tag = "ERUP") {
  LayUnrelated(home);
  // Overwrites the first four bytes, the state tag, and leaves the length as it was.
  const auto tagged = [&tag](std::string bytes) { return bytes.replace(0, 4, tag); };
  fixtures::WriteMainLibrary(home, "ChartLib", tagged(kLibrary));
  // The suffixes give each copy bytes of its own, so one copy cannot stand in for another when
  // contents are searched for.
  fixtures::WriteSubsystemCopy(home, Subsystem::ThreadSafe, "ChartLib", tagged(kLibrary + "ts"));
  fixtures::WriteSubsystemCopy(home, Subsystem::Unicode, "ChartLib", tagged(kLibrary + "uc"), true);
  fixtures::WriteResidentFile(home, "ChartLib.res", fixtures::BuildResident(tag));
  fixtures::WriteHelpFile(home, "ChartLib.chm", "old help");
  fixtures::WriteExampleFile(home, "ChartLib", "demo.pb", "old demo");
  fixtures::WriteExampleFile(home, "ChartLib", "old.pb", "kept by a reinstall");
}

// Has to stand below kNewLibrary, as constants of one file are initialised from top to bottom. The
// help file is in it twice with different texts, Deep is a folder the old installation lacks, and
// old.pb is left out on purpose to match its text, "kept by a reinstall".
const std::vector<fixtures::ZipEntrySpec> kChartLibArchive = {
    {.name = "ChartLib/PureLibraries/UserLibraries/ChartLib", .data = kNewLibrary},
    {.name = "ChartLib/SubSystems/UserLibThreadSafe/PureLibraries/ChartLib", .data = kNewLibrary + "ts"},
    {.name = "ChartLib/Residents/ChartLib.res", .data = fixtures::BuildResident("ERUP", '4')},
    {.name = "ChartLib/Help/ChartLib.chm", .data = "first help"},
    {.name = "ChartLib/Help/ChartLib.chm", .data = "new help", .externalAttributes = 0x01},
    {.name = "ChartLib/Examples/ChartLib/demo.pb", .data = "new demo"},
    {.name = "ChartLib/Examples/ChartLib/Deep/more.pbi", .data = "; more"},
    {.name = "ChartLib/Examples/Charts/extra.pb", .data = "in a folder of its own"},
};

bool InStaging(const std::string& relative) { return relative.rfind(kChangeFolder, 0) == 0; }

// A path the program named, relative to the installation as the tree names it.
std::string Relative(const std::string& home, std::string path) {
  // A path outside the home gives an empty string. The home must end in a separator, or the result
  // would begin with one: with "/t/PB/", the path "/t/PB/Help\A.chm" gives "Help/A.chm".
  if (path.rfind(home, 0) != 0) return {};
  path = path.substr(home.size());
  std::replace(path.begin(), path.end(), '\\', '/');
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

std::string Masked(std::string bytes, bool tags) {
  if (tags && bytes.size() >= 4) bytes.replace(0, 4, "????");
  return bytes;
}

}  // namespace

std::vector<Scenario> ChangeScenarios() {
  return {
      {"a first installation", LayUnrelated, Scenario::Action::Install, fixtures::BuildZip(kChartLibArchive)},
      {"a reinstallation", [](const fs::path& home) { LayChartLib(home); }, Scenario::Action::Install,
       fixtures::BuildZip(kChartLibArchive)},
      {"an uninstall",
       [](const fs::path& home) {
         // Adds a second resident whose name only begins with the library's, and an example one
         // folder deeper.
         LayChartLib(home);
         fixtures::WriteResidentFile(home, "ChartLibExtra.res", fixtures::BuildResident());
         fixtures::WriteExampleFile(home, "ChartLib/Deep", "more.pbi", "; more");
       },
       Scenario::Action::Uninstall, ""},
      {"a disable", [](const fs::path& home) { LayChartLib(home); }, Scenario::Action::Disable, ""},
      {"an enable", [](const fs::path& home) { LayChartLib(home, "KCAB"); }, Scenario::Action::Enable, ""},
  };
}

ScratchRun::ScratchRun(const Scenario& s) : scenario(s) {
  s.lay(home());
  // Dates come after laying, because writing the files would renew them.
  SetDates(home(), kLaidAt);
  if (!s.archive.empty()) WriteHostFile(archive(), s.archive);
}

// For a disable or an enable the date that ends a description is cut off, so that runs made at
// different moments compare equal. Only " <", then digits or minus signs, then a closing ">" at
// the very end counts as a date; other text in angle brackets stays.
Tree ScratchRun::tree() const {
  Tree tree = DetailedSnapshot(home());
  if (scenario.action == Scenario::Action::Disable || scenario.action == Scenario::Action::Enable)
    for (auto& [path, what] : tree)
      if (const size_t date = what.rfind(" <"); date != std::string::npos && what.back() == '>' &&
                                               what.find_first_not_of("-0123456789", date + 2) == what.size() - 1)
        what.erase(date);
  return tree;
}

Told ScratchRun::change(FileSystem& files) const {
  Told told;
  // Answers queued beforehand for the questions a change may ask.
  told.ui.yesNoAnswers = {true, true, true};
  const Installation installation(homeText());
  const auto left = [&](const std::string& path) { told.leftAsTheyWere.push_back(Relative(homeText(), path)); };
  // A scenario with a function of its own fills in told itself, and its action is not looked at.
  if (scenario.run) {
    scenario.run(files, *this, told);
    return told;
  }
  switch (scenario.action) {
    case Scenario::Action::Uninstall: {
      const UninstallOutcome outcome = UninstallLibrary(files, installation, told.ui, "ChartLib");
      told.result = outcome == UninstallOutcome::Deleted || outcome == UninstallOutcome::PartlyDeleted
                        ? Told::Result::Done
                        : Told::Result::Failed;
      // A partly done uninstall counts as Done, but the files it could not delete are noted, so
      // that Expected can allow for them. The path is what follows the first line break of the
      // message.
      if (outcome == UninstallOutcome::PartlyDeleted)
        for (const auto& shown : told.ui.shown)
          if (shown.text.rfind("Could not delete", 0) == 0) left(shown.text.substr(shown.text.find('\n') + 1));
      // Comes after the result is set, because this message overrules it: the change is then
      // Pending, whatever the outcome said.
      for (const auto& shown : told.ui.shown)
        if (shown.text.find("could not be settled now") != std::string::npos) told.result = Told::Result::Pending;
      break;
    }
    case Scenario::Action::Install: {
      // The archive is analysed through the same file system as the extraction, so faults and step
      // counts cover both.
      const auto plan = AnalyseArchive(files, archive().string());
      if (!plan) {
        told.result = Told::Result::Failed;
        break;
      }
      const Extraction extraction = ExtractInstallPlan(files, installation, told.ui, *plan, archive().string());
      told.result = extraction.outcome == Extraction::Outcome::Installed ? Told::Result::Done
                    : extraction.outcome == Extraction::Outcome::Pending ? Told::Result::Pending
                                                                         : Told::Result::Failed;
      break;
    }
    case Scenario::Action::Disable:
    case Scenario::Action::Enable: {
      const SwitchOutcome outcome =
          SwitchLibrary(files, installation, told.ui, "ChartLib",
                        scenario.action == Scenario::Action::Enable ? LibraryStatus::Enabled : LibraryStatus::Disabled);
      told.result = outcome == SwitchOutcome::Switched || outcome == SwitchOutcome::PartlySwitched
                        ? Told::Result::Done
                        : Told::Result::Failed;
      if (outcome == SwitchOutcome::PartlySwitched)
        for (const auto& shown : told.ui.shown)
          if (shown.text.rfind("Could not open ", 0) == 0) {
            // Takes what lies between the first and the last quote, so that an apostrophe within
            // the path does not cut it short.
            const size_t from = shown.text.find('\'') + 1;
            left(shown.text.substr(from, shown.text.rfind('\'') - from));
          }
      for (const auto& shown : told.ui.shown)
        if (shown.text.find("could not be settled now") != std::string::npos) told.result = Told::Result::Pending;
      break;
    }
  }
  return told;
}

// Makes the change in a child process, so that the kill ends only the child and this process can
// look at the disk afterwards. True only if the child died of SIGKILL; a failed fork, or a step
// the change never reaches, gives false.
bool ScratchRun::killedAt(size_t step, const std::function<void()>& beforeChange) const {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    HostFileSystem files = host();
    FaultInjectingFileSystem killing(files);
    killing.onStep = [step](size_t at) {
      if (at == step) ::raise(SIGKILL);
    };
    // Runs in the child: what it does to files lasts, what it does to memory is gone with the
    // child.
    if (beforeChange) beforeChange();
    // Returns only if the step was never reached. The child then leaves by _exit, which runs
    // neither destructors nor exit handlers, so it does not clean up what the parent still uses.
    changed(killing);
    ::_exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

Reference ReferenceOf(const Scenario& scenario) {
  ScratchRun run(scenario);
  Reference reference;
  reference.before = run.tree();
  HostFileSystem host = run.host();
  FaultInjectingFileSystem counting(host);
  // The change is expected to run to its end with 0 here; the wrapper is wanted for its count of
  // steps.
  counting.crashAtStep(0);
  EXPECT_TRUE(run.changed(counting)) << scenario.name;
  reference.steps = counting.steps();
  reference.after = run.tree();
  // A scenario that changed nothing would make every later comparison pass without testing
  // anything.
  EXPECT_NE(reference.before, reference.after) << scenario.name;
  return reference;
}

size_t FirstStepWith(const Scenario& scenario, const char* file,
                     const std::function<void(FaultInjectingFileSystem&)>& also) {
  ScratchRun probe(scenario);
  HostFileSystem host = probe.host();
  FaultInjectingFileSystem watching(host);
  // Lets the caller set faults first. A step handler set there is lost, since onStep is assigned
  // just below.
  if (also) also(watching);
  // Stays 0 if the file never appears, so a caller has to check for 0 before using the result as a
  // step.
  size_t found = 0;
  watching.onStep = [&](size_t step) {
    if (!found && fs::exists(probe.home() / kChangeFolder / file)) found = step;
  };
  probe.change(watching);
  return found;
}

// The tree after a full change, with each path that was left alone put back as it was before. If
// an uninstall could not delete Help/ChartLib.chm, the entry missing from the after tree returns.
// Paths unknown to the before tree are ignored.
Tree Expected(const Reference& reference, const std::vector<std::string>& leftAsTheyWere) {
  Tree expected = reference.after;
  for (const std::string& path : leftAsTheyWere)
    if (auto was = reference.before.find(path); was != reference.before.end()) expected[path] = was->second;
  return expected;
}

// Maps each path to its content, without folders, links and the change folder, which holds the
// program's own files.
std::map<std::string, std::string> UserFiles(const fs::path& home, bool tags) {
  std::map<std::string, std::string> files;
  for (const auto& [path, what] : DetailedSnapshot(home))
    if (!InStaging(path) && what != "<dir>" && what.rfind("<link", 0) != 0)
      files[path] = Masked(TempDir::ReadHost(home / path), tags);
  return files;
}

std::vector<std::string> UserBytes(const fs::path& home, bool tags) {
  std::vector<std::string> bytes;
  for (const auto& [path, content] : UserFiles(home, tags)) bytes.push_back(content);
  return bytes;
}

// Looks for contents, not paths, and searches the change folder too: bytes set aside there are not
// lost. One file is enough for several equal entries in wanted.
std::vector<std::string> MissingBytes(const fs::path& home, const std::vector<std::string>& wanted, bool tags) {
  std::set<std::string> present;
  std::error_code ec;
  // With an error code the walk ends instead of throwing; contents it did not get to are then
  // reported as missing.
  for (auto it = fs::recursive_directory_iterator(home, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) present.insert(Masked(TempDir::ReadHost(it->path()), tags));
  std::vector<std::string> missing;
  for (const std::string& b : wanted)
    if (present.count(b) == 0) missing.push_back(b);
  return missing;
}

bool SwitchesTags(const Scenario& scenario) {
  return scenario.action == Scenario::Action::Disable || scenario.action == Scenario::Action::Enable;
}

// Gives the first path that is neither as the full change leaves it nor has its old bytes anywhere
// under the home, or an empty string if there is none. The userFiles must come from UserFiles with
// the tags flag that SwitchesTags gives, since masked and plain bytes would not match.
std::string Lost(const ScratchRun& run, const Reference& reference, const std::map<std::string, std::string>& userFiles) {
  const Tree now = run.tree();
  for (const auto& [path, bytes] : userFiles) {
    const auto current = now.find(path);
    const auto after = reference.after.find(path);
    // A file the change deletes is as after when it is gone; any other must be there with the same
    // description.
    const bool asAfter = after == reference.after.end() ? current == now.end()
                                                        : current != now.end() && current->second == after->second;
    if (asAfter) continue;
    if (!MissingBytes(run.home(), {bytes}, SwitchesTags(run.scenario)).empty()) return path;
  }
  return {};
}

std::string Describe(const Tree& tree) {
  std::string text;
  // Long contents are cut to 40 characters to keep failure messages readable.
  for (const auto& [name, what] : tree)
    text += "  " + name + " = " + (what.size() > 40 ? what.substr(0, 40) + "..." : what) + "\n";
  return text;
}

}  // namespace kestrel::test
