// The install dialog (window 1) with gadgets 14 to 18: the files an archive
// would install, and Abort / Continue. It runs its own loop, modal to the main
// window, while the main program's event handling waits for it.
#pragma once

#include <QDialog>
#include <functional>
#include <string>
#include <vector>

class QGroupBox;
class QLabel;
class QPushButton;

namespace kestrel::ui {

class FaceButton;
class ReportList;

inline constexpr const char* kInstallDialogTitle = "Kestrel Manager - Install a library";
inline constexpr const char* kInstallNoteText = "The above files will be installed to your purebasic directory ...";

class InstallDialog : public QDialog {
  Q_OBJECT

 public:
  // One list row per entry, e.g. "Foo -> PureLibraries\UserLibraries\".
  // The owner is the main window; the dialog is centred on it when it opens.
  InstallDialog(QWidget* owner, const std::vector<std::string>& rows);

  // Shows the dialog modal to its owner and runs its loop until Abort, the
  // close box or the end of onContinue. Continue calls onContinue once,
  // synchronously; clicks and closing that arrive while it runs are dropped.
  // Afterwards the window is closed. Returns true when Continue was pressed.
  bool run(const std::function<void(InstallDialog&)>& onContinue);

  // Continue shows "Installing ..." in blue; the change is painted before
  // this returns, so long work may follow right away.
  void showInstalling();
  // "Installed" in green, or "Install error" in red.
  void showResult(bool ok);

  ReportList* list() const { return list_; }
  QGroupBox* frame() const { return frame_; }
  QLabel* note() const { return note_; }
  // Gadgets 17 and 18; nullptr for any other number.
  QPushButton* button(int gadget) const;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void centreOnOwner();

  ReportList* list_ = nullptr;
  QGroupBox* frame_ = nullptr;
  QLabel* note_ = nullptr;
  FaceButton* abort_ = nullptr;
  FaceButton* continue_ = nullptr;
  bool working_ = false;
};

}  // namespace kestrel::ui
