/*
 * Carries out, undoes and cleans up a change to an installation folder whose files wait in a
 * staging folder beside a journal. InspectStaging first tells from the journal, the commit and
 * abort marks and the files found there how far a change got. CompletePlacement, Remove and
 * ApplySwitch then take it forward, while UndoPlacements, UndoRemovals and a backward ApplySwitch
 * take it back, using the copies kept under slot numbers in the staging folder's shards. Once the
 * kept copies are put back or dropped, Dismantle clears the staging folder, journal first among
 * the marks. Steps look at what is on disk before they act, so that a change cut short can be
 * taken up again.
 */
#include "change/change_steps.h"

#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

std::pair<std::string, std::string> SplitLast(std::string relative) {
  while (!relative.empty() && IsPathSeparator(relative.back())) relative.pop_back();
  return {FolderPart(relative), FileNamePart(relative)};
}

// The CRC-32 of a file's bytes.
Result<uint32_t> FileCrc(Folder& folder, const std::string& name) {
  auto file = folder.openRead(name);
  if (!file) return file.error();
  uint32_t crc = 0;
  if (Status read = ReadPieces(**file, [&crc](std::string_view piece) { return (crc = Crc32(crc, piece)), true; });
      !read)
    return read.error();
  return crc;
}

// A reparse point does not count, even one that leads to a regular file: its size and identity
// would say nothing certain about the file behind it.
bool IsRegular(const EntryStat& stat) { return (stat.attributes & (AttrDirectory | AttrReparsePoint)) == 0; }

// Whether what stat found at name is the file staged for placement i: a
// regular file of its size, the very file where the identities hold, and
// with its bytes when they are to be checked.
Result<bool> IsStagedFile(const StepContext& c, Folder& folder, const std::string& name, const EntryStat& stat,
                          const Placements& placements, size_t i) {
  if (!IsRegular(stat) || stat.size != placements.bytes(i)) return false;
  if (c.sameLocation && stat.identity != placements.staged(i)) return false;
  // Size and identity settle the matter only in the same location and when no byte check is asked
  // for. Elsewhere identities cannot be compared, so the bytes are read even with checkBytes off.
  if (!c.checkBytes && c.sameLocation) return true;
  auto crc = FileCrc(folder, name);
  if (!crc) return crc.error();
  return *crc == placements.crc(i);
}

// Whether two entries hold the same bytes: the same file, or copies.
bool SameBytes(Folder& a, const std::string& nameA, const EntryStat& statA, Folder& b, const std::string& nameB,
               const EntryStat& statB) {
  if (statA.identity == statB.identity) return true;
  if (!IsRegular(statA) || !IsRegular(statB) || statA.size != statB.size) return false;
  const auto crcA = FileCrc(a, nameA);
  const auto crcB = FileCrc(b, nameB);
  // A file that cannot be read counts as different. Both callers then leave the kept copy where it
  // is instead of deleting what may be the last copy.
  return crcA && crcB && *crcA == *crcB;
}

// The entries of a folder just opened, or why either failed.
Result<std::vector<DirEntry>> ListOpened(const Result<std::unique_ptr<Folder>>& folder) {
  if (!folder) return folder.error();
  return (*folder)->list("*");
}

// Deletes the kept copy of slot; one already gone is no problem.
void DropKeptCopy(const StepContext& c, Shards& shards, size_t slot) {
  auto shard = shards.of(slot);
  if (!shard) {
    if (!shard.error().missing()) c.problem(JoinPath(c.staging.path(), ShardName(slot)), shard.error().reason);
    return;
  }
  if (Status deleted = DeleteStaged(**shard, KeptName(slot)); !deleted && !deleted.error().missing())
    c.problem(JoinPath((*shard)->path(), KeptName(slot)), deleted.error().reason);
}

// A shard of the staging folder, listed before anything is deleted so that
// progress can tell the files deleted of all.
struct ListedShard {
  std::string name;
  std::unique_ptr<Folder> folder;
  std::vector<DirEntry> files;
};

