#include "ui/column_fitting.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWindowStateChangeEvent>

#include "ui/report_list.h"

namespace kestrel::ui {
namespace {

// Posted, so that the fitting runs after the event that asked for it.
const QEvent::Type kRefitEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

int ColumnsWidth(const ReportList* list) {
  int total = 0;
  for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
  return total;
}

}  // namespace

ColumnFitting::ColumnFitting(ReportList* list)
    : QObject(list->window()), list_(list), window_(list->window()), header_(list->horizontalHeader()) {
  const int last = list->columnCount() - 1;
  const int width = last >= 0 ? list->columnWidth(last) : 0;
  lastColumnWidth_ = width == 0 ? -1 : width;
  columnsWidth_ = ColumnsWidth(list);

  list->installEventFilter(this);
  list->viewport()->installEventFilter(this);
  header_->viewport()->installEventFilter(this);
  window_->installEventFilter(this);
  connect(list, &ReportList::resized, this, &ColumnFitting::fitLastColumn);
  connect(header_, &QHeaderView::sectionResized, this, [this] {
    if (pressed_) dividerMoved_ = true;
  });
  // The view has already sized the column to its contents when this runs.
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, &ColumnFitting::refitLater);
}

void ColumnFitting::refitLater() { QCoreApplication::postEvent(list_, new QEvent(kRefitEvent)); }

void ColumnFitting::takeStock() {
  const int last = list_->columnCount() - 1;
  const int width = last >= 0 ? list_->columnWidth(last) : 0;
  lastColumnWidth_ = width == 0 ? -1 : width;
  columnsWidth_ = 1 + ColumnsWidth(list_);
  if (list_->verticalScrollBar()->value() != 0)
    columnsWidth_ += list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_->verticalScrollBar());
}

void ColumnFitting::fitLastColumn() {
  const int last = list_->columnCount() - 1;
  if (last < 0) return;
  if (window_ != nullptr && window_->isMaximized()) {
    list_->fillLastColumn();
    fittedWhileMaximized_ = true;
    return;
  }
  if (!fittedWhileMaximized_)
    lastColumnWidth_ = list_->columnWidth(last) + 1;
  else
    fittedWhileMaximized_ = false;
  if (list_->width() > columnsWidth_) {
    // The column then ends at the client border, so no horizontal scroll bar shows.
    list_->fillLastColumn();
  } else if (lastColumnWidth_ < 0) {
    list_->sizeColumnToContents(last);
  } else {
    // Wider than the client area: the horizontal scroll bar shows.
    list_->setColumnWidth(last, lastColumnWidth_);
  }
}

// The client area also changes width without the list changing size, when
// a vertical scroll bar comes or goes with the rows. Columns that ended at
// the old border, or now end short of the new one, are fitted to it again;
// columns wider than the list are left to the horizontal scroll bar.
void ColumnFitting::refitToClientWidth(int before, int after) {
  // A change that comes with the list's own resize is the fitting's business.
  const bool listResized = list_->width() != outerWidth_;
  outerWidth_ = list_->width();
  if (listResized || list_->columnCount() == 0) return;
  const int total = ColumnsWidth(list_);
  if (total == before || total < after) list_->fillLastColumn();
}

// Maximising or restoring the window brings the list back to its first row
// and leftmost position.
void ColumnFitting::returnHome() {
  QScrollBar* horizontal = list_->horizontalScrollBar();
  QScrollBar* vertical = list_->verticalScrollBar();
  if (horizontal->value() == 0 && vertical->value() == 0) return;
  list_->setUpdatesEnabled(false);
  horizontal->setValue(0);
  vertical->setValue(0);
  list_->setUpdatesEnabled(true);
}

bool ColumnFitting::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == kRefitEvent && watched == list_) {
    takeStock();
    fitLastColumn();
    return true;
  }
  switch (event->type()) {
    case QEvent::Resize: {
      auto* resize = static_cast<QResizeEvent*>(event);
      if (watched == list_->viewport() && resize->oldSize().width() != resize->size().width())
        refitToClientWidth(resize->oldSize().width(), resize->size().width());
      break;
    }
    case QEvent::WindowStateChange: {
      if (watched != window_) break;
      const Qt::WindowStates before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
      const Qt::WindowStates now = window_->windowState();
      const bool maximise = now.testFlag(Qt::WindowMaximized) && !before.testFlag(Qt::WindowMaximized);
      const bool restore = !now.testFlag(Qt::WindowMaximized) && !now.testFlag(Qt::WindowMinimized) && before != now;
      if (maximise || restore) returnHome();
      break;
    }
    case QEvent::MouseButtonPress:
      if (watched == header_->viewport()) {
        pressed_ = true;
        dividerMoved_ = false;
      }
      break;
    case QEvent::MouseButtonRelease:
      if (watched == header_->viewport() && pressed_) {
        if (dividerMoved_) refitLater();
        pressed_ = false;
        dividerMoved_ = false;
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace kestrel::ui
