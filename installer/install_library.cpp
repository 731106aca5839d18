#include "installer/install_library.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "common/library_types.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace kestrel {

namespace {

void ItemFailed(Interaction& ui, const InstallItems& items, size_t item, const Error& why) {
  ui.message("ERROR", "Could not unzip file " + items.fileName(item), MessageIcon::Error, why.reason);
}

Result<InstallTargets> LookBelow(Folder& home, const InstallItems& plan) {
  InstallTargets targets;
  targets.items.resize(plan.size());
  // Each folder is listed once: a hundred thousand new files in one folder
  // must not cost a lookup without case each.
  std::unordered_map<std::string, std::vector<size_t>> byFolder;
  for (size_t i = 0; i < plan.size(); ++i) byFolder[plan.destination(i)].push_back(i);
  for (const auto& [folder, items] : byFolder) {
    auto opened = OpenFolderBelow(home, folder);
    if (!opened) {
      // Nothing there, or nothing there that the install could reach.
      if (opened.error().code == ENOENT || opened.error().code == 0) continue;
      return Error::Because(JoinPath(home.path(), folder) + ": " + opened.error().reason);
    }
    auto entries = (*opened)->list("*");
    if (!entries) return Error::Because(JoinPath(home.path(), folder) + ": " + entries.error().reason);
    std::unordered_map<std::string, std::string> names;
    for (const DirEntry& e : *entries) names.emplace(FoldCase(e.name), e.name);
    for (size_t i : items) {
      const auto found = names.find(FoldCase(WindowsStoredName(plan.fileName(i))));
      if (found == names.end()) continue;
      auto looked = (*opened)->stat(found->second);
      if (!looked) return Error::Because(JoinPath((*opened)->path(), found->second) + ": " + looked.error().reason);
      targets.items[i] = *looked;
    }
  }
  return targets;
}

// The question again, when another program changed what the scheme showed.
std::string ChangedTargetsText(const Installation& installation, const InstallItems& plan,
                               const InstallTargets& seen, const InstallTargets& now) {
  constexpr size_t kShown = 20;
  std::string text = "Another program changed these files while the scheme was shown:\n";
  size_t changed = 0;
  for (size_t i = 0; i < plan.size() && i < seen.items.size(); ++i) {
    if (seen.items[i] == now.items[i]) continue;
    if (++changed <= kShown)
      text += "- " + DisplayPath(installation.home() + plan.destination(i) + plan.fileName(i)) +
              (!now.items[i] ? " (removed)" : !seen.items[i] ? " (new)" : " (changed)") + "\n";
  }
  if (changed > kShown) text += "and " + std::to_string(changed - kShown) + " more\n";
  return text + "Install the archive over them ?\n";
}

// The plan's entries staged into a change, one after the other, with how
// far the work has come.
class StagingRun {
 public:
  StagingRun(FileSystem& fs, Interaction& ui, const InstallItems& plan, FileChange& change, const std::string& archive)
      : ui_(ui), plan_(plan), change_(change), directory_(ZipDirectory::Open(fs, archive)), positions_(plan.size(), -1) {
    // Names in place are mostly those of the archive.
    change_.reserve(plan.size(), plan.fileNameBytes());
    // Each item is found again by its full name, as the scheme showed it.
    for (size_t i = 0; i < plan.size() && directory_; ++i) {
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
  const bool staged = run.stageAll();
  if (InterruptRequested() || !staged) {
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
  const Result<InstallPlan> plan = AnalyseArchive(fs, archive);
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
