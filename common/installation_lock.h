// The installation's lock as both programs take it for the user, and what
// they settle under it when they start. The change machinery (change/)
// makes no text and knows no folder of an installation: the words the user
// is told and the folders that earlier versions left files in are these.
#pragma once

#include <memory>
#include <string>

#include "change/file_change.h"
#include "change/recovery.h"
#include "platform/files/files.h"
#include "platform/interaction.h"
#include "platform/result.h"

namespace kestrel {

// The lock for a change made for the user: while another program holds it,
// ui says once what is awaited (and the user may give up, as may a stop
// asked for by a signal); what was found of an earlier change is told in
// one line, and how far settling it has come through ui.progress.
Result<std::unique_ptr<InstallationLock>> TakeInstallationLock(FileSystem& fs, const std::string& home, Interaction& ui);

// At a program's start, before it reads the installation at home: what a
// change that did not end left is completed or undone, and temporary files of
// earlier runs go. Nothing is done while another program's change runs.
Recovery RecoverInstallation(FileSystem& fs, const std::string& home, const StepProgress& progress = {});

// What a change that did not end left, for the user to see; found is false
// when there is none.
Result<PendingChange> InspectPendingChange(FileSystem& fs, const std::string& home, Interaction& ui);
// Settles it as the user chose, under the lock: the kept copies go back in
// place (and the change's own files go), or the change is finished.
Result<Recovery> SettlePendingChange(FileSystem& fs, const std::string& home, Settlement how, Interaction& ui);

// What was found of an earlier change and done, in one line for the user;
// empty when there is nothing to say.
std::string RecoverySummary(const Recovery& recovery, const std::string& home);

}  // namespace kestrel
