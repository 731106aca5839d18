#include "change/recovery.h"

#include "change/change_steps.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

struct Staging {
  std::unique_ptr<Folder> folder;
  std::string problem;  // why it could not be looked at or opened
};

// The staging folder, when there is one; one that cannot be looked at is a
// problem, never the same as none.
Staging OpenStaging(Folder& home) {
  Staging staging;
  const auto attributes = home.attributes(kChangeFolder);
  if (!attributes) {
    staging.problem = "it cannot be looked at: " + attributes.error().reason;
    return staging;
  }
  if (!*attributes) return staging;
  // Not ours to follow: whatever else stands under our name is only removed.
  if (!(**attributes & AttrDirectory) || (**attributes & AttrReparsePoint)) {
    (void)home.deleteFile(kChangeFolder);
    return staging;
  }
  auto folder = home.openFolder(kChangeFolder, false);
  if (folder)
    staging.folder = std::move(*folder);
  else
    staging.problem = "its folder cannot be opened: " + folder.error().reason;
  return staging;
}

// Whether a look found something; one that failed found nothing.
bool IsThere(const Result<std::optional<EntryStat>>& looked) { return looked && looked->has_value(); }

bool SameLocation(Folder& home, const JournalContent& content) {
  const auto self = home.selfIdentity();
  return self && *self == content.home;
}

// Carries out a committed change to its end: every staged file in place,
// every deletion and switch done; only then do the kept copies go.
bool Complete(const StepContext& c, const JournalContent& journal, size_t& files, const KeptCopiesTaker& keep) {
  FolderCache folders(c.home);
  Shards shards(c.staging);
  const Placements& placements = journal.placements;
  const size_t total = placements.size() + journal.removals.size() + journal.switches.size();
  size_t step = 0;
  bool all = true;
  std::vector<bool> done(placements.size(), false);
  for (size_t i = 0; i < placements.size(); ++i) {
    done[i] = CompletePlacement(c, folders, shards, placements, i);
    if (done[i]) ++files;
    all = all && done[i];
    if (c.progress) c.progress(++step, total);
  }
  folders.closeAll();
  shards.close();
  bool removed = true;
  for (const Removal& removal : journal.removals) {
    Error why;
    // Moved aside already by the change itself.
    const bool aside = !removal.folder && IsThere(shards.stat(KeptName(removal.slot), removal.slot));
    const Deletion deletion = aside ? Deletion::Done : Remove(c.home, shards, removal, c.sameLocation, why);
    if (deletion == Deletion::Done) ++files;
    // Told, as the change itself tells it: a read-only file or a folder that
    // is not empty stays, at every try.
    if (deletion == Deletion::Refused || deletion == Deletion::Failed)
      c.problem(JoinPath(c.home.path(), removal.relative), why.reason);
    removed = removed && deletion != Deletion::Failed;
    if (c.progress) c.progress(++step, total);
  }
  shards.close();
  all = all && removed;
  for (const TagSwitch& change : journal.switches) {
    if (ApplySwitch(c, change, true))
      ++files;
    else
      all = false;
    if (c.progress) c.progress(++step, total);
  }
  // Wholly in place: what it replaced or deleted may be kept elsewhere.
  if (all) OfferKeptCopies(c, keep, placements, journal.removals);
  DropKeptCopies(c, placements, &done);
  if (removed) DropRemovedCopies(c, journal.removals);
  return all;
}

// Takes back a change that began to go in place.
bool TakeBack(const StepContext& c, const JournalContent& journal) {
  bool all = true;
  for (const TagSwitch& change : journal.switches) all = ApplySwitch(c, change, false) && all;
  all = UndoRemovals(c, journal.removals, journal.removals.size()) && all;
  all = UndoPlacements(c, journal.placements, journal.placements.size()) && all;
  return all;
}

// Tells the witness how the change ended while its journal is still there
// to name it; a journal gone already was told before it went.
bool Tell(const StepContext& c, const SettledWitness& witness, bool completed) {
  if (!witness) return true;
  const auto journal = c.staging.identity(kJournalName);
  if (!journal) return c.failed(JoinPath(c.staging.path(), kJournalName), journal.error());
  if (!*journal) return true;
  if (Status told = witness(**journal, completed); !told) {
    c.problem(JoinPath(c.home.path(), kChangeFolder), told.error().reason);
    return false;
  }
  return true;
}

}  // namespace

Recovery RecoverChange(Folder& home, const StepProgress& progress, const SettledWitness& witness,
                       const KeptCopiesTaker& keep) {
  Recovery recovery;
  Staging staging = OpenStaging(home);
  if (!staging.problem.empty()) {
    recovery.outcome = Recovery::Outcome::Pending;
    recovery.unchecked = staging.problem;
    return recovery;
  }
  if (!staging.folder) return recovery;
  const PendingState state = InspectStaging(home, staging.folder.get());
  const JournalContent& journal = state.journal.content;
  recovery.kind = journal.kind;
  const StepContext c{home, *staging.folder, true, true, &recovery.problems, progress};
  bool settled = true;
  switch (state.stage) {
    case PendingState::Stage::Nothing:
      return recovery;
    case PendingState::Stage::Unchecked:
      recovery.outcome = Recovery::Outcome::Pending;
      recovery.unchecked = state.why;
      return recovery;
    case PendingState::Stage::Leftover:
      // Nothing at stake: what a change that had ended, or had not yet begun,
      // left of its folder.
      settled = Dismantle(c, {});
      if (settled) return recovery;
      break;
    case PendingState::Stage::Uncommitted:
      recovery.outcome = Recovery::Outcome::Undone;
      settled = Tell(c, witness, false) && DropRedundantKeptCopies(c, journal.placements) &&
                Dismantle(c, journal.folders);
      break;
    case PendingState::Stage::Committed:
      recovery.outcome = Recovery::Outcome::Completed;
      settled = Complete(c, journal, recovery.files, keep) && Tell(c, witness, true) && Dismantle(c, {});
      break;
    case PendingState::Stage::Aborted:
      recovery.outcome = Recovery::Outcome::Undone;
      settled = TakeBack(c, journal) && Tell(c, witness, false) && Dismantle(c, journal.folders);
      break;
  }
  if (!settled) recovery.outcome = Recovery::Outcome::Pending;
  return recovery;
}

