// Application-wide look, applied once right after the QApplication exists, so
// that drawing does not depend on the desktop's theme.
#pragma once

namespace kestrel::ui {

// Fusion style with its own palette and the default GUI font.
void ConfigureApplication();

}  // namespace kestrel::ui
