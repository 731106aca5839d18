// Lists with columns: the last column kept fitted to the list's width, the
// home position restored when the window is maximised or restored, and a row
// scrolled to the top on request.
#pragma once

namespace kestrel::ui {

void StartListFacility();
void EndListFacility();

// Returns 1, or 2 when the number names no list gadget. The second argument
// has no effect. Registering again keeps the fitting switch and state.
int RegisterListGadget(int gadget, int unused);
// Switches last-column fitting of a registered list (on = 1). Returns 0.
int SetLastColumnFit(int gadget, int on);
// The row becomes the first visible row; row 0 scrolls to the very top. An
// empty list or an unknown number does nothing. Returns 0.
int ScrollRowToTop(int gadget, int row);

// The bookkeeping of a registered list, for inspection. All fields are -1 or
// 0 for an unregistered gadget.
struct ListFitState {
  int lastColumn = -1;
  int lastColumnWidth = -1;
  int columnsWidth = 0;
  int fitLastColumn = 0;
  int fittedWhileMaximized = 0;
};
ListFitState ListFitStateOf(int gadget);

}  // namespace kestrel::ui