// Empties a listed shard and removes it, unless it keeps a copy of a
// replaced file; true when it is gone.
bool DismantleShard(const StepContext& c, ListedShard& listed, const std::function<void()>& step) {
  bool clear = true;
  for (const DirEntry& f : listed.files) {
    step();
    bool kept = false;
    // A kept copy may be all that is left of a replaced or removed file, so it is reported and
    // left, and its shard stays with it. The other files of the shard are still deleted. Kept
    // copies that are no longer wanted must be dropped before Dismantle runs.
    if (SlotOfName(f.name, kept) && kept) {
      c.problem(JoinPath(listed.folder->path(), f.name), "a copy of a replaced file is kept here");
      clear = false;
    } else if (Status deleted = DeleteStaged(*listed.folder, f.name); !deleted) {
      clear = c.failed(JoinPath(listed.folder->path(), f.name), deleted.error());
    }
  }
  // Closes our handle on the shard before the folder itself is removed through its parent.
  listed.folder.reset();
  step();
  if (!clear) return false;
  if (Status removed = c.staging.removeFolder(listed.name); !removed)
    return c.failed(JoinPath(c.staging.path(), listed.name), removed.error());
  return true;
}

// Low byte first, the order in which ApplySwitch writes a tag: the bytes 01 02 00 00 give 0x0201,
// which is 513.
uint32_t WordOf(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

}  // namespace

// Without a problems list the text is dropped, so callers must still go by the returned result.
void StepContext::problem(const std::string& path, const std::string& why) const {
  if (problems) problems->push_back(path + ": " + why);
}

// The false it returns lets a caller note the problem and clear its result in one expression, as
// Dismantle does with clear = c.failed(...).
bool StepContext::failed(const std::string& path, const Error& why) const {
  problem(path, why.reason);
  return false;
}

// Changes nothing on disk. Any doubt ends in Unchecked with a reason, and what was gathered up to
// then stays in the state. Without a staging folder the state keeps its defaults. The checks run
// from the journal to the home folder's identity, then the kept copies, then the marks, since each
// needs what the ones before it established.
PendingState InspectStaging(Folder& home, Folder* staging) {
  PendingState state;
  if (!staging) return state;
  const auto unchecked = [&state](std::string why) {
    state.stage = PendingState::Stage::Unchecked;
    state.why = std::move(why);
    return state;
  };
  state.journal = ReadJournal(*staging);

  std::vector<std::pair<size_t, std::string>> kept;
  auto entries = staging->list("*");
  if (!entries) return unchecked("its folder cannot be listed: " + entries.error().reason);
  for (const DirEntry& e : *entries) {
    if (e.name == kJournalName || e.name == kCommitName || e.name == kAbortName) continue;
    // A loose file or a link is counted as staged but not entered. The count alone keeps a folder
    // without a usable journal from being told as a mere leftover.
    if (e.kind != PathKind::Folder || e.link) {
      ++state.stagedFiles;
      continue;
    }
    auto shard = staging->openFolder(e.name, false);
    auto files = ListOpened(shard);
    if (!files) return unchecked("its folder " + e.name + " cannot be listed: " + files.error().reason);
    for (const DirEntry& f : *files) {
      ++state.stagedFiles;
      bool isKept = false;
      const auto slot = SlotOfName(f.name, isKept);
      if (isKept && slot) kept.emplace_back(*slot, JoinPath((*shard)->path(), f.name));
    }
  }

  using State = JournalReading::State;
  // Nothing was staged yet, or everything was already cleared away, when the folder holds no more
  // than marks; then nothing is lost by calling it a leftover. With even one other file, the
  // missing journal leaves its purpose unknown.
  if (state.journal.state == State::Missing || state.journal.state == State::Empty) {
    if (state.stagedFiles == 0) {
      state.stage = PendingState::Stage::Leftover;
      return state;
    }
    return unchecked(state.journal.state == State::Missing ? "its journal is missing" : "its journal is empty");
  }
  if (state.journal.state == State::Damaged) return unchecked(state.journal.damage);

  const auto self = home.selfIdentity();
  if (!self) return unchecked("the installation folder cannot be looked at: " + self.error().reason);
  // A copied installation brings its staging folder and journal along, but the copy of the home
  // folder has an identity of its own and so does not match.
  if (*self != state.journal.content.home)
    return unchecked("it was begun in another folder; this one may be a copy or a restored backup of that");

  const Placements& placements = state.journal.content.placements;
  // The slots that may hold a kept copy: those of replacing placements and of removed files. If
  // the journal names slots 4 and 9 and copies are found for 4, 9 and 12, the path of 12 is
  // unaccounted for and the stage becomes Unchecked.
  std::set<size_t> named;
  for (size_t i = 0; i < placements.size(); ++i)
    if (placements.replaces(i)) named.insert(placements.slot(i));
  for (const Removal& removal : state.journal.content.removals)
    if (!removal.folder) named.insert(removal.slot);
  for (const auto& [slot, path] : kept)
    if (named.count(slot) == 0) state.unaccounted.push_back(path);
  if (!state.unaccounted.empty())
    return unchecked(std::to_string(state.unaccounted.size()) +
                     (state.unaccounted.size() == 1 ? " copy of a replaced file is" : " copies of replaced files are") +
                     " kept that its journal does not name");

  const CommitReading commit = ReadCommit(*staging, state.journal);
  if (commit.state == CommitReading::State::Damaged) return unchecked(commit.damage);
  bool aborted = false;
  if (commit.state == CommitReading::State::Valid) {
    // The abort mark matters only beside a valid commit. Failing to look at it must not pass for
    // its absence, or an aborted change would be told as committed and carried forward.
    const auto abort = staging->attributes(kAbortName);
    if (!abort) return unchecked("its abort mark cannot be looked at: " + abort.error().reason);
    aborted = abort->has_value();
  }
  state.stage = commit.state != CommitReading::State::Valid ? PendingState::Stage::Uncommitted
                : aborted                                   ? PendingState::Stage::Aborted
                                                            : PendingState::Stage::Committed;
  return state;
}

