#include "installer/install_library.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "common/library_types.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "record/sha256.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "record/recording.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

void ItemFailed(Interaction& ui, const InstallItems& items, size_t item, const Error& why) {
  ui.message("ERROR", "Could not unzip file " + items.fileName(item), MessageIcon::Error, why.reason);
}

// What a look at a file tells, as one number: the same file with the same
// length and date, or not. Never 0, which stands for nothing there.
uint64_t Fingerprint(const EntryStat& stat) {
  const uint64_t parts[] = {stat.identity.device, stat.identity.inode, stat.size, static_cast<uint64_t>(stat.modified),
                            stat.attributes};
  const uint64_t hash = std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(parts), sizeof parts));
  return hash | 1;
}

Result<InstallTargets> LookBelow(Folder& home, const InstallItems& plan) {
  InstallTargets targets;
  // Items by their folder, each folder listed once: a hundred thousand new
  // files in one folder must cost neither a lookup without case each nor a
  // table of their names.
  std::vector<uint32_t> order(plan.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&plan](uint32_t a, uint32_t b) { return &plan.destination(a) < &plan.destination(b); });
  for (size_t first = 0; first < order.size();) {
    const std::string& folder = plan.destination(order[first]);
    size_t end = first;
    while (end < order.size() && &plan.destination(order[end]) == &folder) ++end;
    auto opened = OpenFolderBelow(home, folder);
    if (!opened) {
      // Nothing there, or nothing there that the install could reach.
      if (opened.error().code != ENOENT && opened.error().code != 0)
        return Error::Because(JoinPath(home.path(), folder) + ": " + opened.error().reason);
      first = end;
      continue;
    }
    auto entries = (*opened)->list("*");
    if (!entries) return Error::Because(JoinPath(home.path(), folder) + ": " + entries.error().reason);
    // The folder's names by the hash of their folded spelling; of names
    // alike, the first listed counts, as a lookup without case finds it.
    std::vector<std::pair<size_t, uint32_t>> names;
    names.reserve(entries->size());
    for (size_t e = 0; e < entries->size(); ++e)
      names.emplace_back(std::hash<std::string>{}(FoldCase((*entries)[e].name)), static_cast<uint32_t>(e));
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t at = first; at < end; ++at) {
      const size_t i = order[at];
      const std::string folded = FoldCase(WindowsStoredName(plan.fileName(i)));
      const size_t hash = std::hash<std::string>{}(folded);
      auto found = std::lower_bound(names.begin(), names.end(), std::pair<size_t, uint32_t>(hash, 0));
      for (; found != names.end() && found->first == hash; ++found) {
        const std::string& name = (*entries)[found->second].name;
        if (FoldCase(name) != folded) continue;
        const auto stat = (*opened)->stat(name);
        if (!stat) return Error::Because(JoinPath((*opened)->path(), name) + ": " + stat.error().reason);
        if (*stat) targets.present.emplace_back(static_cast<uint32_t>(i), Fingerprint(**stat));
        break;
      }
    }
    first = end;
  }
  std::sort(targets.present.begin(), targets.present.end());
  return targets;
}

// The question again, when another program changed what the scheme showed.
std::string ChangedTargetsText(const Installation& installation, const InstallItems& plan,
                               const InstallTargets& seen, const InstallTargets& now) {
  constexpr size_t kShown = 20;
  std::string text = "Another program changed these files while the scheme was shown:\n";
  size_t changed = 0;
  const auto tell = [&](uint32_t i, const char* how) {
    if (++changed <= kShown)
      text += "- " + DisplayPath(installation.home() + plan.destination(i) + plan.fileName(i)) + " (" + how + ")\n";
  };
  // Both lists run in item order.
  auto was = seen.present.begin();
  auto is = now.present.begin();
  while (was != seen.present.end() || is != now.present.end()) {
    if (is == now.present.end() || (was != seen.present.end() && was->first < is->first)) {
      tell((was++)->first, "removed");
    } else if (was == seen.present.end() || is->first < was->first) {
      tell((is++)->first, "new");
    } else {
      if (was->second != is->second) tell(was->first, "changed");
      ++was;
      ++is;
    }
  }
  if (changed > kShown) text += "and " + std::to_string(changed - kShown) + " more\n";
  return text + "Install the archive over them ?\n";
}

// The plan's entries staged into a change, one after the other, with how
// far the work has come.
class StagingRun {
 public:
  StagingRun(FileSystem& fs, Interaction& ui, const InstallItems& plan, FileChange& change, const std::string& archive)
      : ui_(ui), plan_(plan), change_(change), positions_(plan.size(), -1) {
    // Until the first file is written, the work goes on with nothing done.
    const auto nothingYet = [&](size_t, size_t) { ui.progress(0, plan.size(), 0, 0); };
    directory_ = ZipDirectory::Open(fs, archive, nothingYet);
    // Names in place are mostly those of the archive.
    change_.reserve(plan.size(), plan.fileNameBytes());
    // Each item is found again by its full name, as the scheme showed it.
    for (size_t i = 0; i < plan.size() && directory_; ++i) {
      nothingYet(i, plan.size());
      positions_[i] = directory_->find(plan.archiveName(i));
      if (const auto info = directory_->info(positions_[i])) totalBytes_ += info->uncompressedSize;
    }
  }

