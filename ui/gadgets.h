// Gadget and window numbers: the program-wide names of the controls. Every
// part of the program addresses a control by its number through this registry.
#pragma once

class QWidget;

namespace kestrel::ui {

enum Gadget : int {
  GadgetPanel = 0,
  GadgetLibraryList = 1,
  GadgetLibrariesFrame = 2,
  GadgetRefresh = 3,
  GadgetEnable = 4,
  GadgetUninstall = 5,
  GadgetActionsFrame = 6,
  GadgetClose = 7,
  GadgetInfoList = 8,
  GadgetAlwaysOnTop = 9,
  GadgetAbout = 10,
  GadgetExplanation = 11,
  GadgetInstall = 12,
  GadgetInstallFrame = 13,
  GadgetInstallList = 14,
  GadgetInstallFilesFrame = 15,
  GadgetInstallNote = 16,
  GadgetAbort = 17,
  GadgetContinue = 18,
  // Beyond the gadgets above: the "Function conflicts" frame of the "Extra" tab.
  GadgetConflictList = 19,
  GadgetConflictsFrame = 20,
};

enum Window : int {
  WindowMain = 0,
  WindowInstall = 1,
};

// Event types reported for gadgets.
enum EventType : int {
  EventLeftClick = 0,
  EventRightClick = 1,
  EventLeftDoubleClick = 2,  // also the activation of a list row (Enter)
  EventRightDoubleClick = 3,
};

// A later registration under the same number replaces the earlier one; a
// destroyed widget drops out by itself.
void RegisterGadget(int number, QWidget* widget);
QWidget* GadgetWidget(int number);  // nullptr when none
// The number under which a widget is registered, or -1.
int GadgetNumber(const QWidget* widget);

void RegisterWindow(int number, QWidget* window);
QWidget* WindowWidget(int number);  // nullptr when none
// The number of the registered window that contains the widget, or -1.
int WindowNumberOf(const QWidget* widget);

}  // namespace kestrel::ui
