// A list with columns in report view, as the program's lists behave: single
// full-row selection, rows in the model's order, no sorting, no editing, and
// signals for clicks, double-clicks, Enter and keyboard selection. It
// scrolls by whole rows, keeps its grid lines down to the bottom, moves by
// the keys of a Windows list and marks the current row with a focus
// rectangle.
#pragma once

#include <QColor>
#include <QTableView>
#include <string>

namespace kestrel::ui {

class ReportList : public QTableView {
  Q_OBJECT
  // The selected row keeps its selected-row colours when the list has no focus.
  Q_PROPERTY(bool showSelectionAlways READ showSelectionAlways WRITE setShowSelectionAlways)

 public:
  explicit ReportList(QWidget* parent);

  void setModel(QAbstractItemModel* model) override;

  int rowCount() const;
  int columnCount() const;
  // The text a cell shows; empty for no such cell.
  std::string cellText(int row, int column) const;

  // -1 when no row is selected.
  int selectedRow() const;
  // -1 clears the selection. Nothing is reported.
  void setSelectedRow(int row);

  // The width of the header text; the last column takes the rest of the list's
  // width instead.
  void sizeColumnToHeader(int column);
  // The wider of the column's contents and its header text.
  void sizeColumnToContents(int column);
  // The last column ends at the right border of the list's client area, as
  // it will be once the scroll bars have settled, but is not made narrower
  // than its header or than the contents it was last sized to.
  void fillLastColumn();
  // The wider of contents and header, as sizeColumnToContents; the last
  // column also takes what is left of the list's width, as a Windows list
  // sizes its last column to fit contents and header.
  void autoSizeColumn(int column);

  // The vertical scroll range follows the rows at once, not at the next layout.
  void updateScrollRange();
  // The row becomes the first visible row; row 0 scrolls to the very top. An
  // empty list does nothing.
  void scrollRowToTop(int row);

  // A click on a column title sorts the rows by that column, a second one
  // the other way round; the title shows which. The selected row stays
  // selected and in view.
  void allowSortingByHeader();

  bool showSelectionAlways() const { return showSelectionAlways_; }
  void setShowSelectionAlways(bool on);

  // Cells are drawn in the colours and fonts their model gives, the selected
  // row in these colours instead of the system's highlight.
  void setSelectedRowColours(const QColor& text, const QColor& background);
  QColor selectedRowText() const { return selectedText_; }
  QColor selectedRowBackground() const { return selectedBackground_; }
  // The colour of the list's empty space, and of cells without their own.
  void setBaseColour(const QColor& colour);

 signals:
  // A click, reported as the button is released, with the selection it
  // left; a key that moved the selection counts as a left click.
  void userClicked(Qt::MouseButton button);
  // A double-click; Enter counts as a left one.
  void userDoubleClicked(Qt::MouseButton button);
  // After the list has taken a new size.
  void resized();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void updateGeometries() override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

 private:
  QRect rowRect(int row) const;
  void alignToWholeRow();

  bool showSelectionAlways_ = true;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  QSize reportedSize_;
  // The button whose press in this list has not been released yet.
  Qt::MouseButton pressed_ = Qt::NoButton;
  // The contents width the last column was sized to; fitting keeps it.
  int lastColumnContents_ = 0;
  QColor selectedText_;
  QColor selectedBackground_;
};

}  // namespace kestrel::ui
