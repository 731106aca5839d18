// A box for long work that has no window of its own, such as deleting the
// many files of a library: what is being done, a bar with the files done of
// all, and Cancel. Modal to its owner, it stays hidden until it is first
// given progress.
#pragma once

#include <QDialog>
#include <cstddef>

class QLabel;
class QProgressBar;

namespace kestrel::ui {

class FaceButton;

class ProgressBox : public QDialog {
  Q_OBJECT

 public:
  ProgressBox(QWidget* owner, const QString& title, const QString& text);

  // done of total files (a share of all without unit); shows the box,
  // centred on its owner, when hidden. A total of 0: how much there is is
  // not known yet, and the bar shows only that work goes on. stoppable:
  // whether the work can still stop; Cancel and the close box ask only while
  // it can.
  void showProgress(size_t done, size_t total, bool stoppable, const QString& unit = QStringLiteral("files"));
  // What is being done, in place of the text it had.
  void showStep(const QString& text);

  QLabel* text() const { return text_; }
  QProgressBar* bar() const { return bar_; }
  FaceButton* cancelButton() const { return cancel_; }

 signals:
  // Cancel, the close box or Escape: the work is to stop and undo itself.
  void stopRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void askToStop();

  QLabel* text_ = nullptr;
  QProgressBar* bar_ = nullptr;
  FaceButton* cancel_ = nullptr;
};

}  // namespace kestrel::ui