// May be repeated after an interruption: with the staged file gone, the placement counts as done
// if the destination holds that very file. Returns true only when the file is in place; otherwise
// the reason is reported under its path in the installation.
bool CompletePlacement(const StepContext& c, FolderCache& folders, Shards& shards, const Placements& placements,
                       size_t i) {
  const size_t slot = placements.slot(i);
  const std::string name(placements.name(i));
  const std::string where = JoinPath(c.home.path(), placements.folder(i) + name);
  auto entry = folders.get(placements.folder(i), true);
  if (!entry) {
    c.problem(where, entry.error().reason);
    return false;
  }
  Folder& destination = *(*entry)->handle;
  const auto staged = shards.stat(SlotName(slot), slot);
  if (!staged) {
    c.problem(where, staged.error().reason);
    return false;
  }
  if (!*staged) {
    // Moved in place by an earlier run, if what is there is that file.
    const auto current = destination.stat(name);
    // Nothing staged and nothing in place means the file is lost, while a failed look leaves it
    // unknown; the two are reported differently.
    if (!current || !*current) {
      c.problem(where, current ? "the file staged for it is missing" : current.error().reason);
      return false;
    }
    auto placed = IsStagedFile(c, destination, name, **current, placements, i);
    if (!placed) c.problem(where, placed.error().reason);
    if (placed && !*placed) c.problem(where, "the file staged for it is missing");
    return placed && *placed;
  }
  // Open: it holds what was just found.
  Folder& shard = **shards.of(slot);
  // Checked before the move, so that a foreign or damaged file under the slot's name does not take
  // the destination's place.
  auto sound = IsStagedFile(c, shard, SlotName(slot), **staged, placements, i);
  if (!sound || !*sound) {
    c.problem(where, sound ? "the file staged for it is not the one its journal names" : sound.error().reason);
    return false;
  }
  if (Status moved = shard.move(SlotName(slot), destination, name, true); !moved) {
    c.problem(where, moved.error().reason);
    return false;
  }
  return true;
}

