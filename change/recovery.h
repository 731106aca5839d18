// Settling what a change that did not end left in the staging folder: by
// itself where the journal says what to do, or as the user chooses where it
// cannot be trusted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "change/journal.h"
#include "platform/files/files.h"

namespace kestrel {

// How far settling has come, of how many steps.
using StepProgress = std::function<void(size_t done, size_t total)>;

// What was found of an earlier change, and of older leftovers, and done.
struct Recovery {
  enum class Outcome {
    None,
    Completed,
    Undone,
    // Left in the staging folder with every kept copy: its journal cannot be
    // trusted here (unchecked), or a step failed (problems) and the next
    // start tries again.
    Pending,
  };
  Outcome outcome = Outcome::None;
  ChangeKind kind = ChangeKind::Install;
  size_t files = 0;      // put in place, deleted or switched (completed), taken back (undone)
  size_t leftovers = 0;  // temporary files of earlier runs removed
  // Files an earlier version set aside while replacing them: they may be the
  // only copy of a replaced file, so they are kept and named.
  std::vector<std::string> keptAside;
  // What could not be done, with the reason.
  std::vector<std::string> problems;
  // Why the change found was left alone.
  std::string unchecked;

  bool empty() const {
    return outcome == Outcome::None && leftovers == 0 && keptAside.empty() && problems.empty() && unchecked.empty();
  }
};

// Told how a change ended (the journal's identity, completed or not) before
// its journal goes; a failure keeps the journal for the next start.
using SettledWitness = std::function<Status(const FileIdentity& journal, bool completed)>;

// A copy a completed change still holds of a file it replaced or deleted.
struct KeptFile {
  std::string relative;  // the file's path below the installation folder
  std::string shard;     // the sub-folder of the staging folder holding it
  std::string name;      // its name there
};
// Offered, once a committed change is wholly in place and before the
// witness is told, every copy it kept (the staging folder holds those still
// there; none at all for a change that replaced and deleted nothing); what
// it moves away is not dropped. Told again should the change be
// completed again after a crash.
using KeptCopiesTaker =
    std::function<void(const FileIdentity& journal, Folder& staging, const std::vector<KeptFile>& kept)>;

// Completes or undoes what a change that did not end left; leaves alone
// what cannot be trusted.
Recovery RecoverChange(Folder& home, const StepProgress& progress, const SettledWitness& witness = {},
                       const KeptCopiesTaker& keep = {});

// A change that did not end, as the user is shown it.
struct PendingChange {
  bool found = false;
  ChangeKind kind = ChangeKind::Install;
  // How far it had come; Unchecked when its journal cannot be trusted (why
  // says why).
  enum class State { Unchecked, Uncommitted, Committed, BeingTakenBack } state = State::Unchecked;
  std::string why;
  struct Item {
    std::string path;  // below the installation folder
    enum class Action { Place, Delete, Switch } action = Action::Place;
    bool staged = false;  // its new file waits in the staging folder
    bool kept = false;    // a copy of the file it replaces is kept
  };
  std::vector<Item> items;
  // Kept copies its journal does not name, by their paths in the staging folder.
  std::vector<std::string> unaccounted;
  std::string stagingPath;
};
PendingChange DescribePending(Folder& home);

// Earlier versions staged files beside their destinations and set replaced
// files aside there; a killed run left them. In folders (relative to home)
// the temporary files are removed and counted; a set-aside file may be the
// only copy of what it replaced, so it stays and is named.
void SweepLegacyLeftovers(Folder& home, const std::vector<std::string>& folders, Recovery& recovery);

enum class Settlement {
  PutBack,  // the kept copies go back in place, the change's own files go
  Finish,   // the staged files go in place, the kept copies go
};
Recovery SettlePending(Folder& home, Settlement how, const StepProgress& progress,
                       const SettledWitness& witness = {}, const KeptCopiesTaker& keep = {});

}  // namespace kestrel
