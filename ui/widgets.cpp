/*
 * Paints a captioned frame and a push button by hand from palette colours, and offers helpers for
 * text colour and a dotted focus outline. The colour setters replace a widget's palette and ask
 * for a repaint; the paint handlers then read the colours back from palette(). Neither handler
 * calls its base class, so whatever is to be seen must be drawn there.
 */
#include "ui/widgets.h"

#include <QKeyEvent>
#include <QPainter>

namespace kestrel::ui {

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  // This also keeps mouse events from child widgets, so controls to be clicked inside the frame
  // cannot be its children.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void CaptionFrame::setCaptionColour(const QColor& colour) { SetTextColour(this, colour); }

void CaptionFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  // The top line runs through the middle of the caption: a font 16 high puts it at y = 8.
  const int top = metrics.height() / 2;
  const QRect box(0, top, width() - 1, height() - top - 1);

  constexpr int kCaptionX = 8;
  constexpr int kCaptionGap = 2;
  const int captionWidth = title().isEmpty() ? 0 : metrics.horizontalAdvance(title());
  const int gapLeft = kCaptionX - kCaptionGap;
  const int gapRight = kCaptionX + captionWidth + kCaptionGap;

  // Etched line: a dark line with a light one just inside it, broken where
  // the caption sits.
  auto drawBox = [&](const QRect& rect, const QColor& colour) {
    painter.setPen(colour);
    painter.drawLine(rect.left(), rect.top(), rect.left(), rect.bottom());
    painter.drawLine(rect.left(), rect.bottom(), rect.right(), rect.bottom());
    painter.drawLine(rect.right(), rect.top(), rect.right(), rect.bottom());
    if (captionWidth == 0) {
      painter.drawLine(rect.left(), rect.top(), rect.right(), rect.top());
    } else {
      painter.drawLine(rect.left(), rect.top(), gapLeft, rect.top());
      painter.drawLine(gapRight, rect.top(), rect.right(), rect.top());
    }
  };
  // The outlines cross near the top right and bottom left corners; the dark one goes last to stay
  // unbroken there.
  drawBox(box.adjusted(1, 1, 0, 0), palette().color(QPalette::Light));
  drawBox(box.adjusted(0, 0, -1, -1), palette().color(QPalette::Mid));

  if (captionWidth > 0) {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(QRect(kCaptionX, 0, captionWidth + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title());
  }
}

FaceButton::FaceButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setAutoDefault(false);
}

void FaceButton::setColours(const QColor& text, const QColor& face) {
  // A fresh palette: the roles not set here follow the application's.
  QPalette colours;
  // An invalid colour drops an earlier choice for that role rather than keeping it.
  if (text.isValid()) colours.setColor(QPalette::ButtonText, text);
  if (face.isValid()) colours.setColor(QPalette::Button, face);
  setPalette(colours);
  update();
}

void FaceButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect face = rect();
  const QPalette& colours = palette();
  painter.fillRect(face, colours.color(QPalette::Button));

  auto edge = [&](const QRect& r, const QColor& topLeft, const QColor& bottomRight) {
    painter.setPen(topLeft);
    painter.drawLine(r.topLeft(), r.topRight());
    painter.drawLine(r.topLeft(), r.bottomLeft());
    // Drawn second, this colour wins the top right and bottom left corners, which both pairs of
    // lines touch.
    painter.setPen(bottomRight);
    painter.drawLine(r.bottomLeft(), r.bottomRight());
    painter.drawLine(r.topRight(), r.bottomRight());
  };
  const QRect outer = face.adjusted(0, 0, -1, -1);
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  if (isFlat()) {
    const QColor line = colours.color(isDown() ? QPalette::Shadow : QPalette::Dark);
    edge(outer, line, line);
  } else if (isDown()) {
    edge(outer, colours.color(QPalette::Shadow), colours.color(QPalette::Shadow));
    edge(inner, colours.color(QPalette::Dark), colours.color(QPalette::Dark));
  } else {
    edge(outer, colours.color(QPalette::Light), colours.color(QPalette::Shadow));
    edge(inner, colours.color(QPalette::Midlight), colours.color(QPalette::Dark));
  }

  const QRect label = isDown() ? face.translated(1, 1) : face;
  painter.setPen(colours.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.setFont(font());
  painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());

  // One pixel stays clear between edge and dots: in a raised button 105 wide the edges take x = 0,
  // 1, 102 and 103, and the dots run from 3 to 100.
  if (hasFocus()) DrawFocusDots(painter, face.adjusted(3, 3, -4, -4), colours.color(QPalette::ButtonText));
}

void FaceButton::keyPressEvent(QKeyEvent* event) {
  // As on Windows. QPushButton takes Enter only as an auto-default button,
  // which this one is not.
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
    event->accept();
    click();
    return;
  }
  // Repeats of a held Enter come here, past the click() above.
  QPushButton::keyPressEvent(event);
}

void SetTextColour(QWidget* widget, const QColor& colour) {
  // Colours set on the widget before, such as those from setColours, are lost with its old
  // palette.
  QPalette colours;
  colours.setColor(QPalette::WindowText, colour);
  colours.setColor(QPalette::Text, colour);
  widget->setPalette(colours);
  widget->setAutoFillBackground(false);
  widget->update();
}

void DrawFocusDots(QPainter& painter, const QRect& rect, const QColor& colour) {
  // A rect without width can still have height, and its sides would be drawn.
  if (rect.width() < 1 || rect.height() < 1) return;
  painter.save();
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::NoBrush);
  // Counted along the outline, so the pattern runs on around the corners.
  int step = 0;
  auto dot = [&](int x, int y) {
    if (step++ % 2 == 0) painter.fillRect(x, y, 1, 1, colour);
  };
  // Each side leaves its last corner to the next, so no corner counts twice. The number of steps
  // is then even and the pattern closes without two dots meeting: 4 by 3 gives 3 + 2 + 3 + 2 = 10
  // steps and 5 dots.
  for (int x = rect.left(); x < rect.right(); ++x) dot(x, rect.top());
  for (int y = rect.top(); y < rect.bottom(); ++y) dot(rect.right(), y);
  for (int x = rect.right(); x > rect.left(); --x) dot(x, rect.bottom());
  for (int y = rect.bottom(); y > rect.top(); --y) dot(rect.left(), y);
  painter.restore();
}

}  // namespace kestrel::ui
