// What the window tests share: controls named by their numbers, settling
// the event queue, and what a widget shows on the screen.
#pragma once

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QImage>
#include <QStandardPaths>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"
#include "ui/gadget_names.h"

namespace kestrel::uitest {

// The control of the window by its number, as its object name gives it.
template <typename T = QWidget>
T* Gadget(const QWidget* window, int number) {
  return window->findChild<T*>(ui::GadgetName(static_cast<ui::Gadget>(number)));
}

// How long a test waits for work of the program (an install with its sync
// of the disk, a search index built in the background) before it calls it a
// hang: long, since a busy machine may be slow, and no test asserts speed.
constexpr int kHangMs = 120000;

// Scroll bars are shown and hidden in queued calls, which may queue more.
inline void Settle() {
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// How many pixels of the widget, as drawn now, are exactly this colour.
inline int PixelsOf(QWidget* widget, const QColor& colour, QRect area = {}) {
  const QImage image = widget->grab(area.isValid() ? area : widget->rect()).toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == colour;
  return count;
}

// A click that comes through the window system: modality applies, and it
// lands on whatever lies at that point of the window.
inline void ClickInWindow(QWidget* on, QPoint local, Qt::MouseButton button = Qt::LeftButton,
                          Qt::KeyboardModifiers modifiers = {}) {
  QWidget* top = on->window();
  QTest::mouseClick(top->windowHandle(), button, modifiers, on->mapTo(top, local));
}
inline void ClickInWindow(QWidget* on) { ClickInWindow(on, on->rect().center()); }

// A double-click that ends as a hand ends it, letting the button go; else
// the button counts as held for the clicks that follow.
inline void DoubleClick(QWidget* on, QPoint at, Qt::MouseButton button = Qt::LeftButton) {
  QTest::mouseDClick(on, button, {}, at);
  QTest::mouseRelease(on, button, {}, at);
}

// Whether a face sets every character as wide as the next, as a reader sees
// it, whatever the face's own tables claim.
inline bool Monospaced(const QFont& font) {
  const QFontMetricsF metrics(font);
  return qAbs(metrics.horizontalAdvance(QStringLiteral("iiiiiiii")) -
              metrics.horizontalAdvance(QStringLiteral("MMMMMMMM"))) < 0.01;
}

// The window is laid out for MS Sans Serif, loaded from Wine's font file.
// It sets texts in whole pixels of their colour, which is how tests find a
// caption's colour; a stand-in face blends the edges into the background,
// and its texts run wider. Tests that depend on it skip without it.
inline bool WindowFaceMissing() {
  return QStandardPaths::locate(QStandardPaths::GenericDataLocation, QStringLiteral("wine/fonts/ms_sans_serif.ttf"))
      .isEmpty();
}
constexpr const char* kWindowFaceMissing =
    "the window's face, MS Sans Serif, is missing: it comes with Wine's fonts (Debian: fonts-wine)";

// A catalogue of libraries "Lib0", "Lib1", ..., every second one disabled.
inline std::shared_ptr<const Catalogue> Libraries(int count) {
  auto catalogue = std::make_shared<Catalogue>();
  for (int i = 0; i < count; ++i) {
    LibraryEntry entry;
    entry.path = "C:\\PB\\PureLibraries\\UserLibraries\\Lib" + std::to_string(i);
    entry.status = i % 2 ? LibraryStatus::Disabled : LibraryStatus::Enabled;
    entry.pbVersion = "4.00";
    catalogue->entries.push_back(entry);
  }
  return catalogue;
}

}  // namespace kestrel::uitest