// Takes back the first upTo placements, last one first. A failure is reported and makes the result
// false, but the remaining placements are still undone. What to do is decided from two findings:
// whether a kept copy exists, and whether the file in place is this change's, another one or
// missing.
bool UndoPlacements(const StepContext& c, const Placements& placements, size_t upTo) {
  FolderCache folders(c.home);
  Shards shards(c.staging);
  bool all = true;
  const auto fail = [&](const std::string& where, const std::string& why) {
    c.problem(where, why);
    all = false;
  };
  const size_t total = std::min(upTo, placements.size());
  for (size_t i = total; i-- > 0;) {
    // Counts upward although i runs down: of 5 placements the first pass has i = 4 and reports 1
    // of 5.
    if (c.progress) c.progress(total - i, total);
    const size_t slot = placements.slot(i);
    const std::string name(placements.name(i));
    const std::string where = JoinPath(c.home.path(), placements.folder(i) + name);
    // Looked up before the destination folder, because a missing folder is harmless only when no
    // kept copy is waiting to go back into it.
    const auto kept = shards.stat(KeptName(slot), slot);
    if (!kept) {
      fail(where, kept.error().reason);
      continue;
    }
    auto entry = folders.get(placements.folder(i));
    if (!entry) {
      // Nothing of ours can be in a folder that is not there.
      if (*kept || !entry.error().missing()) fail(where, entry.error().reason);
      continue;
    }
    Folder& destination = *(*entry)->handle;
    const auto current = destination.stat(name);
    if (!current) {
      fail(where, current.error().reason);
      continue;
    }
    // Stays false when nothing is in place. An error while comparing must not be read as either
    // answer: one would delete the file, the other could leave ours behind.
    Result<bool> ours = false;
    if (*current) ours = IsStagedFile(c, destination, name, **current, placements, i);
    if (!ours) {
      fail(where, ours.error().reason);
      continue;
    }
    // Open where a kept copy was found.
    Folder* shard = *kept ? *shards.of(slot) : nullptr;
    // Stays a success when no branch below acts: with no kept copy, an empty place or a file that
    // is not ours means there is nothing to take back.
    Status done;
    // Our file gives way to the kept copy, or is deleted if it replaced nothing. If it did replace
    // a file whose copy is gone, it stays, since deleting it would leave neither.
    if (*ours) {
      if (shard)
        done = shard->move(KeptName(slot), destination, name, true);
      else if (!placements.replaces(i))
        done = DeleteStaged(destination, name);
      else {
        fail(where, "the copy of the file it replaced is missing");
        continue;
      }
    } else if (!*current) {
      if (shard) done = shard->move(KeptName(slot), destination, name, false);
    } else if (shard) {
      // The replaced file itself is still in place: its kept copy is only a
      // second name of it.
      if (SameBytes(destination, name, **current, *shard, KeptName(slot), **kept)) {
        done = DeleteStaged(*shard, KeptName(slot));
      } else {
        fail(where, "a file that is not this change's is in place; the file it replaced is kept as " +
                        JoinPath(shard->path(), KeptName(slot)));
        continue;
      }
    }
    if (!done) fail(where, done.error().reason);
  }
  return all;
}

// Built from the journal's contents without a look at the disk, so a listed copy may not be there.
// Removed folders are left out because no copy of them is kept, and so are removals without a
// recorded identity.
std::vector<KeptFile> KeptFiles(const Placements& placements, const std::vector<Removal>& removals) {
  std::vector<KeptFile> kept;
  for (size_t i = 0; i < placements.size(); ++i)
    if (placements.replaces(i))
      kept.push_back({placements.folder(i) + std::string(placements.name(i)), ShardName(placements.slot(i)),
                      KeptName(placements.slot(i))});
  for (const Removal& removal : removals)
    if (!removal.folder && removal.identity)
      kept.push_back({removal.relative, ShardName(removal.slot), KeptName(removal.slot)});
  return kept;
}

// Has to run while the journal still exists, as its identity is handed over with the list, and
// before the kept copies are dropped. Without that identity nothing is offered.
void OfferKeptCopies(const StepContext& c, const KeptCopiesTaker& keep, const Placements& placements,
                     const std::vector<Removal>& removals) {
  if (!keep) return;
  const auto journal = c.staging.identity(kJournalName);
  if (!journal || !*journal) return;
  keep(**journal, c.staging, KeptFiles(placements, removals));
}

// A null done drops the copies of every replacing placement. Otherwise done is indexed by
// placement and must be as long as placements; the copy of one marked false stays, so that it can
// still be put back.
void DropKeptCopies(const StepContext& c, const Placements& placements, const std::vector<bool>* done) {
  Shards shards(c.staging);
  for (size_t i = 0; i < placements.size(); ++i) {
    if (!placements.replaces(i) || (done && !(*done)[i])) continue;
    DropKeptCopy(c, shards, placements.slot(i));
  }
}

