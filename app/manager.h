// The window program: start-up, what the main window's requests do, the
// library list and information view, and the close sequence.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "app/ide_link.h"
#include "app/read_ahead.h"
#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "platform/registry/registry.h"

class QFileSystemWatcher;
class QSocketNotifier;
class QTimer;

namespace kestrel {

class HelpViewer;

namespace ui {
class MainWindow;
}

class Manager : public QObject {
  Q_OBJECT

 public:
  Manager(FileSystem& fs, Interaction& interaction, const Registry& registry);
  ~Manager() override;

  // Start-up up to the first catalogue: the window is open and filled.
  // options: the command line after the program name, as read. The first
  // catalogue is readAhead's when it was started for the same parameters.
  void start(const StartOptions& options, ReadAhead readAhead);
  // The same for a command line not read yet.
  void start(const std::vector<std::string>& parameters, ReadAhead readAhead = {});

  // Whether a refresh selects the first library again or the one selected
  // before, by name.
  enum class Selection { Keep, Reset };
  // Reads the catalogue anew and shows it.
  void refreshCatalogue(Selection selection);
  // The information view of the selected library; not rebuilt for the one
  // shown already.
  void showLibraryInfo();
  // The help page of the function on that line of the information view.
  void openLibraryHelp(int line);
  void closeApplication();
  // The installation road for an archive: the scheme in the install
  // dialog, then the files. From the button's file dialog or a drop.
  void installLibrary(const std::string& archive);
  bool installing() const { return installing_; }

  // How long after the last change another program made to the library
  // folders they are read again; and how many library files are watched.
  static constexpr int kFolderSettleMs = 300;
  static constexpr int kWatchedFiles = 4000;

  // How the IDE link starts its bridge; by default the bridge beside the
  // program, under the user's Wine. Set before start().
  void setIdeConnector(IdeLink::Connector connector) { ideConnector_ = std::move(connector); }
  // The clock that the progress of long work and the wait for the IDE's
  // answer go by; by default the steady clock. Set before start().
  void setClock(TimeSource clock) { clock_ = std::move(clock); }
  // In IDE mode with a window handle, from start() on; else nullptr.
  IdeLink* ideLink() const { return ide_.get(); }

  const Installation& installation() const { return installation_; }
  const Catalogue& catalogue() const { return *catalogue_; }
  // Whether libraries were installed, uninstalled, enabled or disabled in
  // this run: the IDE restarts its compiler then.
  bool librariesChanged() const { return librariesChanged_; }
  ui::MainWindow* window() const { return window_.get(); }
  const std::string& lastShownLibrary() const { return lastShownLibrary_; }
  // The viewer of CHM help files, once one was opened; it lives as long as
  // the manager.
  HelpViewer* helpViewer() const { return helpViewer_.get(); }

 signals:
  // The close sequence has run; the program ends.
  void finished();

 private:
  void updateActionButtons();
  void fillLibraryList(Selection selection);
  // Shows this catalogue, read just now.
  void showCatalogue(Catalogue catalogue, Selection selection);
  void enableOrDisable();
  // Selects the library and shows its information.
  void openLibrary(const std::string& name);
  // The folder of the selected library, in the desktop's file manager.
  void openLibraryFolder();
  void uninstall();
  // Undoes the change selected in the history list.
  void undo();
  void install();
  // The IDE link's needs of the window.
  void takePendingEvents();
  // The reading that start-up began, waited for with a box that shows how far
  // settling an interrupted change has come, once that takes a moment.
  FirstReading awaitReading(ReadAhead& readAhead);
  // What the start found of an earlier change, told; one left alone (its
  // journal cannot be trusted, or a step failed) is the user's to settle:
  // true when it was, and the catalogue is to be read anew.
  bool tellRecovery(const Recovery& recovery);
  void watchIde(int descriptor);
  // Follows changes that other programs make to the library folders: the
  // list is read again a moment after them, and shown when it differs.
  void watchLibraryFolders();
  void libraryFoldersChanged();

  const Registry& registry_;
  FileSystem& fs_;
  Interaction& ui_;
  int64_t ideWindow_ = 0;
  Installation installation_;
  // Shared with the lists that show it.
  std::shared_ptr<const Catalogue> catalogue_ = std::make_shared<const Catalogue>();
  bool librariesChanged_ = false;
  std::unique_ptr<ui::MainWindow> window_;
  std::unique_ptr<HelpViewer> helpViewer_;
  std::string lastShownLibrary_;
  bool installing_ = false;
  bool uninstalling_ = false;
  bool undoing_ = false;
  bool closing_ = false;
  IdeLink::Connector ideConnector_;
  TimeSource clock_ = SteadyTime();
  std::unique_ptr<IdeLink> ide_;
  // Declared after the link: it goes first, while the descriptor is open.
  std::unique_ptr<QSocketNotifier> ideNotifier_;
  std::unique_ptr<QFileSystemWatcher> folderWatch_;
  std::unique_ptr<QTimer> folderSettle_;
};

// The program's entry: runs the window program to its end, returns the exit code.
int RunManager(int argc, char** argv);

}  // namespace kestrel
