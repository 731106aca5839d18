// The steps that carry a change out, take it back, or settle what a change
// that did not end left: shared by the change itself and by recovery, so
// that each step is written, and trusted, once.
//
// What they never do: delete a kept copy of a replaced file unless its
// replacement is proven in place, or it is proven a second name of the very
// file still in place; place a staged file that is not a regular file of
// the journalled size (and, when recovering, CRC-32). A step that cannot be
// done is told as a problem (the path and the reason) and leaves what it
// concerns where it is, for the next start or the user to settle.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "change/folder_cache.h"
#include "change/journal.h"
#include "change/recovery.h"
#include "change/staging.h"
#include "platform/files/files.h"

namespace kestrel {

struct StepContext {
  Folder& home;
  Folder& staging;
  // The identities the journal names hold here: it was written in this
  // installation folder, not in a copy of it.
  bool sameLocation = true;
  // Staged and placed files are checked by their bytes too (recovery), not
  // only by what a look at them tells (the change that made them, still
  // running).
  bool checkBytes = true;
  std::vector<std::string>* problems = nullptr;
  StepProgress progress;

  void problem(const std::string& path, const std::string& why) const;
  // Told as a problem; false, for the step that failed.
  bool failed(const std::string& path, const Error& why) const;
};

// What the staging folder holds, judged.
struct PendingState {
  enum class Stage {
    Nothing,      // no staging folder
    Leftover,     // a staging folder with nothing at stake in it
    Uncommitted,  // to undo: nothing in place was changed yet
    Committed,    // to complete
    Aborted,      // to take back: it began to go in place
    Unchecked,    // its journal cannot be read or trusted here: to leave alone
  };
  Stage stage = Stage::Nothing;
  std::string why;  // for Unchecked
  JournalReading journal;
  // Kept copies that no record of the journal names.
  std::vector<std::string> unaccounted;
  // Files in the staging folder besides the journal and its marks.
  size_t stagedFiles = 0;
};
PendingState InspectStaging(Folder& home, Folder* staging);

// Puts the file staged for placement i in place; true when it is there now
// (also when an earlier run put it there).
bool CompletePlacement(const StepContext& c, FolderCache& folders, Shards& shards, const Placements& placements,
                       size_t i);
// Takes placements back, last first, from upTo down: a file of ours in place
// goes, the replaced file comes back from its kept copy. False when any could
// not be taken back.
bool UndoPlacements(const StepContext& c, const Placements& placements, size_t upTo);
// The kept copies of a change wholly in place, for a KeptCopiesTaker: of
// every placement that replaced a file, then of every file removal.
std::vector<KeptFile> KeptFiles(const Placements& placements, const std::vector<Removal>& removals);
// Offers them to keep, under the journal's identity; nothing when there is
// no keep or no journal.
void OfferKeptCopies(const StepContext& c, const KeptCopiesTaker& keep, const Placements& placements,
                     const std::vector<Removal>& removals);

// Deletes the kept copies of placements whose replacement is in place; done
// lists which are (none: every one).
void DropKeptCopies(const StepContext& c, const Placements& placements, const std::vector<bool>* done = nullptr);
// A kept copy that is only a second name of the very file still in place
// (the change never got to replace it) goes; any other is kept and told.
// False when one was kept.
bool DropRedundantKeptCopies(const StepContext& c, const Placements& placements);

enum class Deletion {
  Done,
  Missing,  // nothing, or no longer the file confirmed, is there
  Refused,  // a read-only file, a folder not empty: it stays, as on Windows
  Failed,   // the disk failed
};
// Takes away what a removal names, reached from the installation folder
// down without following a link, and only if it is still the file recorded:
// a folder is removed when empty, a file moved into the staging folder as
// the removal's kept copy.
Deletion Remove(Folder& home, Shards& shards, const Removal& removal, bool sameLocation, Error& why);
// Whether a file removal names would be refused as it stands now (a
// read-only file, a folder in its place), and so stay: what is recorded
// beside the change must not count it as deleted.
Result<bool> RemovalRefused(Folder& home, const Removal& removal);
// Puts back, last first from upTo down, what removals took away: folders
// are made again, files come back from their kept copies. False when any
// could not be put back.
bool UndoRemovals(const StepContext& c, const std::vector<Removal>& removals, size_t upTo);
// Deletes the kept copies of removed files, once the change is complete.
void DropRemovedCopies(const StepContext& c, const std::vector<Removal>& removals);

// Rewrites a state tag: to the switch's new tag (forward) or back. True
// when the file holds the wanted tag now; a file holding neither is left as
// it is and told.
Status ApplySwitch(Folder& home, const TagSwitch& change, bool forward, bool sameLocation);
bool ApplySwitch(const StepContext& c, const TagSwitch& change, bool forward);

// Removes the staging folder once nothing in it is needed any more: staged
// files, then the folders the change made (last first, each only when
// empty), then the journal, the commit, the abort mark, and the folder. A
// kept copy still there stops it, as does anything that cannot go: the
// journal then stays, for the next start. True when the folder is gone.
bool Dismantle(const StepContext& c, const std::vector<std::string>& made);

}  // namespace kestrel