  // Every item staged, each failure told; false when any failed. A stop
  // ends it early.
  bool stageAll() {
    bool failed = false;
    for (size_t i = 0; i < plan_.size() && !InterruptRequested(); ++i) {
      ui_.progress(i, plan_.size(), doneBytes_, totalBytes_);
      const Result<size_t> staged = stage(i);
      if (InterruptRequested()) break;
      if (!staged) {
        failed = true;
        ItemFailed(ui_, plan_, i, staged.error());
      }
    }
    return !failed;
  }

  // The change made durable and carried out; a failed item told as the
  // item of the plan it comes from.
  Extraction commit() {
    ui_.progress(plan_.size(), plan_.size(), doneBytes_, totalBytes_);
    // From the commit on, a stop waits for the change to be complete. Putting
    // many files in place takes a while too: it counts as the last report
    // again, so that whoever shows progress can keep showing it.
    change_.setProgress([&](size_t, size_t) { ui_.progress(plan_.size(), plan_.size(), doneBytes_, totalBytes_); });
    bool itemReported = false;
    const Status committed = change_.commit([&](size_t placement, const Error& why) {
      itemReported = true;
      ItemFailed(ui_, plan_, itemOf_[placement], why);
    });
    if (committed) {
      AbsorbInterrupt();
      return {Extraction::Outcome::Installed, {}};
    }
    if (change_.pending()) {
      const std::vector<std::string>& problems = change_.problems();
      return {Extraction::Outcome::Pending, Error::Because(problems.empty() ? committed.error().reason : problems.front())};
    }
    return {Extraction::Outcome::Failed, itemReported ? Error{} : committed.error()};
  }

  // The plan item placement i comes from.
  std::optional<size_t> itemOf(size_t placement) const {
    if (placement >= itemOf_.size()) return std::nullopt;
    return itemOf_[placement];
  }

 private:
  Result<size_t> stage(size_t i) {
    const std::optional<ZipEntryInfo> info = directory_ ? directory_->info(positions_[i]) : std::nullopt;
    if (!info)
      return Error::Because(directory_ ? ZipResultText(ZipResult::NoEntry) : "the file is no longer a ZIP archive");
    // The file takes the name the archive gives the entry found, as Windows
    // would store it.
    const std::string fileName = WindowsStoredName(FileNamePart(info->name));
    Result<size_t> staged = change_.stage(plan_.destination(i), fileName, EntryAttributes(*info), [&](File& out) {
      return extract(i, *info, out);
    });
    if (staged) {
      doneBytes_ += info->uncompressedSize;
      itemOf_.resize(std::max(itemOf_.size(), *staged + 1));
      itemOf_[*staged] = static_cast<uint32_t>(i);
    }
    return staged;
  }

  Status extract(size_t i, const ZipEntryInfo& info, File& out) {
    const ZipResult extracted = directory_->extract(positions_[i], out, [&](uint64_t written) {
      ui_.progress(i, plan_.size(), doneBytes_ + written, totalBytes_);
      return !InterruptRequested();
    });
    if (extracted == ZipResult::WriteFailed) return directory_->writeError();
    if (extracted != ZipResult::Ok) return Error::Because(ZipResultText(extracted));
    if (auto when = EntryWriteTime(info))
      if (Status set = out.setLastWriteTime(*when); !set) return set;
    return {};
  }

  Interaction& ui_;
  const InstallItems& plan_;
  FileChange& change_;
  std::unique_ptr<ZipDirectory> directory_;
  std::vector<int> positions_;
  uint64_t totalBytes_ = 0;
  uint64_t doneBytes_ = 0;
  std::vector<uint32_t> itemOf_;  // the plan item each placement comes from
};

}  // namespace

Result<InstallTargets> LookAtTargets(FileSystem& fs, const Installation& installation, const InstallPlan& plan) {
  if (installation.empty()) return InstallTargets{};
  auto home = fs.openFolder(installation.home());
  if (!home) return home.error();
  return LookBelow(**home, plan.items);
}

