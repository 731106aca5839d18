// A report list's last column kept fitted to the list's right border as the
// list, its rows and its window change size, as a Windows list fits its last
// column; and the list's home position (first row, leftmost) restored when
// the window is maximised or restored.
#pragma once

#include <QObject>
#include <QPointer>

class QHeaderView;

namespace kestrel::ui {

class ReportList;

class ColumnFitting : public QObject {
  Q_OBJECT
 public:
  // Belongs to the list's window and watches the list, its header and the
  // window.
  explicit ColumnFitting(ReportList* list);

  // Fits the last column once the events in hand are done.
  void refitLater();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void takeStock();
  void fitLastColumn();
  void refitToClientWidth(int before, int after);
  void returnHome();

  ReportList* list_;
  QPointer<QWidget> window_;
  QHeaderView* header_;
  int lastColumnWidth_ = -1;
  int columnsWidth_ = 0;
  bool fittedWhileMaximized_ = false;
  // The list's width when its client area last changed size.
  int outerWidth_ = -1;
  // A divider of the header is being dragged.
  bool pressed_ = false;
  bool dividerMoved_ = false;
};

}  // namespace kestrel::ui
