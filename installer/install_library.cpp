#include "installer/install_library.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

#include "common/library_types.h"
#include "installer/install_plan.h"
#include "installer/staging_run.h"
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
  if (InterruptRequested() || !staged) return TakeBackStaged(**change, ui, "Undoing the install ...");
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