// Unlike DropKeptCopies, deletes a copy only when the file in place proves to hold the same bytes.
// A copy already gone is fine; one that has to stay is reported and makes the result false.
bool DropRedundantKeptCopies(const StepContext& c, const Placements& placements) {
  FolderCache folders(c.home);
  Shards shards(c.staging);
  bool all = true;
  for (size_t i = 0; i < placements.size(); ++i) {
    if (!placements.replaces(i)) continue;
    const size_t slot = placements.slot(i);
    const std::string keptPath = JoinPath(c.staging.path(), ShardName(slot) + "\\" + KeptName(slot));
    const auto kept = shards.stat(KeptName(slot), slot);
    if (!kept) {
      c.problem(keptPath, kept.error().reason);
      all = false;
      continue;
    }
    if (!*kept) continue;
    const std::string name(placements.name(i));
    auto entry = folders.get(placements.folder(i));
    // What cannot be looked at is not proven the same.
    std::optional<EntryStat> current;
    if (entry)
      if (auto looked = (*entry)->handle->stat(name)) current = *looked;
    Folder& shard = **shards.of(slot);
    // current is set only after the folder was opened and the file found, so entry may be used
    // here without another test.
    if (current && SameBytes(*(*entry)->handle, name, *current, shard, KeptName(slot), **kept)) {
      const Status deleted = DeleteStaged(shard, KeptName(slot));
      if (deleted) continue;
      c.problem(keptPath, deleted.error().reason);
    } else {
      c.problem(JoinPath(c.home.path(), placements.folder(i) + name),
                "the file in place is not the one its kept copy was made of; the copy is kept as " + keptPath);
    }
    all = false;
  }
  return all;
}

// A file is not deleted but moved into the shard of its slot, from where UndoRemovals can bring it
// back until DropRemovedCopies deletes it. A folder is removed outright, so the removals of its
// contents must come before its own. Missing means that there was nothing left to remove, Refused
// that the entry must stay, and Failed that the attempt itself went wrong.
Deletion Remove(Folder& home, Shards& shards, const Removal& removal, bool sameLocation, Error& why) {
  auto [parentPath, leaf] = SplitLast(removal.relative);
  if (leaf.empty() || leaf == "..") {
    why = Error::Because("the path leads out of the installation folder");
    return Deletion::Refused;
  }
  auto parent = OpenFolderBelow(home, parentPath);
  if (!parent) {
    why = parent.error();
    // A link or a file on the way: what was confirmed is not there.
    return why.code == ENOENT || why.code == 0 ? Deletion::Missing : Deletion::Failed;
  }
  // The name as the disk spells it is used from here on, since the recorded one may differ in
  // case.
  const auto found = (*parent)->findName(leaf);
  if (!found) {
    why = found.error();
    return Deletion::Failed;
  }
  if (!*found) return Deletion::Missing;
  const std::string& name = **found;
  if (removal.folder) {
    const Status removed = (*parent)->removeFolder(name);
    if (removed) return Deletion::Done;
    why = removed.error();
    // A folder that is still not empty ends here as Refused.
    return why.missing() ? Deletion::Missing : Deletion::Refused;
  }
  const auto looked = (*parent)->stat(name);
  if (!looked) {
    why = looked.error();
    return Deletion::Failed;
  }
  if (!*looked) return Deletion::Missing;
  const EntryStat& stat = **looked;
  // Another file under the name now: not the one confirmed.
  if (removal.identity && sameLocation && stat.identity != *removal.identity) return Deletion::Missing;
  if (stat.attributes & AttrDirectory) {
    why = Error::FromErrno(EISDIR);
    return Deletion::Refused;
  }
  // A read-only file is not deleted, as on Windows.
  if (stat.attributes & AttrReadOnly) {
    why = Error::FromErrno(EACCES);
    return Deletion::Refused;
  }
  auto shard = shards.of(removal.slot, true);
  const Status moved = shard ? (*parent)->move(name, **shard, KeptName(removal.slot), false) : Status(shard.error());
  if (!moved) {
    why = moved.error();
    return Deletion::Failed;
  }
  return Deletion::Done;
}

