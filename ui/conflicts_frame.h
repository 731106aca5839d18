// The "Function conflicts" frame in the lower part of the "Extra" tab: the
// functions that more than one installed library declares, with the
// libraries that declare them.
#pragma once

#include <memory>

#include "catalogue/catalogue.h"

namespace kestrel::ui {

class MainWindow;
class ReportList;

// Builds the list (gadget 19) and its frame (gadget 20) on the window's
// "Extra" tab, with their colours, list fitting and anchors. Once, while the
// window has its first size.
void AddConflictsFrame(MainWindow* window);

// Brings the list up to the catalogue: one row per function, its name and
// the libraries that declare it. At once while the "Extra" tab is shown,
// otherwise as it is next shown. Nothing without the frame.
void ShowFunctionConflicts(std::shared_ptr<const Catalogue> catalogue);

// The list, or nullptr without the frame.
ReportList* ConflictList();

}  // namespace kestrel::ui
