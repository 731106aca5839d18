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

// Puts every item of program.installPlan from the archive into its folder
// below the compiler folder. 1 when all of them are in place; 0 when any
// failed, and then nothing was changed. One "Could not unzip file" message
// for each item that failed.
int ExtractInstallPlan(Program& program, const std::string& archive);

// The whole road: scheme, dialog, extraction, messages, refresh.
InstallOutcome InstallLibrary(Program& program, const std::string& archive, SchemeDialog& dialog);

}  // namespace kestrel
