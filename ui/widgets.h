// Gadget kinds whose look the toolkit's style does not give as the program
// wants it.
#pragma once

#include <QGroupBox>
#include <QPushButton>

namespace kestrel::ui {

// A frame with caption whose line runs through the middle of the caption, as
// a Windows group box. It lets mouse clicks through to the gadgets it
// surrounds.
class CaptionFrame : public QGroupBox {
  Q_OBJECT
 public:
  CaptionFrame(const QString& caption, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A push button in flat style: a plain face with a thin border, and the
// button's palette colours.
class FlatButton : public QPushButton {
  Q_OBJECT
 public:
  FlatButton(const QString& caption, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kestrel::ui
