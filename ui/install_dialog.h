// The install dialog: the files an archive would install, and Abort /
// Continue. It runs its own loop, modal to the main window, while the main
// window takes no clicks.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QLabel;
class QTextEdit;
class QProgressBar;

namespace kestrel::ui {

class CaptionFrame;
class FaceButton;
class ReportList;

inline constexpr const char* kInstallDialogTitle = "Kestrel Manager - Install a library";
inline constexpr const char* kInstallNoteText = "The above files will be installed to your purebasic directory ...";

// The rows of the scheme, made as the list shows them: an archive may bring
// a hundred thousand.
class SchemeRows : public QAbstractTableModel {
  Q_OBJECT
 public:
  SchemeRows(size_t count, std::function<QString(size_t)> row, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  int count_;
  std::function<QString(size_t)> row_;
};

class InstallDialog : public QDialog {
  Q_OBJECT

 public:
  // One list row per entry, e.g. "Foo -> PureLibraries\UserLibraries\".
  // The owner is the main window; the dialog is centred on it when it opens.
  InstallDialog(QWidget* owner, const std::vector<std::string>& rows);
  // count rows, each made by row when it is shown.
  InstallDialog(QWidget* owner, size_t count, std::function<QString(size_t)> row);

  // What the install would bring that the user should know first (functions
  // declared twice, libraries replaced by other versions), one line each:
  // shown beside the scheme, which keeps its place. None: the dialog stays
  // as it is.
  void showWarnings(const std::vector<std::string>& warnings);
  // The files of the scheme and their size, on the frame's line.
  void showTotals(size_t files, uint64_t bytes);

  // Shows the dialog modal to its owner and runs its loop until Abort, the
  // close box or the end of the install. Continue emits installRequested()
  // once; while its receivers work, Abort and the close box only emit
  // stopRequested(), and other clicks are dropped. Afterwards the window is
  // closed. Returns true when Continue was pressed.
  bool run();

  // Continue shows "Installing ..." in blue; the change is painted before
  // this returns, so long work may follow right away.
  void showInstalling();
  // "Installed" in green, or "Install error" in red.
  void showResult(bool ok);
  // How far the install has come: a bar over the note, filled by the bytes
  // written, with the files and bytes done of all. Once every file is written
  // they go in place, which Abort cannot stop any more. step, when not
  // empty, says what is done instead of the install ("Undoing the install
  // ..."): the bar counts its files.
  void showProgress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes,
                    const QString& step = {});

  ReportList* list() const { return list_; }
  CaptionFrame* frame() const { return frame_; }
  QLabel* note() const { return note_; }
  FaceButton* abortButton() const { return abort_; }
  FaceButton* continueButton() const { return continue_; }
  QProgressBar* progressBar() const { return progress_; }
  QTextEdit* warnings() const { return warnings_; }
  QLabel* totals() const { return totals_; }

 signals:
  // Continue was pressed: the install runs now, inside the dialog's loop.
  void installRequested();
  // Abort or the close box ended the dialog, before any install.
  void aborted();
  // Abort or the close box while the install runs: it is to stop, and undo
  // itself if it still can.
  void stopRequested();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void build(QAbstractItemModel* files);
  void centreOnOwner();
  void continueInstall();
  void askToStop();

  ReportList* list_ = nullptr;
  CaptionFrame* frame_ = nullptr;
  QLabel* note_ = nullptr;
  FaceButton* abort_ = nullptr;
  FaceButton* continue_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QTextEdit* warnings_ = nullptr;
  CaptionFrame* warningsFrame_ = nullptr;
  QLabel* totals_ = nullptr;
  QString shownStep_;
  bool working_ = false;
  bool continued_ = false;
};

}  // namespace kestrel::ui
