#include "ui/report_list.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>

#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

// Draws every cell in the colours and font of its model's roles, and the
// selected row in the list's selected-row colours. The style then paints an
// unselected cell in exactly these colours, so the system highlight never
// shows.
class RowColours : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    auto* list = qobject_cast<const ReportList*>(option->widget);
    if (list == nullptr) return;
    const QPalette& palette = list->viewport()->palette();
    const QVariant foreground = index.data(Qt::ForegroundRole);
    const QVariant background = index.data(Qt::BackgroundRole);
    QColor text = foreground.isValid() ? foreground.value<QColor>() : palette.color(QPalette::Active, QPalette::Text);
    QColor fill = background.isValid() ? background.value<QColor>() : palette.color(QPalette::Active, QPalette::Base);

    bool selected = option->state.testFlag(QStyle::State_Selected);
    if (selected && !list->showSelectionAlways() && !list->hasFocus()) selected = false;
    if (selected) {
      text = list->selectedRowText().isValid() ? list->selectedRowText()
                                               : palette.color(QPalette::Active, QPalette::HighlightedText);
      fill = list->selectedRowBackground().isValid() ? list->selectedRowBackground()
                                                     : palette.color(QPalette::Active, QPalette::Highlight);
    }
    option->state &= ~(QStyle::State_Selected | QStyle::State_HasFocus | QStyle::State_MouseOver);
    option->palette.setColor(QPalette::Text, text);
    option->palette.setColor(QPalette::HighlightedText, text);
    option->backgroundBrush = fill;
  }
};

}  // namespace

ReportList::ReportList(QWidget* parent) : QTableView(parent) {
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setDragEnabled(false);
  setSortingEnabled(false);
  // Tab moves the focus on to the next gadget, as in any other control.
  setTabKeyNavigation(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideRight);
  setCornerButtonEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(fontMetrics().height() + 3);
  rows->setResizeContentsPrecision(-1);

  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(false);
  header->setHighlightSections(false);
  header->setSectionsMovable(false);
  header->setSortIndicatorShown(false);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(0);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setTextElideMode(Qt::ElideRight);
  connect(header, &QHeaderView::sectionCountChanged, this, [this] { lastColumnContents_ = 0; });
}

void ReportList::setModel(QAbstractItemModel* model) {
  QTableView::setModel(model);
  // New rows: the contents the last column was sized to are gone.
  if (model != nullptr) connect(model, &QAbstractItemModel::modelReset, this, [this] { lastColumnContents_ = 0; });
}

int ReportList::rowCount() const { return model() == nullptr ? 0 : model()->rowCount(); }

int ReportList::columnCount() const { return model() == nullptr ? 0 : model()->columnCount(); }

std::string ReportList::cellText(int row, int column) const {
  if (model() == nullptr) return {};
  return model()->index(row, column).data(Qt::DisplayRole).toString().toStdString();
}

int ReportList::selectedRow() const {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  return selected.isEmpty() ? -1 : selected.first().row();
}

