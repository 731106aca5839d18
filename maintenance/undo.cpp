/*
 * Reverses one recorded change in two phases: a plan is made and checked without changing a file,
 * then carried out as a new recorded change. UndoChange has MakePlan compare the record, the kept
 * copies and the files on disk, and shows the resulting Plan as a question. It then takes the
 * installation lock and plans again until the result equals what the user confirmed. Only after
 * that are the steps staged or noted in a FileChange and committed together. Refusals and failures
 * travel back in a Planned, which Tell shows and turns into the outcome.
 */
#include "maintenance/undo.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "change/file_change.h"
#include "change/journal.h"
#include "common/installation_lock.h"
#include "platform/files/windows_path.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "record/record.h"
#include "record/recording.h"

namespace kestrel {

namespace {

// The two state tags a switch writes, for switches recorded without the
// tag they replaced.
constexpr uint32_t kEnabledTag = 0x50555245;
constexpr uint32_t kDisabledTag = 0x4241434B;

struct Step {
  enum class Kind { PutBack, Erase, SwitchBack } kind = Kind::PutBack;
  std::string path;  // below the installation folder, as recorded
  std::string library;
  KeptCopy copy;     // put back: its bytes
  uint32_t from = 0, to = 0;  // switched back
};

struct Plan {
  RecordedChange change;
  std::vector<Step> steps;
  // Compares what the question showed: the number, and each step's kind and path in order.
  // Contents need no comparison, because MakePlan checks the files against the record each time
  // before it yields a plan.
  bool operator==(const Plan& other) const {
    if (change.number != other.change.number || steps.size() != other.steps.size()) return false;
    for (size_t i = 0; i < steps.size(); ++i)
      if (steps[i].kind != other.steps[i].kind || steps[i].path != other.steps[i].path) return false;
    return true;
  }
};

// Why a plan could not be made: the user is told text (a refusal), or why
// (a failure).
struct Planned {
  // Empty in two cases: a refusal or failure, and nothing to undo. In the second, outcome still
  // says Undone, so callers must test MakePlan's nothing flag before they look here.
  std::optional<Plan> plan;
  UndoOutcome outcome = UndoOutcome::Undone;
  std::string text;
  std::string why;
};

Planned Refusal(std::string text) { return {std::nullopt, UndoOutcome::Refused, std::move(text), {}}; }
Planned Failure(std::string text, std::string why) {
  return {std::nullopt, UndoOutcome::Failed, std::move(text), std::move(why)};
}

std::string Describe(const RecordedChange& change) {
  std::string names;
  for (const std::string& name : change.names) names += (names.empty() ? "" : ", ") + name;
  return "change " + std::to_string(change.number) + " (" + ActionText(change.action) +
         (names.empty() ? "" : " " + names) + ")";
}

// What is at path below home now: nothing, or its length and CRC-32 (and
// its first four bytes, a state tag where it has one). Never through a link.
struct Found {
  bool there = false;
  uint64_t size = 0;
  uint32_t crc = 0;
  uint32_t tag = 0;
  bool readOnly = false;
};

Result<Found> Look(Folder& folder, const std::string& name) {
  Found found;
  const auto attributes = folder.attributes(name);
  if (!attributes) return attributes.error();
  if (!*attributes) return found;
  found.there = true;
  found.readOnly = (**attributes & AttrReadOnly) != 0;
  // A folder or a link under the name is no file of the change.
  if (**attributes & (AttrDirectory | AttrReparsePoint)) {
    // No real file has this length, so the comparison with a recorded size fails and the caller
    // refuses; there stays true, so a deleted file's path counts as taken.
    found.size = UINT64_MAX;
    return found;
  }
  auto file = folder.openRead(name);
  if (!file) return file.error();
  const Status read = ReadPieces(**file, [&found](std::string_view piece) {
    // The tag may be split between pieces, so found.size serves as the piece's offset in the file
    // and grows after this loop. With a first piece of 3 bytes, byte 0 of the next is at offset 3
    // and is shifted by 24 bits.
    for (size_t i = 0; i < piece.size() && found.size + i < 4; ++i)
      found.tag |= static_cast<uint32_t>(static_cast<unsigned char>(piece[i])) << (8 * (found.size + i));
    found.crc = Crc32(found.crc, piece);
    found.size += piece.size();
    return true;
  });
  if (!read) return read.error();
  return found;
}

Result<Found> LookBelow(Folder& home, const std::string& path) {
  auto parent = OpenFolderBelow(home, FolderPart(path));
  if (!parent) {
    // A folder missing on the way holds nothing; a link on the way is no
    // way to the change's file.
    if (parent.error().code == ENOENT) return Found{};
    if (parent.error().code == 0) return Found{true, UINT64_MAX, 0, 0};
    return parent.error();
  }
  const auto name = (*parent)->findName(FileNamePart(path));
  if (!name) return name.error();
  if (!*name) return Found{};
  return Look(**parent, **name);
}

// Whether a later change stands between the change and now on a path: one
// that is not undone, and is not an undo of a change after it (the two
// cancel out).
bool Stands(const RecordedChange& later, const RecordedChange& change) {
  if (later.undoneBy) return false;
  // For change 5: if 8 undid 7, both drop out, 7 by undoneBy and 8 here. If 8 undid 3, it stands,
  // because it came after change 5 and may have altered the same files.
  if (later.action == RecordedAction::Undo && later.undoes && *later.undoes > change.number) return false;
  return true;
}

// Searches from the newest change back. Without a number, undo records are passed over, so
// repeated calls step further back rather than reversing the last undo. A given number matches
// even an undone change, which MakePlan then refuses.
std::optional<size_t> Pick(const std::vector<RecordedChange>& changes, std::optional<int64_t> number) {
  for (size_t i = changes.size(); i-- > 0;) {
    const RecordedChange& c = changes[i];
    if (number ? c.number == *number : !c.undoneBy && c.action != RecordedAction::Undo) return i;
  }
  return std::nullopt;
}

// What undoing the change takes, checked against the record and the files:
// a refusal changes nothing.
Planned MakePlan(FileSystem& fs, Folder& home, const std::string& homePath, std::optional<int64_t> number,
                 bool& nothing) {
  nothing = false;
  auto record = Record::OpenForReading(fs, homePath);
  if (!record) return Failure("The installation's record could not be read.", record.error().reason);
  if (!*record) {
    nothing = true;
    return {};
  }
  auto changes = (*record)->changes(true);
  if (!changes) return Failure("The installation's record could not be read.", changes.error().reason);
  const auto at = Pick(*changes, number);
  if (!at) {
    if (number) return Refusal("There is no change " + std::to_string(*number) + " in the record.");
    nothing = true;
    return {};
  }
  const RecordedChange& change = (*changes)[*at];
  const std::string cannot = "Change " + std::to_string(change.number) + " cannot be undone: ";
  if (change.undoneBy)
    return Refusal(cannot + "change " + std::to_string(*change.undoneBy) + " undid it already.");

  std::set<std::string> paths;
  for (const RecordedFile& file : change.files) paths.insert(FoldCase(file.path));
  for (size_t i = *at + 1; i < changes->size(); ++i) {
    const RecordedChange& later = (*changes)[i];
    if (!Stands(later, change)) continue;
    for (const RecordedFile& file : later.files)
      if (paths.count(FoldCase(file.path)))
        return Refusal(cannot + "change " + std::to_string(later.number) + " changed its file " +
                       DisplayPath(homePath + file.path) + " since.");
  }

  Plan plan;
  plan.change = change;
  // Placed and Switched files are reversed without old bytes, so a change made up of these can be
  // undone even after its copies were pruned.
  bool needsCopies = false;
  for (const RecordedFile& file : change.files)
    needsCopies = needsCopies || file.what == RecordedFile::What::Replaced || file.what == RecordedFile::What::Deleted;
  std::vector<KeptCopy> copies;
  if (needsCopies) {
    if (change.kept == KeptState::Pruned) return Refusal(cannot + "its kept copies were pruned.");
    if (change.kept != KeptState::Whole) return Refusal(cannot + "its kept copies are gone.");
    auto kept = (*record)->keptCopies(change.number);
    if (!kept) return Failure("The installation's record could not be read.", kept.error().reason);
    copies = std::move(*kept);
  }
  // Should a change list a path twice, marking copies as used gives each entry its own copy, in
  // list order, where a plain search would return the first one both times.
  std::vector<bool> used(copies.size(), false);
  const auto copyOf = [&](const std::string& path) -> const KeptCopy* {
    for (size_t i = 0; i < copies.size(); ++i)
      if (!used[i] && copies[i].path == path) {
        used[i] = true;
        return &copies[i];
      }
    return nullptr;
  };
  std::unique_ptr<Folder> store;
  if (needsCopies) {
    auto opened = OpenFolderBelow(home, KeptCopiesFolder(change.number));
    if (!opened) return Refusal(cannot + "its kept copies are gone.");
    store = std::move(*opened);
  }

  // Each file is checked before a step for it is added, and the first that fails ends the whole
  // plan, so a plan never covers just part of a change.
  for (const RecordedFile& file : change.files) {
    const std::string shown = DisplayPath(homePath + file.path);
    auto now = LookBelow(home, file.path);
    if (!now) return Failure("The files of " + Describe(change) + " could not be checked.", shown + ": " + now.error().reason);
    const std::string mine = cannot + shown + " is no longer what it left there; it stays as it is.";
    Step step;
    step.path = file.path;
    step.library = file.library;
    switch (file.what) {
      case RecordedFile::What::Placed:
      case RecordedFile::What::Replaced:
        if (!now->there || now->size != file.size || now->crc != file.crc) return Refusal(mine);
        // Neither replaced nor erased, as on Windows.
        if (now->readOnly) return Refusal(cannot + shown + " is read-only; it stays as it is.");
        if (file.what == RecordedFile::What::Placed) {
          step.kind = Step::Kind::Erase;
          break;
        }
        [[fallthrough]];
      case RecordedFile::What::Deleted: {
        if (file.what == RecordedFile::What::Deleted && now->there)
          return Refusal(cannot + shown + " is there again; it stays as it is.");
        // Matches the path exactly as recorded, without folding. The copy's position, written as a
        // number, is its file name in the store.
        const KeptCopy* copy = copyOf(file.path);
        if (!copy) return Refusal(cannot + "its kept copies are gone.");
        // A copy that is not what was kept is never put in place.
        auto held = Look(*store, std::to_string(copy->position));
        if (!held || !held->there || held->size != copy->size || held->crc != copy->crc)
          return Refusal(cannot + "its kept copies are gone (" + DisplayPath(JoinPath(store->path(), std::to_string(copy->position))) +
                         (held && held->there ? " is not what was kept" : " is missing") + ").");
        step.kind = Step::Kind::PutBack;
        step.copy = *copy;
        break;
      }
      case RecordedFile::What::Switched: {
        if (!file.tag) return Refusal(cannot + "the record does not say which state tag it wrote.");
        // The recorded earlier tag wins. Without one, the pair is assumed: 0x50555245 goes back to
        // 0x4241434B and the reverse. Another tag gives 0 and is refused, as is a recorded earlier
        // tag of 0.
        const uint32_t back = file.tagBefore ? *file.tagBefore
                              : *file.tag == kEnabledTag ? kDisabledTag
                              : *file.tag == kDisabledTag ? kEnabledTag
                                                          : 0;
        if (back == 0) return Refusal(cannot + "the record does not say which state tag it replaced.");
        // A tag needs four bytes to be complete. Size and CRC are not compared here, so other
        // edits to the file do not stop the switch as long as the tag still matches.
        if (!now->there || now->size < 4 || now->tag != *file.tag) return Refusal(mine);
        step.kind = Step::Kind::SwitchBack;
        step.from = *file.tag;
        step.to = back;
        break;
      }
    }
    plan.steps.push_back(std::move(step));
  }
  if (plan.steps.empty()) return Refusal(cannot + "it changed no file.");
  Planned planned;
  planned.plan = std::move(plan);
  return planned;
}

std::string Question(const std::string& homePath, const Plan& plan) {
  std::string text = "Undo " + Describe(plan.change) + ".\n";
  const auto part = [&](Step::Kind kind, const char* head) {
    std::string lines;
    for (const Step& step : plan.steps)
      if (step.kind == kind) lines += "- " + DisplayPath(homePath + step.path) + "\n";
    if (!lines.empty()) text += head + lines;
  };
  part(Step::Kind::Erase, "The following file(s) will be erased :\n");
  part(Step::Kind::PutBack, "The following file(s) will be put back as they were :\n");
  part(Step::Kind::SwitchBack, "The following file(s) will be switched back :\n");
  return text + "Continue ?\n";
}

// Expects a Planned made by Refusal or Failure. Whatever is not Refused is told as a failure, with
// the statement that nothing was changed, so it must not be used for a commit that is still
// pending.
UndoOutcome Tell(Interaction& ui, const Planned& planned) {
  if (planned.outcome == UndoOutcome::Refused)
    ui.message("Information", planned.text, MessageIcon::Information);
  else
    ui.message("WARNING", planned.text + " Nothing was changed.", MessageIcon::Warning, planned.why);
  return planned.outcome;
}

// Writes a kept copy into the staged file, checking on the way that it is
// still what was kept.
Status CopyKept(Folder& store, const KeptCopy& copy, File& to) {
  auto from = store.openRead(std::to_string(copy.position));
  if (!from) return from.error();
  uint64_t size = 0;
  uint32_t crc = 0;
  Status put;
  const Status read = ReadPieces(**from, [&](std::string_view piece) {
    crc = Crc32(crc, piece);
    size += piece.size();
    put = WriteAll(to, piece.data(), piece.size());
    return static_cast<bool>(put);
  });
  if (!read) return read;
  if (!put) return put;
  // Known only after the last byte, when the staged file is already written; the error goes back
  // to stage, and a failed stage ends the undo before commit.
  if (size != copy.size || crc != copy.crc) return Error::Because("its kept copy is not what was kept");
  return {};
}

}  // namespace

UndoOutcome UndoChange(FileSystem& fs, const Installation& installation, Interaction& ui, std::optional<int64_t> number) {
  const std::string& homePath = installation.home();
  if (homePath.empty() || !RecordsKept()) return UndoOutcome::NothingToUndo;
  fs.forgetCachedLookups();
  Plan confirmed;
  {
    auto home = fs.openFolder(homePath);
    if (!home) return Tell(ui, Failure("The installation could not be looked at.", home.error().reason));
    bool nothing = false;
    Planned planned = MakePlan(fs, **home, homePath, number, nothing);
    if (nothing) return UndoOutcome::NothingToUndo;
    if (!planned.plan) return Tell(ui, planned);
    confirmed = std::move(*planned.plan);
  }
  const std::string title = "Undo change " + std::to_string(confirmed.change.number);
  if (!ui.askYesNo(title, Question(homePath, confirmed), MessageIcon::Warning)) return UndoOutcome::Declined;

  InterruptGuard guard;
  auto lock = TakeInstallationLock(fs, homePath, ui);
  if (!lock) {
    // A stop during the wait can also end it without a lock, so it is told apart first; otherwise
    // it would be reported as a failure.
    if (InterruptRequested()) return UndoOutcome::Interrupted;
    return Tell(ui, Failure("The installation could not be locked.", lock.error().reason));
  }
  // What the user confirmed was seen before the lock: it must still hold.
  for (;;) {
    bool nothing = false;
    // Plans for the confirmed number, not for number: if none was given and change 13 was recorded
    // while the user was reading about 12, picking the newest again would undo 13.
    Planned planned = MakePlan(fs, (*lock)->home(), homePath, confirmed.change.number, nothing);
    if (nothing) return UndoOutcome::NothingToUndo;
    if (!planned.plan) return Tell(ui, planned);
    if (*planned.plan == confirmed) {
      // Equal plans may still differ in what the comparison leaves out, such as the copies, so the
      // one made under the lock is used.
      confirmed = std::move(*planned.plan);
      break;
    }
    ui.message("Information", "The files of change " + std::to_string(confirmed.change.number) +
                                  " changed while this program waited; please confirm again.",
               MessageIcon::Information);
    confirmed = std::move(*planned.plan);
    if (!ui.askYesNo(title, Question(homePath, confirmed), MessageIcon::Warning)) return UndoOutcome::Declined;
  }
  if (InterruptRequested()) return UndoOutcome::Interrupted;

  const Plan& plan = confirmed;
  const std::string cannot = "Change " + std::to_string(plan.change.number) + " could not be undone.";
  bool puts = false, erases = false;
  for (const Step& step : plan.steps) {
    puts = puts || step.kind == Step::Kind::PutBack;
    erases = erases || step.kind == Step::Kind::Erase;
  }
  // One change has one kind, so the choice is by precedence: a plan that puts one file back and
  // erases two counts as Install, one that erases and switches as Uninstall.
  const ChangeKind kind = puts ? ChangeKind::Install : erases ? ChangeKind::Uninstall : ChangeKind::Switch;
  auto change = FileChange::Begin(**lock, kind);
  if (!change) return Tell(ui, Failure(cannot, change.error().reason));
  std::vector<std::string> libraryOf;  // by placement
  ChangeDetails details;
  details.action = RecordedAction::Undo;
  details.names = plan.change.names;
  // Handed over before a file is staged, so it refers to libraryOf rather than copying it and sees
  // the entries the loop adds later. libraryOf must outlive its calls; an index without an entry
  // gives an empty name.
  details.libraryOf = [&libraryOf](size_t i) { return i < libraryOf.size() ? libraryOf[i] : std::string(); };
  if (Status recorded = RecordChange(**lock, **change, std::move(details), plan.change.number); !recorded)
    return Tell(ui, Failure(cannot, recorded.error().reason));
  std::unique_ptr<Folder> store;
  if (puts) {
    auto opened = OpenFolderBelow((*lock)->home(), KeptCopiesFolder(plan.change.number));
    if (!opened) return Tell(ui, Failure(cannot, opened.error().reason));
    store = std::move(*opened);
  }
  ui.working("Undoing " + Describe(plan.change) + " ...");
  std::vector<std::string> stepPaths;  // by the change's own numbering of its steps
  for (const Step& step : plan.steps) {
    // Up to commit a stop can still be honoured, because the loop stages copies and notes steps
    // without altering the installed files.
    if (InterruptRequested()) return UndoOutcome::Interrupted;
    const std::string shown = DisplayPath(homePath + step.path);
    Status noted;
    switch (step.kind) {
      case Step::Kind::PutBack: {
        auto placed = (*change)->stage(FolderPart(step.path), FileNamePart(step.path), 0,
                                       [&](File& to) { return CopyKept(*store, step.copy, to); });
        if (placed) {
          // Placement numbers come from stage and need not match the step index, as erased and
          // switched files do not pass through it. Placement 2 in an empty list grows it to 3,
          // with empty names in the gaps.
          if (libraryOf.size() <= *placed) libraryOf.resize(*placed + 1);
          libraryOf[*placed] = step.library;
        } else {
          noted = placed.error();
        }
        break;
      }
      case Step::Kind::Erase:
        noted = (*change)->remove(step.path);
        break;
      case Step::Kind::SwitchBack:
        noted = (*change)->switchTag(step.path, step.from, step.to);
        break;
    }
    if (!noted) return Tell(ui, Failure(cannot, shown + ": " + noted.error().reason));
  }
  (*change)->setProgress([&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  std::vector<std::string> refused;
  // Reasons for single files are gathered and told after the commit, and only if it succeeded; a
  // failed commit reports its own reason.
  const Status done = (*change)->commit([&](size_t, const Error& why) { refused.push_back(why.reason); });
  if (!done) {
    // Tell would add that nothing was changed, which cannot be said of a change that is still
    // pending, so this case has its own message and outcome.
    if ((*change)->pending()) {
      ui.message("WARNING", "The undo of change " + std::to_string(plan.change.number) +
                                " could not be settled now; the next start settles it.",
                 MessageIcon::Warning, (*change)->problems().empty() ? done.error().reason : (*change)->problems().front());
      return UndoOutcome::Pending;
    }
    return Tell(ui, Failure(cannot, done.error().reason));
  }
  // The undo is complete by now, so a stop asked for during the commit must not count against it.
  AbsorbInterrupt();
  // A file the change could not erase (made read-only since) stays.
  for (const std::string& why : refused)
    ui.message("WARNING", "A file of change " + std::to_string(plan.change.number) + " could not be erased.",
               MessageIcon::Warning, why);
  return UndoOutcome::Undone;
}

}  // namespace kestrel
