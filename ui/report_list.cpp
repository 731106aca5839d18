#include "ui/report_list.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <algorithm>

#include "ui/gadgets.h"

namespace kestrel::ui {

ReportList::ReportList(int gadget, QWidget* parent) : QTableWidget(parent), gadget_(gadget) {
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
}

int ReportList::addColumn(const std::string& title, int width) {
  const int column = columnCount();
  insertColumn(column);
  setHorizontalHeaderItem(column, new QTableWidgetItem(QString::fromStdString(title)));
  setColumnWidth(column, width);
  return column;
}

int ReportList::addRow(const std::vector<std::string>& cells) {
  const int row = rowCount();
  insertRow(row);
  for (int column = 0; column < columnCount(); ++column) {
    auto* item = new QTableWidgetItem(
        column < static_cast<int>(cells.size()) ? QString::fromStdString(cells[column]) : QString());
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    setItem(row, column, item);
  }
  return row;
}

void ReportList::clearRows() { setRowCount(0); }

std::string ReportList::cellText(int row, int column) const {
  const QTableWidgetItem* cell = item(row, column);
  return cell == nullptr ? std::string() : cell->text().toStdString();
}

void ReportList::setCellText(int row, int column, const std::string& text) {
  if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return;
  if (QTableWidgetItem* cell = item(row, column)) {
    cell->setText(QString::fromStdString(text));
  } else {
    auto* created = new QTableWidgetItem(QString::fromStdString(text));
    created->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    setItem(row, column, created);
  }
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
  setColumnWidth(column, std::max(sizeHintForColumn(column), horizontalHeader()->sectionSizeHint(column)));
}

void ReportList::fillLastColumn() {
  const int last = columnCount() - 1;
  if (last < 0) return;
  ensurePolished();
  // Measured from the frame rather than the viewport: the viewport only
  // follows the list's size once the list has been laid out.
  int client = contentsRect().width();
  if (verticalScrollBar()->isVisibleTo(this))
    client -= style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
  int others = 0;
  for (int column = 0; column < last; ++column) others += columnWidth(column);
  setColumnWidth(last, std::max(client - others, horizontalHeader()->sectionSizeHint(last)));
}

void ReportList::autoSizeColumn(int column) {
  sizeColumnToContents(column);
  if (column != columnCount() - 1) return;
  const int fitted = columnWidth(column);
  fillLastColumn();
  if (columnWidth(column) < fitted) setColumnWidth(column, fitted);
}

void ReportList::updateScrollRange() {
  executeDelayedItemsLayout();
  updateGeometries();
}

void ReportList::setShowSelectionAlways(bool on) {
  showSelectionAlways_ = on;
  viewport()->update();
}

void ReportList::mousePressEvent(QMouseEvent* event) {
  if (indexAt(event->position().toPoint()).isValid()) {
    QTableWidget::mousePressEvent(event);
  } else {
    // A click beside the rows takes the selection away, as in a Windows list.
    clearSelection();
    event->accept();
  }
  if (event->button() == Qt::LeftButton) emit gadgetEvent(gadget_, EventLeftClick);
  if (event->button() == Qt::RightButton) emit gadgetEvent(gadget_, EventRightClick);
}

void ReportList::mouseMoveEvent(QMouseEvent* event) {
  // Dragging with a button held does not move the selection.
  if (event->buttons() != Qt::NoButton) {
    event->accept();
    return;
  }
  QTableWidget::mouseMoveEvent(event);
}

void ReportList::mouseDoubleClickEvent(QMouseEvent* event) {
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) {
    clearSelection();
  } else if (selectedRow() != index.row()) {
    setSelectedRow(index.row());
  }
  event->accept();
  if (event->button() == Qt::LeftButton) emit gadgetEvent(gadget_, EventLeftDoubleClick);
  if (event->button() == Qt::RightButton) emit gadgetEvent(gadget_, EventRightDoubleClick);
}

void ReportList::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    emit gadgetEvent(gadget_, EventLeftDoubleClick);
    return;
  }
  const int before = selectedRow();
  QTableWidget::keyPressEvent(event);
  if (selectedRow() != before) emit gadgetEvent(gadget_, EventLeftClick);
}

void ReportList::focusInEvent(QFocusEvent* event) {
  QTableWidget::focusInEvent(event);
  viewport()->update();
}

void ReportList::focusOutEvent(QFocusEvent* event) {
  QTableWidget::focusOutEvent(event);
  viewport()->update();
}

void ReportList::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  // The viewport's resize events arrive here too; only the list's own count.
  if (size() == reportedSize_) return;
  reportedSize_ = size();
  emit resized();
}

ReportList* ListGadget(int gadget) { return qobject_cast<ReportList*>(GadgetWidget(gadget)); }

}  // namespace kestrel::ui