void ReportList::setSelectedRow(int row) {
  if (row < 0 || row >= rowCount()) {
    clearSelection();
    return;
  }
  // Selecting by program does not scroll; whoever wants the row in view
  // scrolls it there.
  const bool scroll = hasAutoScroll();
  setAutoScroll(false);
  selectionModel()->setCurrentIndex(model()->index(row, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  setAutoScroll(scroll);
}

void ReportList::sizeColumnToHeader(int column) {
  if (column < 0 || column >= columnCount()) return;
  ensurePolished();
  if (column == columnCount() - 1) {
    fillLastColumn();
    return;
  }
  setColumnWidth(column, horizontalHeader()->sectionSizeHint(column));
}

void ReportList::sizeColumnToContents(int column) {
  if (column < 0 || column >= columnCount()) return;
  ensurePolished();
  const int contents = sizeHintForColumn(column);
  if (column == columnCount() - 1) lastColumnContents_ = contents;
  setColumnWidth(column, std::max(contents, horizontalHeader()->sectionSizeHint(column)));
}

void ReportList::fillLastColumn() {
  const int last = columnCount() - 1;
  if (last < 0) return;
  ensurePolished();
  int others = 0;
  for (int column = 0; column < last; ++column) others += columnWidth(column);
  const int least = std::max(horizontalHeader()->sectionSizeHint(last), lastColumnContents_);

  // The scroll bars are shown and hidden in a queued call after the ranges
  // change, so the ones visible now may be about to go. Work out instead
  // which ones the list will show once the last column has its width.
  const QHeaderView* header = horizontalHeader();
  const int headerHeight =
      header->isHidden() ? 0 : std::max(header->minimumHeight(), header->sizeHint().height());
  const int rowsHeight = verticalHeader()->length();
  const int barWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  const int barHeight = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, horizontalScrollBar());
  auto shows = [](Qt::ScrollBarPolicy policy, bool overflows) {
    return policy == Qt::ScrollBarAlwaysOn || (policy == Qt::ScrollBarAsNeeded && overflows);
  };
  const QRect frame = contentsRect();
  const int height = frame.height() - headerHeight;
  bool vertical = shows(verticalScrollBarPolicy(), rowsHeight > height);
  int client = frame.width() - (vertical ? barWidth : 0);
  int width = std::max(client - others, least);
  const bool horizontal = shows(horizontalScrollBarPolicy(), others + width > client);
  if (horizontal && !vertical && shows(verticalScrollBarPolicy(), rowsHeight > height - barHeight)) {
    client -= barWidth;
    width = std::max(client - others, least);
  }
  setColumnWidth(last, width);
}

void ReportList::autoSizeColumn(int column) {
  sizeColumnToContents(column);
  if (column == columnCount() - 1) fillLastColumn();
}

void ReportList::updateScrollRange() {
  executeDelayedItemsLayout();
  updateGeometries();
}

void ReportList::scrollRowToTop(int row) {
  if (rowCount() == 0) return;
  updateScrollRange();
  // One scroll step is one row; the list cannot scroll past its last page.
  QScrollBar* vertical = verticalScrollBar();
  vertical->setValue(std::clamp(row, 0, vertical->maximum()));
}

void ReportList::allowSortingByHeader() {
  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  connect(header, &QHeaderView::sectionClicked, this, [this, header](int column) {
    if (model() == nullptr) return;
    // From the list's own record: the header may have turned its indicator
    // already.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortColumn_ = column;
    header->setSortIndicatorShown(true);
    header->setSortIndicator(column, sortOrder_);
    model()->sort(column, sortOrder_);
    const int row = selectedRow();
    if (row != -1) scrollTo(model()->index(row, 0), QAbstractItemView::EnsureVisible);
  });
}

void ReportList::setShowSelectionAlways(bool on) {
  showSelectionAlways_ = on;
  viewport()->update();
}

void ReportList::setSelectedRowColours(const QColor& text, const QColor& background) {
  selectedText_ = text;
  selectedBackground_ = background;
  if (dynamic_cast<RowColours*>(itemDelegate()) == nullptr) setItemDelegate(new RowColours(this));
  viewport()->update();
}

void ReportList::setBaseColour(const QColor& colour) {
  // On the viewport only, so that header and scroll bars keep their colours;
  // every other role follows the application's.
  QPalette colours;
  colours.setColor(QPalette::Base, colour);
  viewport()->setPalette(colours);
  viewport()->update();
}

// A click is reported when the button is released, as a Windows list sends
// its click notification, so that whoever hears of it sees the selection the
// click leaves: Ctrl+click on the selected row deselects it only on release.
void ReportList::mousePressEvent(QMouseEvent* event) {
  if (indexAt(event->position().toPoint()).isValid()) {
    QTableView::mousePressEvent(event);
  } else {
    // A click beside the rows takes the selection away, as in a Windows list.
    clearSelection();
    event->accept();
  }
  if (pressed_ == Qt::NoButton) pressed_ = event->button();
}

void ReportList::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with a button held does not move the selection.
  if (event->buttons() != Qt::NoButton) {
    event->accept();
    return;
  }
  QTableView::mouseMoveEvent(event);
}

void ReportList::mouseReleaseEvent(QMouseEvent* event) {
  QTableView::mouseReleaseEvent(event);
  if (event->button() != pressed_) return;
  pressed_ = Qt::NoButton;
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) emit userClicked(event->button());
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) {
    clearSelection();
  } else if (selectedRow() != index.row()) {
    setSelectedRow(index.row());
  }
  event->accept();
  // The release that ends a double-click is no click of its own.
  pressed_ = Qt::NoButton;
  if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton)
    emit userDoubleClicked(event->button());
}

void ReportList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    emit userDoubleClicked(Qt::LeftButton);
    return;
  }
  const int before = selectedRow();
  QTableView::keyPressEvent(event);
  if (selectedRow() != before) emit userClicked(Qt::LeftButton);
}

