// The program's fonts, addressed by number, and the default GUI font.
#pragma once

#include <QFont>

namespace kestrel::ui {

enum FontNumber : int {
  FontRegular = 0,     // "Courier New" 8
  FontBold = 1,        // "Courier New" 8 bold
  FontItalic = 2,      // "Courier New" 8 italic
  FontHeadingBold = 3, // "Courier New" 10 bold
};

// Builds the four fonts; later calls keep the first ones.
void LoadFonts();
// Font 0 to 3 (loads them when needed); any other number gives the default GUI font.
const QFont& Font(int number);

// The font every gadget uses, standing in for the Windows default GUI font:
// "MS Sans Serif" 8 points from Wine's font files. Needs the application
// object; the file is loaded on the first call.
QFont DefaultGuiFont();

}  // namespace kestrel::ui
