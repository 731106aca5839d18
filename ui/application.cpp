#include "ui/application.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTimer>
#include <QWidget>
#include <optional>

#include "ui/fonts.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

// Fusion marks the focus with a faint tint or a coloured outline, and some
// of it only once keys have moved it. The program's own controls show it as
// Windows does, a dotted rectangle whenever they have it; the style's
// controls (tabs, check box, the buttons of message boxes) follow them
// through this.
class DottedFocus : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
    if (element == PE_FrameFocusRect) {
      DrawFocusDots(*painter, option->rect, option->palette.color(QPalette::WindowText));
      return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    // A tab's label draws its focus past the proxy, and a button marks it by
    // its outline: both are drawn without it, and the dots over them where
    // the style puts a focus rectangle.
    if (option->state & State_HasFocus) {
      if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option); tab && element == CE_TabBarTabLabel) {
        QStyleOptionTab plain(*tab);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        const int inset = 1 + pixelMetric(PM_DefaultFrameWidth, option, widget);
        DrawFocusDots(*painter, tab->rect.adjusted(inset + 1, inset, -inset - 1, -inset),
                      tab->palette.color(QPalette::WindowText));
        return;
      }
      if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
          button && element == CE_PushButton) {
        QStyleOptionButton plain(*button);
        plain.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &plain, painter, widget);
        DrawFocusDots(*painter, subElementRect(SE_PushButtonFocusRect, button, widget),
                      button->palette.color(QPalette::ButtonText));
        return;
      }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

// Some window managers offer to minimise a dialog whatever its hints say,
// and hide its owner with it. Without a task bar nothing brings either back,
// and the modal one still waits for its answer: so while one waits, a
// minimised window of the program is shown again at once.
class NoMinimisedWhileModal : public QObject {
 public:
  using QObject::QObject;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::WindowStateChange) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || !widget->isWindow() || !widget->isMinimized()) return false;
    if (QApplication::activeModalWidget() == nullptr) return false;
    // After the state change has run its course.
    QTimer::singleShot(0, widget, [window = QPointer<QWidget>(widget)] {
      if (window && window->isMinimized()) window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    });
    return false;
  }
};

constexpr const char* kProgramIconFile = ":/kestrel/kestrel-manager.png";

// The picture is read when a window first shows it, not as the program
// starts: reading the first picture of a process costs milliseconds, which
// the first paint need not wait for where no window shows an icon.
class ProgramIconEngine : public QIconEngine {
 public:
  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    loaded().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return loaded().pixmap(size, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return loaded().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return loaded().availableSizes(mode, state);
  }
  bool isNull() override { return icon_ ? icon_->isNull() : !QFile::exists(QString::fromLatin1(kProgramIconFile)); }
  QIconEngine* clone() const override { return new ProgramIconEngine; }

 private:
  const QIcon& loaded() {
    if (!icon_) icon_ = QIcon(QString::fromLatin1(kProgramIconFile));
    return *icon_;
  }
  std::optional<QIcon> icon_;
};

}  // namespace

void ConfigureApplication() {
  QStyle* style = new DottedFocus(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setStyle(style);
  QApplication::setPalette(style->standardPalette());
  QApplication::setFont(DefaultGuiFont());
  QApplication::setWindowIcon(ProgramIcon());
  qApp->installEventFilter(new NoMinimisedWhileModal(qApp));
}

QIcon ProgramIcon() { return QIcon(new ProgramIconEngine); }

}  // namespace kestrel::ui