Extraction ExtractInstallPlan(FileSystem& fs, const Installation& installation, Interaction& ui,
                              const InstallPlan& scheme, const std::string& archive, const InstallTargets* seen) {
  InterruptGuard guard;
  const auto& plan = scheme.items;
  auto lock = TakeInstallationLock(fs, installation.home(), ui);
  if (!lock) {
    if (!InterruptRequested()) return {Extraction::Outcome::Failed, lock.error()};
    ui.notice("Stopped while waiting for another program: nothing was installed.");
    return {Extraction::Outcome::Interrupted, {}};
  }
  if (seen) {
    // What the user agreed to was seen before the lock: ask again if another
    // program changed it meanwhile.
    auto now = LookBelow((*lock)->home(), plan);
    if (!now) return {Extraction::Outcome::Failed, now.error()};
    if (*now != *seen && !ui.askYesNo("Install library", ChangedTargetsText(installation, plan, *seen, *now),
                                      MessageIcon::Warning))
      return {Extraction::Outcome::Declined, {}};
  }
  auto change = FileChange::Begin(**lock, ChangeKind::Install);
  if (!change) return {Extraction::Outcome::Failed, change.error()};

  StagingRun run(fs, ui, plan, **change, archive);
  if (RecordsKept()) {
    ChangeDetails details;
    details.action = RecordedAction::Install;
    for (size_t i = 0; i < plan.size(); ++i)
      if (plan.kind(i) == InstallKind::Library) {
        // A library comes in several folders, one name for all its copies.
        const std::string name = plan.fileName(i);
        if (std::none_of(details.names.begin(), details.names.end(),
                         [&name](const std::string& had) { return FoldCase(had) == FoldCase(name); }))
          details.names.push_back(name);
      }
    details.archive = FileNamePart(archive);
    auto sha = Sha256OfFile(fs, archive);
    if (!sha) return {Extraction::Outcome::Failed, sha.error()};
    details.sha256 = *sha;
    details.libraryOf = [&run, &plan](size_t placement) {
      const auto item = run.itemOf(placement);
      return item && plan.kind(*item) == InstallKind::Library ? plan.fileName(*item) : std::string();
    };
    if (Status recorded = RecordChange(**lock, **change, std::move(details)); !recorded)
      return {Extraction::Outcome::Failed, recorded.error()};
  }
  const bool staged = run.stageAll();
  if (InterruptRequested() || !staged) {
    // The files written so far go again: as many as were written.
    ui.working("Undoing the install ...");
    (*change)->setProgress([&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
    (*change)->rollback();
    if ((*change)->pending()) return {Extraction::Outcome::Pending, Error::Because((*change)->problems().front())};
    if (InterruptRequested()) return {Extraction::Outcome::Interrupted, {}};
    return {Extraction::Outcome::Failed, {}};
  }
  return run.commit();
}

InstallOutcome InstallLibrary(FileSystem& fs, const Installation& installation, Interaction& ui,
                              const std::string& archive, SchemeDialog& dialog,
                              const std::function<void()>& installed) {
  // Every destination is relative to the compiler folder; without one the
  // files would land wherever the program happens to run.
  if (installation.empty()) {
    ui.message("ERROR", "No PureBasic installation was found, so nothing can be installed.\n\n" + archive,
               MessageIcon::Error);
    return InstallOutcome::NoInstallation;
  }
  ui.working("Reading the archive ...");
  bool stopped = false;
  const Result<InstallPlan> plan = [&] {
    // A stop asked for while the archive is read ends the install unseen.
    InterruptGuard guard;
    Result<InstallPlan> read = AnalyseArchive(fs, archive, ui.counting());
    stopped = InterruptRequested();
    return read;
  }();
  if (stopped) return InstallOutcome::Aborted;
  if (!plan) {
    ui.message("ERROR", "No purebasic userlibrary found in this file !\n\n" + archive, MessageIcon::Error,
               plan.error().reason);
    return InstallOutcome::NoLibrary;
  }
  InstallOutcome outcome = InstallOutcome::Aborted;
  // What the scheme's destinations hold as the user is shown it.
  auto seen = LookAtTargets(fs, installation, *plan);
  const bool shown = dialog.run(*plan, [&] {
    // Held to the end of the reports: an interrupted installation has undone
    // itself, and only then does the signal end the program.
    InterruptGuard guard;
    dialog.showInstalling();
    const Extraction extraction = ExtractInstallPlan(fs, installation, ui, *plan, archive, seen ? &*seen : nullptr);
    if (extraction.outcome == Extraction::Outcome::Declined) {
      outcome = InstallOutcome::Aborted;
    } else if (extraction.outcome == Extraction::Outcome::Pending) {
      dialog.showResult(false);
      ui.message("ERROR", "Library not properly installed !\n\n" + archive, MessageIcon::Error,
                 "The installation could not be settled now; nothing of yours was deleted, and the next start "
                 "completes or undoes it. " +
                     extraction.reason.reason);
      outcome = InstallOutcome::Failed;
    } else if (extraction.outcome == Extraction::Outcome::Installed) {
      dialog.showResult(true);
      ui.message("Information", "Installation completed", MessageIcon::Information);
      if (installed) installed();
      outcome = InstallOutcome::Installed;
    } else if (extraction.outcome == Extraction::Outcome::Interrupted) {
      outcome = InstallOutcome::Interrupted;
    } else {
      dialog.showResult(false);
      ui.message("ERROR", "Library not properly installed !\n\n" + archive, MessageIcon::Error,
                 extraction.reason.reason);
      outcome = InstallOutcome::Failed;
    }
  });
  return shown ? outcome : InstallOutcome::NotShown;
}

}  // namespace kestrel
