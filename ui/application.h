// Application-wide look and habits, applied once right after the
// QApplication exists, so that drawing does not depend on the desktop's theme.
#pragma once

#include <Qt>

class QIcon;

namespace kestrel::ui {

// Fusion style with its own palette and the default GUI font; the keyboard
// focus drawn as a dotted rectangle; the program's icon on every window; and
// no window of the program staying minimised while a modal one waits.
void ConfigureApplication();

// The program's icon, drawn from the desktop's SVG at build time.
QIcon ProgramIcon();

// Dialogs and message boxes: a title bar with the system menu and the close
// box only, no minimise, maximise or help button.
inline constexpr Qt::WindowFlags kDialogFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;

}  // namespace kestrel::ui
