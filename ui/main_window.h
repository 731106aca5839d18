// The main window: the library list with its actions, the information view
// of the selected library, the "Extra" tab with the install button and the
// function conflicts, and the "History" tab with the recorded changes. It is laid out in absolute pixels as it was
// designed, anchors the gadgets that follow its right and bottom sides, and
// reports what the user asks for through its signals; the Manager decides.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "platform/result.h"
#include "record/record.h"

class QCheckBox;
class QLabel;
class QTabWidget;

namespace kestrel::ui {

class Anchoring;
class CaptionFrame;
class ConflictListModel;
class FaceButton;
class HistoryListModel;
class InfoLines;
class InfoLinesModel;
class LibraryListModel;
class ProblemListModel;
class ReportList;

inline constexpr const char* kMainWindowTitle = "Kestrel Manager";
inline constexpr const char* kExplanationText =
    "With this feature you can easily install userlibs that come without an installer.\r\n"
    "Kestrel Manager will analyze the selected file and propose an installation scheme.\r\n"
    "The file must be a valid ZIP archive or a ZIP compatible installer.";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  enum Tab { ListTab = 0, InformationTab = 1, ExtraTab = 2, HistoryTab = 3 };

  // Sees every event of the window before its normal processing; returning
  // true consumes it. The place for the IDE link's message handling.
  using MessageCallback = std::function<bool(QEvent*)>;

  // Built at its first size and centred on the screen, not yet shown.
  explicit MainWindow(const std::string& programVersion, QWidget* parent = nullptr);

  QTabWidget* panel() const { return panel_; }
  ReportList* libraryList() const { return libraryList_; }
  ReportList* infoList() const { return infoList_; }
  // The "Function conflicts" list of the "Extra" tab.
  ReportList* conflictList() const { return conflictList_; }
  // The "Problems" list below it: libraries that lack a library they use.
  ReportList* problemList() const { return problemList_; }
  // The recorded changes of the "History" tab, newest first.
  ReportList* historyList() const { return historyList_; }
  LibraryListModel* libraryModel() const { return libraries_; }
  HistoryListModel* historyModel() const { return history_; }
  InfoLinesModel* infoModel() const { return information_; }
  FaceButton* refreshButton() const { return refresh_; }
  FaceButton* enableButton() const { return enable_; }
  FaceButton* uninstallButton() const { return uninstall_; }
  FaceButton* closeButton() const { return close_; }
  FaceButton* installButton() const { return install_; }
  FaceButton* undoButton() const { return undo_; }
  CaptionFrame* librariesFrame() const { return librariesFrame_; }
  CaptionFrame* actionsFrame() const { return actionsFrame_; }
  CaptionFrame* installFrame() const { return installFrame_; }
  CaptionFrame* conflictsFrame() const { return conflictsFrame_; }
  CaptionFrame* problemsFrame() const { return problemsFrame_; }
  CaptionFrame* historyFrame() const { return historyFrame_; }
  CaptionFrame* historyActionsFrame() const { return historyActionsFrame_; }
  QCheckBox* alwaysOnTopBox() const { return alwaysOnTop_; }
  QLabel* aboutText() const { return about_; }
  QLabel* explanationText() const { return explanation_; }
  // In place of the history list when the record cannot be read.
  QLabel* historyError() const { return historyError_; }

  // The row of the selected library, or -1.
  int selectedLibrary() const;
  // The number of the change selected in the history list, if one is.
  std::optional<int64_t> selectedChange() const;

  // The libraries of the catalogue, their columns fitted to them; an empty
  // catalogue only empties the list.
  void showLibraries(std::shared_ptr<const Catalogue> catalogue);
  // Enable and Uninstall, for the selected library.
  void showLibraryActions(bool shown);
  // The Enable button says what it would do to a library of that status, in
  // the colour of the status it brings; the selected row shows the status.
  void styleActionsForStatus(LibraryStatus status);
  // The lines of the information view, the column fitted to them.
  void showInformation(InfoLines lines);
  // The information view says no library is selected; the column stays.
  void showNoLibrarySelected();
  // Brings the conflicts and problems lists up to the catalogue: at once
  // while the "Extra" tab is shown, otherwise as it is next shown.
  // Their libraries are read through fs, which must live until then.
  void showFunctionConflicts(FileSystem& fs, const Installation& installation,
                             std::shared_ptr<const Catalogue> catalogue);
  // Brings the history list up to the installation's record: read at once
  // while the "History" tab is shown, otherwise as it is next shown; through
  // fs, which must live until then.
  void showHistory(FileSystem& fs, const Installation& installation);
  // The recorded changes in the history list, the change selected before
  // staying selected; or, for a record that could not be read, why, in
  // place of the list.
  void showChanges(Result<std::vector<RecordedChange>> changes);
  // The closing state while the IDE restarts its compiler: "Closing..." on
  // the Close button, "Restarting compiler ..." in both lists.
  void showRestarting();