// The keys of a Windows report list: rows, not cells. Home and End go to the
// first and last row, Page Down to the last whole row in view and then a page
// further, Page Up likewise upwards; Left and Right scroll sideways.
QModelIndex ReportList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const int rows = rowCount();
  if (rows == 0) return QTableView::moveCursor(action, modifiers);
  const QModelIndex current = currentIndex();
  auto row = [&](int r) { return model()->index(std::clamp(r, 0, rows - 1), 0); };
  const int top = std::max(rowAt(0), 0);
  const int page = std::max(1, viewport()->height() / std::max(1, rowHeight(top)));
  const int bottom = std::min(top + page - 1, rows - 1);
  const int at = current.isValid() ? current.row() : -1;
  switch (action) {
    case MoveHome:
      return row(0);
    case MoveEnd:
      return row(rows - 1);
    case MovePageDown:
      if (at < top) return row(bottom);
      return row(at < bottom ? bottom : at + page - 1);
    case MovePageUp:
      if (at < 0 || at > bottom) return row(top);
      return row(at > top ? top : at - page + 1);
    case MoveLeft:
    case MoveRight:
      horizontalScrollBar()->triggerAction(action == MoveLeft ? QAbstractSlider::SliderSingleStepSub
                                                              : QAbstractSlider::SliderSingleStepAdd);
      return current;
    case MoveUp:
    case MoveDown:
      if (!current.isValid()) return row(0);
      return row(at + (action == MoveUp ? -1 : 1));
    default:
      return QTableView::moveCursor(action, modifiers);
  }
}

void ReportList::focusInEvent(QFocusEvent* event) {
  QTableView::focusInEvent(event);
  viewport()->update();
}

void ReportList::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  viewport()->update();
}

void ReportList::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // The viewport's resize events arrive here too; only the list's own count.
  if (size() == reportedSize_) return;
  reportedSize_ = size();
  emit resized();
}

QRect ReportList::rowRect(int row) const {
  if (row < 0 || row >= rowCount() || columnCount() == 0) return {};
  return visualRect(model()->index(row, 0)).united(visualRect(model()->index(row, columnCount() - 1)));
}

void ReportList::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  QPainter painter(viewport());

  // A native grid list draws its lines over the whole client area, also
  // below the last row.
  if (showGrid() && columnCount() > 0) {
    const int pitch = verticalHeader()->defaultSectionSize();
    const int last = rowCount() - 1;
    const int start = last < 0 ? 0 : rowViewportPosition(last) + rowHeight(last);
    const int bottom = viewport()->height();
    if (start < bottom && pitch > 0) {
      QStyleOptionViewItem option;
      initViewItemOption(&option);
      const auto gridRgb = static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this));
      const QColor grid = QColor::fromRgba(gridRgb);
      painter.setPen(QPen(grid, 0, gridStyle()));
      const int right = columnViewportPosition(columnCount() - 1) + columnWidth(columnCount() - 1) - 1;
      for (int y = start + pitch - 1; y < bottom; y += pitch) painter.drawLine(0, y, right, y);
      for (int column = 0; column < columnCount(); ++column) {
        const int x = columnViewportPosition(column) + columnWidth(column) - 1;
        painter.drawLine(x, start, x, bottom - 1);
      }
    }
  }

  // The current row carries a dotted focus rectangle while the list has the
  // focus, selected or not, so the keyboard user sees where the next key acts.
  // Without a current row it marks the top row in view, or where a first row
  // would be: the list has the focus all the same.
  const QModelIndex current = currentIndex();
  if (hasFocus()) {
    QColor ink = viewport()->palette().color(QPalette::Text);
    QRect where;
    if (current.isValid()) {
      where = rowRect(current.row());
      if (selectionModel()->isRowSelected(current.row(), QModelIndex()))
        ink = selectedText_.isValid() ? selectedText_ : palette().color(QPalette::HighlightedText);
    } else if (rowAt(0) != -1) {
      where = rowRect(rowAt(0));
    } else {
      where = QRect(0, 0, viewport()->width(), verticalHeader()->defaultSectionSize());
    }
    DrawFocusDots(painter, where, ink);
  }
}

// Per-row scrolling in Qt aligns the last row with the bottom once the end is
// reached, which leaves the first visible row half under the header. A
// Windows report list always has a whole row at the top.
void ReportList::alignToWholeRow() {
  if (verticalScrollMode() != ScrollPerItem || rowCount() == 0) return;
  QHeaderView* rows = verticalHeader();
  const int first = std::clamp(verticalScrollBar()->value(), 0, rowCount() - 1);
  if (rows->offset() == rows->sectionPosition(first)) return;
  rows->setOffsetToSectionPosition(first);
  viewport()->update();
}

void ReportList::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  alignToWholeRow();
}

void ReportList::updateGeometries() {
  QTableView::updateGeometries();
  alignToWholeRow();
}

void ReportList::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  // The focus rectangle spans the whole row, not just the current cell.
  viewport()->update(rowRect(previous.row()).adjusted(0, 0, 1, 1));
  viewport()->update(rowRect(current.row()).adjusted(0, 0, 1, 1));
}

}  // namespace kestrel::ui
