// The colours the window was designed in.
#pragma once

#include <QColor>

namespace kestrel::ui {

inline const QColor kWhite(255, 255, 255);
inline const QColor kRed(255, 0, 0);
inline const QColor kGreen(0, 128, 64);
inline const QColor kBlue(0, 0, 255);
// The face of the coloured buttons: a flat grey, whatever the style's.
inline const QColor kButtonFace(212, 212, 212);
// Every second row of the lists, and the whole information view.
inline const QColor kPaleYellow(255, 255, 223);
inline const QColor kCaptionGreen(0, 111, 55);
inline const QColor kExplanationGrey(55, 55, 55);
// A recorded change that an undo reversed.
inline const QColor kUndoneGrey(128, 128, 128);

}  // namespace kestrel::ui
