// Gadget kinds whose look the toolkit's style does not give as the program
// wants it.
#pragma once

#include <QGroupBox>
#include <QPushButton>

class QPainter;

namespace kestrel::ui {

// A frame with caption whose line runs through the middle of the caption, as
// a Windows group box. It lets mouse clicks through to the gadgets it
// surrounds.
class CaptionFrame : public QGroupBox {
  Q_OBJECT
 public:
  CaptionFrame(const QString& caption, QWidget* parent);

  void setCaptionColour(const QColor& colour);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A push button painted as a Windows button: a plain face in the button's
// palette colour (no gradient), framed by a raised edge, or by a thin line
// when the button is flat. Enter presses it while it has the focus, as Space
// does.
class FaceButton : public QPushButton {
  Q_OBJECT
 public:
  FaceButton(const QString& caption, QWidget* parent);

  // An invalid colour leaves the style's.
  void setColours(const QColor& text, const QColor& face);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The text of a static text (QLabel) or frame in this colour; every other
// colour stays the application's.
void SetTextColour(QWidget* widget, const QColor& colour);

// The dotted rectangle of a control with the keyboard focus: every second
// pixel of the outline, in the given colour.
void DrawFocusDots(QPainter& painter, const QRect& rect, const QColor& colour);

}  // namespace kestrel::ui