  // Tells a screen reader what became of a library (enabled, disabled),
  // which the list shows by its colours.
  void announceLibraryChange(const QString& text);

  int currentTab() const;
  // Changes the tab without reporting it.
  void setCurrentTab(int tab);

  // Enters or leaves the topmost band; position and size stay.
  void setAlwaysOnTop(bool on);

  // The start of an interactive resizing: hides the about text for the rest
  // of the run. Called by the window's own detection; callable by others.
  void onInteractiveResizeStart();

  void setMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }

  // The close box only reports closeRequested(); this really closes.
  void closeForReal();

 signals:
  void refreshRequested();
  // "En(Dis)able" and "Uninstall", for the selected library.
  void enableToggled();
  void uninstallRequested();
  // "Install a library ...".
  void installRequested();
  // The Close button.
  void closeClicked();
  // The close box, or the window system's request to close.
  void closeRequested();
  // A click on the library list, or a key that moved its selection, with the
  // row selected then (-1 for none).
  void libraryChosen(int row);
  // The "Information" tab came to the front.
  void informationShown();
  // A double-click or Enter on a function's line of the information view,
  // with a library selected.
  void functionActivated(int line);
  // One local file was dropped on the window.
  void archiveDropped(const QString& hostPath);
  // "Open folder" of the library list's menu: the folder of the selected library.
  void openFolderRequested();
  // "Undo" of the "History" tab, for the selected change.
  void undoRequested();
  // Enter or a double-click on a row of the Problems list: the library it names.
  void problemLibraryChosen(const QString& name);
  void interactiveResizeStarted();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void noteResize(QEvent* event);
  void showLibraryMenu(const QPoint& where);
  void placeAboutText();
  // The least size at which every control can still be used.
  QSize leastUsableSize() const;
  void addWindowGadgets(const std::string& programVersion);
  void addListPage();
  void addInformationPage();
  QWidget* addExtraPage();
  void connectGadgets();
  void anchorToEdges();
  void addListHabits();
  void tabChanged(int tab);
  void addConflictsFrame(QWidget* page);
  void showPendingConflicts();
  void shareExtraHeight();
  void addHistoryPage();
  void showPendingHistory();
  void enableUndo();

  QTabWidget* panel_ = nullptr;
  LibraryListModel* libraries_ = nullptr;
  ReportList* libraryList_ = nullptr;
  InfoLinesModel* information_ = nullptr;
  ReportList* infoList_ = nullptr;
  CaptionFrame* librariesFrame_ = nullptr;
  CaptionFrame* actionsFrame_ = nullptr;
  CaptionFrame* installFrame_ = nullptr;
  FaceButton* refresh_ = nullptr;
  FaceButton* enable_ = nullptr;
  FaceButton* uninstall_ = nullptr;
  FaceButton* close_ = nullptr;
  FaceButton* install_ = nullptr;
  QCheckBox* alwaysOnTop_ = nullptr;
  QLabel* about_ = nullptr;
  QLabel* explanation_ = nullptr;
  ConflictListModel* conflicts_ = nullptr;
  ReportList* conflictList_ = nullptr;
  CaptionFrame* conflictsFrame_ = nullptr;
  ProblemListModel* problems_ = nullptr;
  ReportList* problemList_ = nullptr;
  CaptionFrame* problemsFrame_ = nullptr;
  HistoryListModel* history_ = nullptr;
  ReportList* historyList_ = nullptr;
  QLabel* historyError_ = nullptr;
  CaptionFrame* historyFrame_ = nullptr;
  FaceButton* undo_ = nullptr;
  CaptionFrame* historyActionsFrame_ = nullptr;
  // The record to read once the "History" tab is shown.
  FileSystem* historyFiles_ = nullptr;
  Installation historyInstallation_;
  std::shared_ptr<const Catalogue> pendingConflicts_;
  FileSystem* pendingFiles_ = nullptr;
  Installation pendingInstallation_;
  int extraBottomGap_ = 0;  // from the problems frame's bottom to the window's
  Anchoring* anchoring_ = nullptr;

  MessageCallback messageCallback_;
  bool closingForReal_ = false;
  bool suppressTabEvent_ = false;
  bool painted_ = false;
  bool aboutGone_ = false;  // an interactive resize took it away for the run
  int stateChanges_ = 0;
  QElapsedTimer sinceStateChange_;
};

}  // namespace kestrel::ui
