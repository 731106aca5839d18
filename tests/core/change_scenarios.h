// Changes of a small installation, each laid afresh for every run, for the
// tests that crash, kill, stop and fail the disk under them: a first
// installation, a reinstallation, an uninstall, a disable and an enable.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "change/file_change.h"
#include "common/installation_lock.h"
#include "platform/files/files.h"
#include "platform/files/host_files.h"
#include "tests/support/fault_files.h"
#include "tests/support/test_support.h"

namespace kestrel::test {

using Tree = std::map<std::string, std::string>;

struct ScratchRun;
struct Told;

struct Scenario {
  enum class Action { Install, Uninstall, Disable, Enable };
  const char* name;
  std::function<void(const std::filesystem::path&)> lay;  // the installation before the change
  Action action;
  std::string archive;  // what is installed
  // A change of another kind, made in place of action's.
  std::function<void(FileSystem&, const ScratchRun&, Told&)> run = {};
};
std::vector<Scenario> ChangeScenarios();

// What the change said of itself.
struct Told {
  enum class Result { Done, Failed, Pending } result = Result::Failed;
  // Entries it said it left as they were (a folder it could not delete, a
  // file it could not open), relative to the installation, "/" separated.
  std::vector<std::string> leftAsTheyWere;
  ScriptedInteraction ui;
};

// A scratch installation laid for one run; its files have one fixed date, so
// that every run starts from the same tree.
struct ScratchRun {
  explicit ScratchRun(const Scenario& s);
  std::filesystem::path home() const { return dir.path() / "PB"; }
  std::filesystem::path archive() const { return dir.path() / "ChartLib.zip"; }
  std::string homeText() const { return WinPath(home()) + "\\"; }
  // Dates count but for a switch, which rewrites its files when it runs.
  Tree tree() const;
  HostFileSystem host() const { return HostFileSystem{(dir.path() / "prefix").string()}; }

  // The change through files, answering yes.
  Told change(FileSystem& files) const;
  // Whether it says it was done.
  bool changed(FileSystem& files) const { return change(files).result == Told::Result::Done; }
  // The change in a child process killed at its changing step step (or by
  // whatever beforeChange arranges there); whether the kill ended it.
  bool killedAt(size_t step, const std::function<void()>& beforeChange = {}) const;

  // What the next start of either program does.
  Recovery recover(FileSystem& files) const { return RecoverInstallation(files, homeText()); }
  Recovery recover() const {
    HostFileSystem files = host();
    return recover(files);
  }

  const Scenario& scenario;
  TempDir dir;
};

// The tree before and after an undisturbed change, and how many changing
// steps it takes.
struct Reference {
  Tree before;
  Tree after;
  size_t steps = 0;
};
Reference ReferenceOf(const Scenario& scenario);

// The first changing step at which the staging folder holds file: where a
// crash lands just after it was made. also arranges more of the run.
size_t FirstStepWith(const Scenario& scenario, const char* file,
                     const std::function<void(FaultInjectingFileSystem&)>& also = {});

// The tree as the change left it, where it said it left some entries as
// they were: after, with those as before.
Tree Expected(const Reference& reference, const std::vector<std::string>& leftAsTheyWere);

// The bytes of every file below home but in the staging folder, by their
// paths; with tags, a state tag's four bytes count as any (what enable and
// disable rewrite).
std::map<std::string, std::string> UserFiles(const std::filesystem::path& home, bool tags = false);
std::vector<std::string> UserBytes(const std::filesystem::path& home, bool tags = false);
// Those of wanted that no file below home (the staging folder too) holds.
std::vector<std::string> MissingBytes(const std::filesystem::path& home, const std::vector<std::string>& wanted,
                                      bool tags = false);

// Whether the scenario rewrites state tags, which the byte checks then let be.
bool SwitchesTags(const Scenario& scenario);

// A file of the user's (of userFiles) whose bytes are nowhere on the disk,
// though its place does not hold what the change put there instead: what a
// change may take away is only what it replaces or deletes, once it has.
std::string Lost(const ScratchRun& run, const Reference& reference,
                 const std::map<std::string, std::string>& userFiles);

std::string Describe(const Tree& tree);

}  // namespace kestrel::test