PendingChange DescribePending(Folder& home) {
  PendingChange pending;
  Staging staging = OpenStaging(home);
  if (!staging.problem.empty()) {
    pending.found = true;
    pending.why = staging.problem;
    return pending;
  }
  if (!staging.folder) return pending;
  pending.stagingPath = staging.folder->path();
  const PendingState state = InspectStaging(home, staging.folder.get());
  if (state.stage == PendingState::Stage::Nothing || state.stage == PendingState::Stage::Leftover) return pending;
  pending.found = true;
  const JournalContent& journal = state.journal.content;
  pending.kind = journal.kind;
  switch (state.stage) {
    case PendingState::Stage::Uncommitted:
      pending.state = PendingChange::State::Uncommitted;
      break;
    case PendingState::Stage::Committed:
      pending.state = PendingChange::State::Committed;
      break;
    case PendingState::Stage::Aborted:
      pending.state = PendingChange::State::BeingTakenBack;
      break;
    default:
      pending.why = state.why;
      break;
  }
  Shards shards(*staging.folder);
  const Placements& placements = journal.placements;
  for (size_t i = 0; i < placements.size(); ++i) {
    PendingChange::Item item;
    item.path = placements.folder(i) + std::string(placements.name(i));
    item.staged = IsThere(shards.stat(SlotName(placements.slot(i)), placements.slot(i)));
    item.kept = IsThere(shards.stat(KeptName(placements.slot(i)), placements.slot(i)));
    pending.items.push_back(std::move(item));
  }
  for (const Removal& removal : journal.removals)
    pending.items.push_back({removal.relative, PendingChange::Item::Action::Delete, false, false});
  for (const TagSwitch& change : journal.switches)
    pending.items.push_back({change.relative, PendingChange::Item::Action::Switch, false, false});
  pending.unaccounted = state.unaccounted;
  return pending;
}

Recovery SettlePending(Folder& home, Settlement how, const StepProgress& progress, const SettledWitness& witness,
                       const KeptCopiesTaker& keep) {
  Recovery recovery;
  Staging staging = OpenStaging(home);
  if (!staging.problem.empty()) {
    recovery.outcome = Recovery::Outcome::Pending;
    recovery.problems.push_back(JoinPath(home.path(), kChangeFolder) + ": " + staging.problem);
    return recovery;
  }
  if (!staging.folder) return recovery;
  const PendingState state = InspectStaging(home, staging.folder.get());
  const JournalContent& journal = state.journal.content;
  recovery.kind = journal.kind;
  // The user chose, having seen it: the journal's identities are of no use
  // in a copy of the installation, so what each file holds decides there.
  const StepContext c{home, *staging.folder, SameLocation(home, journal), true, &recovery.problems, progress};
  bool settled = false;
  if (how == Settlement::PutBack) {
    recovery.outcome = Recovery::Outcome::Undone;
    settled = TakeBack(c, journal);
    settled = settled && Tell(c, witness, false) && Dismantle(c, journal.folders);
  } else {
    recovery.outcome = Recovery::Outcome::Completed;
    // In a copy of the installation its record is not this one's.
    settled = Complete(c, journal, recovery.files, c.sameLocation ? keep : KeptCopiesTaker());
    settled = settled && Tell(c, witness, true) && Dismantle(c, {});
  }
  for (const std::string& path : state.unaccounted)
    recovery.problems.push_back(path + ": its journal does not say where it belongs; it stays");
  // What a damaged journal's unreadable lines named is left as it is.
  if (state.journal.state != JournalReading::State::Readable || state.journal.torn)
    recovery.problems.push_back(JoinPath(staging.folder->path(), kJournalName) + ": " + state.why +
                                "; only what its sound records name was settled");
  if (!settled || !state.unaccounted.empty()) recovery.outcome = Recovery::Outcome::Pending;
  return recovery;
}

namespace {

// Earlier versions named them ~kestrel-PROCESS-N.tmp and .bak.
bool IsLegacyTemporary(const std::string& name, const char* suffix) {
  return name.rfind("~kestrel-", 0) == 0 && name.size() > 13 && name.compare(name.size() - 4, 4, suffix) == 0;
}

}  // namespace

void SweepLegacyLeftovers(Folder& home, const std::vector<std::string>& folders, Recovery& recovery) {
  for (const std::string& relative : folders) {
    auto folder = OpenFolderBelow(home, relative);
    if (!folder) continue;
    auto entries = (*folder)->list("~kestrel-*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.kind != PathKind::File || e.link) continue;
      if (IsLegacyTemporary(e.name, ".tmp") && (*folder)->deleteFile(e.name)) ++recovery.leftovers;
      if (IsLegacyTemporary(e.name, ".bak")) recovery.keptAside.push_back(JoinPath((*folder)->path(), e.name));
    }
  }
}

}  // namespace kestrel
