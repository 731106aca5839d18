#include "ui/widgets.h"

#include <QPainter>
#include <QStyleOptionFocusRect>

namespace kestrel::ui {

CaptionFrame::CaptionFrame(const QString& caption, QWidget* parent) : QGroupBox(caption, parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void CaptionFrame::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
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
  drawBox(box.adjusted(1, 1, 0, 0), palette().color(QPalette::Light));
  drawBox(box.adjusted(0, 0, -1, -1), palette().color(QPalette::Mid));

  if (captionWidth > 0) {
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(QRect(kCaptionX, 0, captionWidth + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     title());
  }
}

FlatButton::FlatButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
  setFlat(true);
  setAutoDefault(false);
}

void FlatButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect face = rect();
  QColor fill = palette().color(QPalette::Button);
  if (isDown()) fill = fill.darker(115);
  painter.fillRect(face, fill);
  painter.setPen(palette().color(QPalette::Dark));
  painter.drawRect(face.adjusted(0, 0, -1, -1));

  const QRect label = isDown() ? face.translated(1, 1) : face;
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  painter.setFont(font());
  painter.drawText(label, Qt::AlignCenter | Qt::TextShowMnemonic, text());

  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = face.adjusted(3, 3, -3, -3);
    focus.backgroundColor = fill;
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

}  // namespace kestrel::ui
