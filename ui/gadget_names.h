// The numbers the controls have always gone by, kept only as the widgets'
// object names ("gadget4"), so that tests and layout tables can name each
// control. The program itself reaches its controls through typed members.
#pragma once

#include <QString>

namespace kestrel::ui {

enum class Gadget : int {
  Panel = 0,
  LibraryList = 1,
  LibrariesFrame = 2,
  Refresh = 3,
  Enable = 4,
  Uninstall = 5,
  ActionsFrame = 6,
  Close = 7,
  InfoList = 8,
  AlwaysOnTop = 9,
  About = 10,
  Explanation = 11,
  Install = 12,
  InstallFrame = 13,
  InstallList = 14,
  InstallFilesFrame = 15,
  InstallNote = 16,
  Abort = 17,
  Continue = 18,
  // Added later: the "Function conflicts" frame of the "Extra" tab.
  ConflictList = 19,
  ConflictsFrame = 20,
  // And the "Problems" frame below it.
  ProblemList = 21,
  ProblemsFrame = 22,
  // And the "History" tab: the recorded changes and their Undo.
  HistoryList = 23,
  HistoryError = 24,
  HistoryFrame = 25,
  Undo = 26,
  HistoryActionsFrame = 27,
};

inline QString GadgetName(Gadget gadget) { return QStringLiteral("gadget%1").arg(static_cast<int>(gadget)); }

}  // namespace kestrel::ui
