/*
 * Wraps the installation's lock, which also yields what was recovered of an earlier change, in the
 * waiting, progress and messages a user sees. RecoverInstallation gives no wait callback and
 * leaves the telling to its caller; inspecting and settling go through TakeInstallationLock, which
 * waits and tells at once. That function hands the lock to its caller, while the others hold it in
 * a local variable and so release it on return. The texts are built from the Recovery and the home
 * path, without a look at the disk.
 */
#include "common/installation_lock.h"

#include "common/installation.h"
#include "platform/interrupt.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

std::string WaitText(const std::string& home) {
  return "Waiting for another program to finish its change to " + home + " ...";
}

// What was found of the change itself, before what was found of older runs.
std::string OutcomeText(const Recovery& recovery, const std::string& home) {
  const std::string kept = DisplayPath(JoinPath(home, kChangeFolder) + "\\");
  const bool install = recovery.kind == ChangeKind::Install;
  const bool uninstall = recovery.kind == ChangeKind::Uninstall;
  // Every kind other than Install and Uninstall is worded as an enable or disable, here and in the
  // outcomes below, so a new kind needs its own words in each place.
  const std::string what = install     ? "An interrupted installation into " + home
                           : uninstall ? "An interrupted uninstall in " + home
                                       : "An interrupted enable or disable in " + home;
  // Has to come before the outcome: for a change that cannot be checked, the user must read that
  // nothing was touched and where the files are, not that it was completed or undone.
  if (!recovery.unchecked.empty())
    return "An unfinished change was found in " + home + " that cannot be checked: " + recovery.unchecked +
           ". Nothing was changed: its files and the copies of the files it replaced stay in " + kept +
           ". Run \"kestrel recover\" to see it and to put the replaced files back or to finish it.";
  const std::string files = Count(recovery.files, "file", "files");
  switch (recovery.outcome) {
    case Recovery::Outcome::Completed:
      return what + " was completed: " +
             (install ? files + " put in place." : uninstall ? files + " deleted." : files + " switched.");
    case Recovery::Outcome::Undone:
      return install     ? what + " was undone: the installation is as it was before."
             : uninstall ? what + " was called off before it deleted anything."
                         : what + " was undone: every file has the state it had before.";
    case Recovery::Outcome::Pending:
      // Without a problem to report this stays silent, and RecoverySummary begins with its next
      // sentence, if there is one.
      if (recovery.problems.empty()) return {};
      return what + " could not be settled yet. Nothing it kept was deleted: the files it replaced stay in " + kept +
             ", and the next start tries again (or run \"kestrel recover\").";
    case Recovery::Outcome::None:
      break;
  }
  return {};
}

}  // namespace

// Each part is added only when there is something to tell, so a Recovery with nothing in it gives
// an empty line. With no outcome, 2 leftovers and 3 problems it reads "Removed 2 temporary files
// left by an earlier run. Could not settle 3 files: ", then the first problem and " and others."
std::string RecoverySummary(const Recovery& recovery, const std::string& home) {
  std::string line = OutcomeText(recovery, home);
  auto add = [&line](const std::string& sentence) { line += (line.empty() ? "" : " ") + sentence; };
  if (recovery.leftovers)
    add("Removed " + Count(recovery.leftovers, "temporary file", "temporary files") + " left by an earlier run.");
  const std::vector<std::string>& aside = recovery.keptAside;
  if (!aside.empty())
    add("Kept " + Count(aside.size(), "file", "files") +
        " that an earlier version set aside while replacing it; it may be the only copy of the replaced file: " +
        aside.front() + (aside.size() > 1 ? " and others." : "."));
  const std::vector<std::string>& problems = recovery.problems;
  if (!problems.empty())
    add("Could not settle " + Count(problems.size(), "file", "files") + ": " + problems.front() +
        (problems.size() > 1 ? " and others." : "."));
  return line;
}

Result<std::unique_ptr<InstallationLock>> TakeInstallationLock(FileSystem& fs, const std::string& home, Interaction& ui) {
  // Tells a stop by signal from other failures to get the lock: the stop gets its own error below,
  // while the others return the error that Take gave.
  bool stopped = false;
  auto lock = InstallationLock::Take(
      fs, home,
      [&](const std::function<bool()>& tryAgain) {
        const bool ended = ui.waitUntil(WaitText(home), [&] {
          // Ctrl-C, a hang-up or a polite kill end the wait as giving up does.
          if (InterruptRequested()) return stopped = true;
          return tryAgain();
        });
        // A stop ends the wait by making its condition true, just as getting the lock does, so the
        // flag has to be checked too.
        return ended && !stopped;
      },
      [&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); });
  if (!lock && stopped) return Error::Because("stopped while waiting for another program");
  if (lock && !(*lock)->recovery().empty()) ui.notice(RecoverySummary((*lock)->recovery(), home));
  return lock;
}

Recovery RecoverInstallation(FileSystem& fs, const std::string& home, const StepProgress& progress) {
  auto lock = InstallationLock::Take(fs, home, {}, progress);
  // Any failure to get the lock looks to the caller like an installation where nothing was found.
  if (!lock) return {};
  Recovery recovery = (*lock)->recovery();
  // Runs while the lock is still held, so that no other program's change is under way as old files
  // are swept from the install folders.
  SweepLegacyLeftovers((*lock)->home(), InstallDestinations((*lock)->home()), recovery);
  return recovery;
}

// The lock is let go on return, so the description may be out of date once the user has chosen;
// SettlePendingChange takes the lock afresh instead of relying on it.
Result<PendingChange> InspectPendingChange(FileSystem& fs, const std::string& home, Interaction& ui) {
  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) return lock.error();
  return DescribePending((*lock)->home());
}

Result<Recovery> SettlePendingChange(FileSystem& fs, const std::string& home, Settlement how, Interaction& ui) {
  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) return lock.error();
  // The callbacks below refer to this lock, which stays alive until SettlePending has returned.
  // Through them the lock itself witnesses how the journal's change ended and keeps the replaced
  // files.
  InstallationLock& held = **lock;
  return SettlePending(
      held.home(), how, [&ui](size_t done, size_t total) { ui.progress(done, total, 0, 0); },
      [&held](const FileIdentity& journal, bool completed) { return held.witness(journal, completed); },
      [&held](const FileIdentity& journal, Folder& staging, const std::vector<KeptFile>& kept) {
        held.keep(journal, staging, kept);
      });
}

}  // namespace kestrel
