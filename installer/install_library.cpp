#include "installer/install_library.h"

#include "common/library_types.h"
#include "installer/install_plan.h"
#include "installer/staged_files.h"
#include "installer/zip_access.h"
#include "platform/interrupt.h"

namespace kestrel {

namespace {

void ItemFailed(Program& program, const InstallItem& item) {
  program.ui.message("ERROR", "Could not unzip file " + item.FileName, MessageIcon::Error);
}

}  // namespace

int ExtractInstallPlan(Program& program, const std::string& archive) {
  InterruptGuard guard;
  const auto& plan = program.installPlan;
  auto directory = ZipDirectory::Open(program.fs, archive);

  // Each item is found again by its full name, as the scheme showed it.
  std::vector<int> positions(plan.size(), -1);
  uint64_t totalBytes = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (!directory) break;
    positions[i] = directory->find(plan[i].ArchiveName);
    if (const ZipEntryInfo* info = directory->info(positions[i])) totalBytes += info->uncompressedSize;
  }

  StagedFiles staged(program.fs);
  std::vector<size_t> stagedItem;  // plan index of each staged file
  int result = 1;
  uint64_t doneBytes = 0;
  for (size_t i = 0; i < plan.size(); ++i) {
    if (InterruptRequested()) break;
    program.ui.progress(i, plan.size(), doneBytes, totalBytes);
    const ZipEntryInfo* info = directory ? directory->info(positions[i]) : nullptr;
    // The file takes the name the archive gives the entry found.
    const std::string fileName = info ? FileNamePart(info->name) : std::string();
    bool ok = false;
    if (info && !fileName.empty()) {
      ok = staged.stage(program.compilerHome + plan[i].Destination, fileName, EntryAttributes(*info), [&](File& out) {
        const ZipResult extracted = directory->extract(positions[i], out, [&](uint64_t written) {
          program.ui.progress(i, plan.size(), doneBytes + written, totalBytes);
          return !InterruptRequested();
        });
        if (extracted != ZipResult::Ok) return false;
        if (auto when = EntryWriteTime(*info)) out.setLastWriteTime(*when);
        return true;
      });
      if (ok) {
        stagedItem.push_back(i);
        doneBytes += info->uncompressedSize;
      }
    }
    if (InterruptRequested()) break;
    if (!ok) {
      result = 0;
      ItemFailed(program, plan[i]);
    }
  }

  if (InterruptRequested()) {
    staged.rollback();
    return 0;
  }
  program.ui.progress(plan.size(), plan.size(), doneBytes, totalBytes);
  if (result == 0) {
    staged.rollback();
    return 0;
  }
  size_t failed = 0;
  if (!staged.commit(&failed)) {
    ItemFailed(program, plan[stagedItem[failed]]);
    return 0;
  }
  return 1;
}

InstallOutcome InstallLibrary(Program& program, const std::string& archive, SchemeDialog& dialog) {
  // Every destination is relative to the compiler folder; without one the
  // files would land wherever the program happens to run.
  if (program.compilerHome.empty()) {
    program.ui.message("ERROR", "No PureBasic installation was found, so nothing can be installed.\n\n" + archive,
                       MessageIcon::Error);
    return InstallOutcome::NoInstallation;
  }
  if (!BuildInstallPlan(program, archive)) {
    program.ui.message("ERROR", "No purebasic userlibrary found in this file !\n\n" + archive, MessageIcon::Error);
    return InstallOutcome::NoLibrary;
  }
  std::vector<std::string> rows;
  rows.reserve(program.installPlan.size());
  for (const InstallItem& item : program.installPlan) rows.push_back(InstallPlanRow(item));

  InstallOutcome outcome = InstallOutcome::Aborted;
  const bool shown = dialog.run(rows, [&] {
    // Held to the end of the reports: an interrupted installation has undone
    // itself, and only then does the signal end the program.
    InterruptGuard guard;
    dialog.showInstalling();
    if (ExtractInstallPlan(program, archive)) {
      dialog.showResult(true);
      program.librariesChanged = 1;
      program.ui.message("Information", "Installation completed", MessageIcon::Information);
      if (program.refreshCatalogue) program.refreshCatalogue(0);
      outcome = InstallOutcome::Installed;
    } else if (InterruptRequested()) {
      outcome = InstallOutcome::Interrupted;
    } else {
      dialog.showResult(false);
      program.ui.message("ERROR", "Library not properly installed !\n\n" + archive, MessageIcon::Error);
      outcome = InstallOutcome::Failed;
    }
  });
  return shown ? outcome : InstallOutcome::NotShown;
}

}  // namespace kestrel
