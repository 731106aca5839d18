#include "app/work_progress.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>

namespace kestrel {

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::Close:
      return true;
    default:
      return false;
  }
}

namespace {

// For as long as it exists, what the user does reaches only the one window
// (none without one); the rest of the program's events take their course.
class InputOnlyTo : public QObject {
 public:
  explicit InputOnlyTo(QWidget* window) : window_(window) { QCoreApplication::instance()->installEventFilter(this); }
  ~InputOnlyTo() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (!IsUserInput(event->type())) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || (window_ && widget->window() == window_)) return false;
    // A close event left accepted would close the window all the same.
    event->ignore();
    return true;
  }

 private:
  QPointer<QWidget> window_;
};

}  // namespace

WorkProgress::~WorkProgress() {
  if (busy_) QApplication::restoreOverrideCursor();
}

void WorkProgress::idle() {
  if (!busy_) return;
  busy_ = false;
  QApplication::restoreOverrideCursor();
}

void WorkProgress::busy() {
  if (busy_) return;
  busy_ = true;
  // Busy, yet the working window's buttons can still be pressed.
  QApplication::setOverrideCursor(Qt::BusyCursor);
}

void WorkProgress::showIn(QWidget* window, Show show) {
  window_ = window;
  show_ = std::move(show);
  // Its own moment of unseen work first.
  shown_ = false;
  endShown_ = false;
  firstReport_.reset();
}

void WorkProgress::working(const std::string& what) {
  user_.working(what);
  what_ = what;
  endShown_ = false;
  busy();
  // A step that follows one already shown is shown at once, before its
  // first report.
  if (show_ && shown_ && !turning_) show_(what_, 0, 0, 0, 0);
}

void WorkProgress::progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) {
  user_.progress(doneItems, totalItems, doneBytes, totalBytes);
  if (turning_) return;
  const auto at = clock_();
  busy();
  if (!firstReport_) {
    firstReport_ = at;
    lastTurn_ = -kTurnEveryMs;
  }
  const qint64 now = std::chrono::duration_cast<std::chrono::milliseconds>(at - *firstReport_).count();
  // The end is shown as soon as it is reached, once progress shows at all.
  const bool end = totalItems != 0 && doneItems >= totalItems;
  if (now - lastTurn_ < kTurnEveryMs && !(end && shown_ && !endShown_)) return;
  lastTurn_ = now;
  if (show_ && (shown_ || now >= kShowAfterMs)) {
    shown_ = true;
    endShown_ = end;
    show_(what_, doneItems, totalItems, doneBytes, totalBytes);
  }
  turning_ = true;
  {
    const InputOnlyTo input(window_);
    QCoreApplication::processEvents();
  }
  turning_ = false;
}

}  // namespace kestrel
