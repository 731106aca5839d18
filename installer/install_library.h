// Installing a library from an archive, end to end: the scheme is built and
// shown, and on the user's word every file is put in place, or none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/installation.h"
#include "installer/install_plan.h"
#include "platform/files/files.h"
#include "platform/interaction.h"
#include "platform/result.h"

namespace kestrel {

// What shows the scheme and takes the user's decision: the install dialog in
// the window, the terminal in the command line, a script in tests.
class SchemeDialog {
 public:
  virtual ~SchemeDialog() = default;
  // Shows the scheme (a row for each item, InstallPlanRow) and waits for the
  // user. When the user goes ahead, calls install and returns after it;
  // otherwise returns without calling it. False when the dialog could not
  // be shown.
  virtual bool run(const InstallPlan& plan, const std::function<void()>& install) = 0;
  // The work starts now; shown before it does.
  virtual void showInstalling() = 0;
  virtual void showResult(bool installed) = 0;
};

enum class InstallOutcome { NoInstallation, NoLibrary, NotShown, Aborted, Installed, Failed, Interrupted };

// How an extraction ended, and why when it failed as a whole (not only in
// items, which have their own messages).
struct Extraction {
  enum class Outcome {
    Installed,
    Failed,       // nothing was installed
    Pending,      // the disk failed midway: the next start completes or undoes it
    Interrupted,  // a stop was asked for; nothing was installed
    Declined,     // the installation changed since the scheme was shown, and the user said no
  };
  Outcome outcome = Outcome::Failed;
  Error reason;
};

// What the plan's destinations hold, item by item: nothing, or what a look at
// the file there tells. Taken as the scheme is shown and again under the
// lock, it tells whether another program changed them meanwhile.
struct InstallTargets {
  // The items with something at their destination, in order: the item and
  // a fingerprint of identity, length, date and attributes. A fresh install
  // of many files keeps nothing.
  std::vector<std::pair<uint32_t, uint64_t>> present;
  bool operator==(const InstallTargets&) const = default;
};
Result<InstallTargets> LookAtTargets(FileSystem& fs, const Installation& installation, const InstallPlan& plan);

// Puts every item of the plan from the archive into its folder below the
// compiler folder, holding the installation's lock (and waiting for it)
// meanwhile. All items go in place or none: a failure, an interruption
// before the files go in place, or a crash leaves the installation as it
// was. One "Could not unzip file" message, with its reason, for each item
// that failed; every item is tried. With seen (the destinations as the user
// was shown them), destinations that changed since are asked about again.
Extraction ExtractInstallPlan(FileSystem& fs, const Installation& installation, Interaction& ui,
                              const InstallPlan& plan, const std::string& archive,
                              const InstallTargets* seen = nullptr);

// The whole road: scheme, dialog, extraction, messages. installed runs once
// the user was told of a completed installation, while the dialog is still
// up: where the caller notes the change and reads the catalogue again.
InstallOutcome InstallLibrary(FileSystem& fs, const Installation& installation, Interaction& ui,
                              const std::string& archive, SchemeDialog& dialog,
                              const std::function<void()>& installed = {});

}  // namespace kestrel
