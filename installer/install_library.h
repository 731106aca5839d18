// Installing a library from an archive, end to end: the scheme is built and
// shown, and on the user's word every file is put in place, or none.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/program.h"

namespace kestrel {

// What shows the scheme and takes the user's decision: the install dialog in
// the window, the terminal in the command line, a script in tests.
class SchemeDialog {
 public:
  virtual ~SchemeDialog() = default;
  // Shows the rows and waits for the user. When the user goes ahead, calls
  // install and returns after it; otherwise returns without calling it.
  // False when the dialog could not be shown.
  virtual bool run(const std::vector<std::string>& rows, const std::function<void()>& install) = 0;
  // The work starts now; shown before it does.
  virtual void showInstalling() = 0;
  virtual void showResult(bool installed) = 0;
};

enum class InstallOutcome { NoInstallation, NoLibrary, NotShown, Aborted, Installed, Failed, Interrupted };

// How an extraction ended, and why when it failed as a whole (not only in
// items, which have their own messages).
struct Extraction {
  enum class Outcome { Installed, Failed, Interrupted };
  Outcome outcome = Outcome::Failed;
  Error reason;
};

// Puts every item of program.installPlan from the archive into its folder
// below the compiler folder, holding the installation's lock (and waiting
// for it) meanwhile. All items go in place or none: a failure, an
// interruption before the files go in place, or a crash leaves the
// installation as it was. One "Could not unzip file" message, with its
// reason, for each item that failed; every item is tried.
Extraction ExtractArchive(Program& program, const std::string& archive);

// The same, 1 when every item is in place, 0 otherwise.
int ExtractInstallPlan(Program& program, const std::string& archive);

// The whole road: scheme, dialog, extraction, messages, refresh.
InstallOutcome InstallLibrary(Program& program, const std::string& archive, SchemeDialog& dialog);

}  // namespace kestrel
