// The program's fonts: the fixed-pitch faces of the information view's
// lines, and the face every gadget uses.
#pragma once

#include <QFont>

namespace kestrel::ui {

enum class LineFont {
  Regular,  // "Courier New" 8
  Bold,     // "Courier New" 8 bold
  Italic,   // "Courier New" 8 italic
  Heading,  // "Courier New" 10 bold
};

const QFont& Font(LineFont font);

// The font every gadget uses, standing in for the Windows default GUI font:
// "MS Sans Serif" 8 points from Wine's font files. Needs the application
// object; the file is loaded on the first call.
QFont DefaultGuiFont();

}  // namespace kestrel::ui