// Asks in advance, moving nothing, whether Remove would refuse the file for being a directory or
// read-only. A missing file or parent gives false, as Remove would call it Missing. For a folder
// the answer is false without a look: whether it is empty shows only once its contents are gone.
Result<bool> RemovalRefused(Folder& home, const Removal& removal) {
  if (removal.folder) return false;
  auto [parentPath, leaf] = SplitLast(removal.relative);
  auto parent = OpenFolderBelow(home, parentPath);
  if (!parent) return parent.error().code == ENOENT || parent.error().code == 0 ? Result<bool>(false) : parent.error();
  const auto found = (*parent)->findName(leaf);
  if (!found) return found.error();
  if (!*found) return false;
  const auto looked = (*parent)->stat(**found);
  if (!looked) return looked.error();
  return *looked && ((*looked)->attributes & (AttrDirectory | AttrReadOnly)) != 0;
}

bool UndoRemovals(const StepContext& c, const std::vector<Removal>& removals, size_t upTo) {
  Shards shards(c.staging);
  bool all = true;
  // Backwards, so that folders return before their files: after removing Lib\a, Lib\b and then
  // Lib, it makes Lib first and then moves b and a back.
  for (size_t i = std::min(upTo, removals.size()); i-- > 0;) {
    const Removal& removal = removals[i];
    const std::string where = JoinPath(c.home.path(), removal.relative);
    auto [parentPath, leaf] = SplitLast(removal.relative);
    if (removal.folder) {
      // Made again, so that what was in it can go back.
      if (auto made = OpenFolderBelow(c.home, removal.relative, true); !made) {
        c.problem(where, made.error().reason);
        all = false;
      }
      continue;
    }
    const auto kept = shards.stat(KeptName(removal.slot), removal.slot);
    if (!kept) {
      c.problem(where, kept.error().reason);
      all = false;
      continue;
    }
    // No kept copy means that the file was not moved away or is already back.
    if (!*kept) continue;
    auto parent = OpenFolderBelow(c.home, parentPath, true);
    Folder& shard = **shards.of(removal.slot);
    const Status back = parent ? shard.move(KeptName(removal.slot), **parent, leaf, false) : Status(parent.error());
    if (!back) {
      c.problem(where, back.error().reason + "; the file is kept as " + JoinPath(shard.path(), KeptName(removal.slot)));
      all = false;
    }
  }
  return all;
}

void DropRemovedCopies(const StepContext& c, const std::vector<Removal>& removals) {
  Shards shards(c.staging);
  for (const Removal& removal : removals)
    if (!removal.folder) DropKeptCopy(c, shards, removal.slot);
}

// Exchanges the four-byte state tag at the start of a file, from one value to the other or, with
// forward false, back again. The tag found must fit one of the two states or a mixture of them;
// anything else is left unwritten.
Status ApplySwitch(Folder& home, const TagSwitch& change, bool forward, bool sameLocation) {
  const uint32_t from = forward ? change.from : change.to;
  const uint32_t to = forward ? change.to : change.from;
  auto [parentPath, leaf] = SplitLast(change.relative);
  auto parent = OpenFolderBelow(home, parentPath);
  if (!parent) return parent.error();
  const auto name = (*parent)->findName(leaf);
  if (!name) return name.error();
  if (!*name) return Error::Because("the file is missing");
  // A failed look is not reported here; the opening that follows then decides.
  const auto attributes = (*parent)->attributes(**name);
  if (attributes && *attributes && (**attributes & AttrReparsePoint)) return Error::Because("it is a symbolic link");
  auto opened = (*parent)->openReadWrite(**name);
  if (!opened) return opened.error();
  File& file = **opened;
  // The identity is taken from the open file, not from its name, so it belongs to the very file
  // that is written below.
  if (sameLocation) {
    const auto id = file.identity();
    if (!id) return id.error();
    if (*id != change.identity) return Error::Because("it is not the file its journal names");
  }
  unsigned char head[4] = {0, 0, 0, 0};
  const auto read = ReadAt(file, 0, head, sizeof head);
  if (!read) return read.error();
  const size_t got = *read;
  const uint32_t tag = WordOf(head);
  // Already switched, so a repeated run writes nothing.
  if (tag == to) return {};
  // A write of the tag that the disk took only part of leaves each byte of
  // one tag or the other: ours to finish.
  bool torn = got == 4;
  // Each byte must match the same byte of one of the tags. Between 0x11111111 and 0x22222222, the
  // value 0x11112222 passes as half written, while 0x11113322 fails on its 0x33. An untouched old
  // tag passes too.
  for (int shift = 0; shift < 32 && torn; shift += 8)
    torn = ((tag >> shift) & 0xFF) == ((from >> shift) & 0xFF) || ((tag >> shift) & 0xFF) == ((to >> shift) & 0xFF);
  if (!torn) return Error::Because("it holds neither state tag");
  const unsigned char bytes[4] = {static_cast<unsigned char>(to), static_cast<unsigned char>(to >> 8),
                                  static_cast<unsigned char>(to >> 16), static_cast<unsigned char>(to >> 24)};
  if (Status sought = file.seek(0); !sought) return sought;
  if (Status put = WriteAll(file, bytes, 4); !put) return put;
  return file.sync();
}

