// The main window (window 0) with gadgets 0 to 13, their colours, the cell
// styling of its two lists and the gadget events the event loop acts on.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "catalogue/catalogue.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace kestrel::ui {

class Anchoring;
class ConflictListModel;
class FaceButton;
class InfoLinesModel;
class LibraryListModel;
class ReportList;

inline constexpr const char* kMainWindowTitle = "Kestrel Manager";
inline constexpr const char* kExplanationText =
    "With this feature you can easily install userlibs that come without an installer.\r\n"
    "Kestrel Manager will analyze the selected file and propose an installation scheme.\r\n"
    "The file must be a valid ZIP archive or a ZIP compatible installer.";

class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Sees every event of the window before its normal processing; returning
  // true consumes it. The place for the IDE link's message handling.
  using MessageCallback = std::function<bool(QEvent*)>;

  explicit MainWindow(const std::string& programVersion, QWidget* parent = nullptr);

  QTabWidget* panel() const { return panel_; }
  ReportList* libraryList() const { return libraryList_; }
  ReportList* infoList() const { return infoList_; }
  // The "Function conflicts" list of the "Extra" tab.
  ReportList* conflictList() const { return conflictList_; }
  LibraryListModel* libraryModel() const { return libraries_; }
  InfoLinesModel* infoModel() const { return information_; }
  // Gadgets 3, 4, 5, 7 and 12; nullptr for any other number.
  QPushButton* button(int gadget) const;
  // Gadgets 2, 6 and 13; nullptr for any other number.
  QGroupBox* frame(int gadget) const;
  QCheckBox* alwaysOnTopBox() const { return alwaysOnTop_; }
  QLabel* aboutText() const { return about_; }
  QLabel* explanationText() const { return explanation_; }

  // Lists by gadget number (1 or 8); -1 / empty text for no row or no list.
  int selectedRow(int listGadget) const;
  void setSelectedRow(int listGadget, int row);
  std::string cellText(int listGadget, int row, int column) const;

  // The Enable button says what it would do to a library of that status, in
  // the colour of the status it brings; the selected row shows the status.
  void styleActionsForStatus(const std::string& status);

  // Brings the conflicts list up to the catalogue: at once while the "Extra"
  // tab is shown, otherwise as it is next shown.
  void showFunctionConflicts(std::shared_ptr<const Catalogue> catalogue);

  int currentTab() const;
  // Changes the tab without reporting a gadget event.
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
  void gadgetEvent(int gadget, int eventType);
  void closeRequested();
  void interactiveResizeStarted();
  // One local file was dropped on the window.
  void archiveDropped(const QString& hostPath);

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void noteResize(QEvent* event);
  void addConflictsFrame(QWidget* page);
  void showPendingConflicts();

  QTabWidget* panel_ = nullptr;
  ReportList* libraryList_ = nullptr;
  ReportList* infoList_ = nullptr;
  QGroupBox* librariesFrame_ = nullptr;
  QGroupBox* actionsFrame_ = nullptr;
  QGroupBox* installFrame_ = nullptr;
  LibraryListModel* libraries_ = nullptr;
  InfoLinesModel* information_ = nullptr;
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
  QGroupBox* conflictsFrame_ = nullptr;
  std::shared_ptr<const Catalogue> pendingConflicts_;
  Anchoring* anchoring_ = nullptr;

  MessageCallback messageCallback_;
  bool closingForReal_ = false;
  bool suppressTabEvent_ = false;
  bool painted_ = false;
  int stateChanges_ = 0;
  QElapsedTimer sinceStateChange_;
};

// Builds window 0, centred on the screen, and shows it. The caller owns the
// window.
MainWindow* OpenMainWindow(const std::string& programVersion);

}  // namespace kestrel::ui