bool ApplySwitch(const StepContext& c, const TagSwitch& change, bool forward) {
  const Status done = ApplySwitch(c.home, change, forward, c.sameLocation);
  if (!done) c.problem(JoinPath(c.home.path(), change.relative), done.error().reason);
  return static_cast<bool>(done);
}

// Clears the loose files and shards first, then the folders the change made, and the marks and the
// staging folder last. Failures before the marks are collected so that as much as possible is
// cleared, but any one of them leaves the journal in place for a later run.
bool Dismantle(const StepContext& c, const std::vector<std::string>& made) {
  auto entries = c.staging.list("*");
  if (!entries) return c.failed(c.staging.path(), entries.error());
  bool clear = true;
  std::vector<ListedShard> shards;
  size_t total = 0, done = 0;
  const auto isMark = [](const std::string& name) {
    return name == kJournalName || name == kCommitName || name == kAbortName;
  };
  for (const DirEntry& e : *entries) {
    if (isMark(e.name)) continue;
    ++total;
    if (e.kind != PathKind::Folder || e.link) continue;
    auto shard = c.staging.openFolder(e.name, false);
    auto files = ListOpened(shard);
    if (!files) {
      clear = c.failed(JoinPath(c.staging.path(), e.name), files.error());
      continue;
    }
    // Gives the total that step counts towards: a shard with 5 files and one loose file make 6 + 1
    // = 7 steps.
    total += files->size();
    shards.push_back({e.name, std::move(*shard), std::move(*files)});
  }
  const std::function<void()> step = [&] {
    if (c.progress) c.progress(++done, total);
  };
  for (const DirEntry& e : *entries) {
    if (isMark(e.name) || (e.kind == PathKind::Folder && !e.link)) continue;
    if (Status deleted = DeleteStaged(c.staging, e.name); !deleted)
      clear = c.failed(JoinPath(c.staging.path(), e.name), deleted.error());
    step();
  }
  // The call stands before the &&, so that the remaining shards are still dismantled after one has
  // failed.
  for (ListedShard& listed : shards) clear = DismantleShard(c, listed, step) && clear;
  // Each only when empty: a folder that holds anything now is not ours alone.
  for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
    // Going through made from its end removes the inner folder first when parents are listed
    // before what they hold, as in A and then A\B.
    auto [parentPath, leaf] = SplitLast(*folder);
    auto parent = OpenFolderBelow(c.home, parentPath);
    if (!parent) {
      if (parent.error().missing()) continue;
      clear = c.failed(JoinPath(c.home.path(), *folder), parent.error());
      continue;
    }
    const Status removed = (*parent)->removeFolder(leaf);
    const int why = removed ? 0 : removed.error().code;
    // A folder already gone or still in use by other files is no failure; a system may report a
    // folder that is not empty as either ENOTEMPTY or EEXIST.
    if (why != 0 && why != ENOENT && why != ENOTEMPTY && why != EEXIST)
      clear = c.failed(JoinPath(c.home.path(), *folder), removed.error());
  }
  if (!clear) return false;
  // The journal goes first: with nothing staged, the marks it leaves are
  // nothing at stake, where a journal left without its commit would be
  // settled again and told as undone, a change that was complete.
  for (const char* mark : {kJournalName, kCommitName, kAbortName})
    if (Status deleted = c.staging.deleteFile(mark); !deleted && !deleted.error().missing())
      return c.failed(JoinPath(c.staging.path(), mark), deleted.error());
  // Comes last because the folder must be empty, and the marks were the last things in it.
  if (Status removed = c.home.removeFolder(kChangeFolder); !removed) return c.failed(c.staging.path(), removed.error());
  return true;
}

}  // namespace kestrel
