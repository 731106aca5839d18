#include "app/manager.h"

#include <csignal>
#include <iostream>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QPointer>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include "app/command_line.h"
#include "common/version.h"
#include "app/discovery.h"
#include "app/gui_interaction.h"
#include "app/toolkit_start.h"
#include "app/work_progress.h"
#include "catalogue/catalogue.h"
#include "catalogue/conflicts.h"
#include "catalogue/health.h"
#include "installer/install_compare.h"
#include "installer/install_conflicts.h"
#include "help/help_viewer.h"
#include "help/open_help.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "maintenance/undo.h"
#include "maintenance/uninstall.h"
#include "change/file_change.h"
#include "common/installation_lock.h"
#include "platform/interrupt.h"
#include "platform/files/host_files.h"
#include "platform/files/windows_path.h"
#include "ui/application.h"
#include "ui/history_model.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/progress_box.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {

using namespace ui;

namespace {

// For as long as it exists, drops what the user does to the main window:
// while the IDE link waits it takes events without acting on them, and a
// click in that time is lost. Painting and everything else take their
// course, and other windows (a box with the IDE's text) work as usual.
class DroppedInput : public QObject {
 public:
  DroppedInput(QWidget* window, QObject* manager) : window_(window), manager_(manager) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~DroppedInput() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    // What the window queued for the event loop (a close request, a drop).
    if (watched == manager_) return event->type() == QEvent::MetaCall;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!window_ || !widget || (widget != window_ && !window_->isAncestorOf(widget))) return false;
    return IsUserInput(event->type());
  }

 private:
  QPointer<QWidget> window_;
  QObject* manager_;
};

// The scheme in the install dialog, which shows the work's progress too.
class DialogScheme : public SchemeDialog {
 public:
  // What the scheme replaces is judged through fs against the catalogue.
  // The catalogue is held: the install reads a new one before the dialog ends.
  DialogScheme(QWidget* owner, WorkProgress& work, FileSystem& fs, Interaction& ui, const Installation& installation,
               std::shared_ptr<const Catalogue> catalogue, std::string archive)
      : owner_(owner),
        work_(work),
        fs_(fs),
        ui_(ui),
        installation_(installation),
        catalogue_(std::move(catalogue)),
        archive_(std::move(archive)) {}

  // Called before the dialog opens: whatever showed the reading goes.
  void onOpening(std::function<void()> opening) { opening_ = std::move(opening); }

  bool run(const InstallPlan& plan, const std::function<void()>& install) override {
    // What the command line tells before its scheme, the dialog tells beside it.
    std::vector<std::string> warnings;
    InstallComparison comparison;
    {
      const InterruptGuard guard;
      work_.working("Comparing with the installed libraries ...");
      comparison =
          CompareWithInstalled(fs_, work_, installation_, *catalogue_, plan, archive_, work_.counting());
      for (const LibraryUpdate& update : comparison.updates) warnings.push_back(LibraryUpdateText(update));
      if (!InterruptRequested())
        for (const InstallConflict& conflict :
             FindInstallConflicts(fs_, *catalogue_, plan, archive_, work_.counting()))
          warnings.push_back(InstallConflictText(*catalogue_, conflict));
      if (InterruptRequested()) {
        if (opening_) opening_();
        return true;
      }
    }
    if (opening_) opening_();
    work_.working({});
    work_.idle();
    InstallDialog dialog(owner_, plan.items.size(), [&plan, &comparison](size_t row) {
      return QString::fromStdString(InstallPlanRow(plan.items[row]) +
                                    (comparison.actions[row] == ItemAction::Replace ? " (replaces)" : ""));
    });
    dialog.showWarnings(warnings);
    dialog.showTotals(plan.items.size(), plan.bytes);
    current_ = &dialog;
    QObject::connect(&dialog, &InstallDialog::installRequested, [&install] { install(); });
    QObject::connect(&dialog, &InstallDialog::stopRequested, [] { RequestStop(); });
    work_.showIn(&dialog, [&dialog](const std::string& what, size_t doneItems, size_t totalItems, uint64_t doneBytes,
                                    uint64_t totalBytes) {
      dialog.showProgress(doneItems, totalItems, doneBytes, totalBytes, QString::fromStdString(what));
    });
    dialog.run();
    work_.showIn(nullptr, {});
    current_ = nullptr;
    return true;
  }
  void showInstalling() override {
    if (current_) current_->showInstalling();
  }
  void showResult(bool installed) override {
    if (current_) current_->showResult(installed);
  }

 private:
  QWidget* owner_;
  WorkProgress& work_;
  FileSystem& fs_;
  Interaction& ui_;
  const Installation& installation_;
  std::shared_ptr<const Catalogue> catalogue_;
  std::string archive_;
  InstallDialog* current_ = nullptr;
  std::function<void()> opening_;
};

}  // namespace

Manager::Manager(FileSystem& fs, Interaction& interaction, const Registry& registry)
    : registry_(registry), fs_(fs), ui_(interaction), ideConnector_(IdeLink::WineConnector(BridgeBesideProgram())) {}

Manager::~Manager() {
  // Closed before it goes, so that it keeps its place when the program ends
  // with it open.
  if (helpViewer_) helpViewer_->close();
}

void Manager::start(const std::vector<std::string>& parameters, ReadAhead readAhead) {
  start(ParseCommandLine(parameters, fs_), std::move(readAhead));
}

void Manager::start(const StartOptions& options, ReadAhead readAhead) {
  catalogue_ = std::make_shared<const Catalogue>();

  window_ = std::make_unique<MainWindow>(kProgramVersion);
  window_->show();
  MainWindow* window = window_.get();
  connect(window, &MainWindow::refreshRequested, this, [this] { refreshCatalogue(Selection::Reset); });
  connect(window, &MainWindow::enableToggled, this, &Manager::enableOrDisable);
  connect(window, &MainWindow::uninstallRequested, this, &Manager::uninstall);
  connect(window, &MainWindow::undoRequested, this, &Manager::undo);
  connect(window, &MainWindow::installRequested, this, &Manager::install);
  connect(window, &MainWindow::libraryChosen, this, &Manager::updateActionButtons);
  connect(window, &MainWindow::informationShown, this, &Manager::showLibraryInfo);
  connect(window, &MainWindow::functionActivated, this, &Manager::openLibraryHelp);
  connect(window, &MainWindow::openFolderRequested, this, &Manager::openLibraryFolder);
  connect(window, &MainWindow::problemLibraryChosen, this,
          [this](const QString& name) { openLibrary(name.toStdString()); });
  connect(window, &MainWindow::closeClicked, this, &Manager::closeApplication);
  // Queued: the close box's own close event has to end before the window can close.
  connect(window, &MainWindow::closeRequested, this, &Manager::closeApplication, Qt::QueuedConnection);
  // Queued: the dialog must not run inside the drop, which the dragging
  // program waits for.
  connect(
      window, &MainWindow::archiveDropped, this, [this](const QString& path) { installLibrary(path.toStdString()); },
      Qt::QueuedConnection);
  if (auto* gui = dynamic_cast<GuiInteraction*>(&ui_)) gui->setParent(window);

  ideWindow_ = options.ideWindow;
  if (options.mode == StartMode::Ide && options.ideWindow != 0) {
    IdeLink::WindowSide side;
    side.takePendingEvents = [this] { takePendingEvents(); };
    side.showRestarting = [this] { window_->showRestarting(); };
    side.watch = [this](int descriptor) { watchIde(descriptor); };
    ide_ = std::make_unique<IdeLink>(
        ideWindow_, ui_, [this] { return librariesChanged_; }, std::move(side), ideConnector_, clock_);
  }
  std::optional<FirstReading> first;
  if (readAhead.started()) {
    first = awaitReading(readAhead);
    // Read for another command line (the toolkit took some of it for itself)
    // or for the IDE's folder: read again here.
    if (first->parameters != options.parameters || options.mode == StartMode::Ide) first.reset();
  }
  installation_ = Installation(first ? first->home
                                     : DetermineCompilerHome(
                                           options, [this] { return ide_ ? ide_->RequestIdeFolder() : std::string(); },
                                           [this] { return DiscoverCompilerHome(registry_, fs_); }));

  window->setWindowTitle(QString::fromStdString(std::string(kProgramName) + " - " + installation_.home()));
  if (first) {
    const bool settled = tellRecovery(first->recovery);
    for (const FirstReading::Message& said : first->messages) ui_.message(said.title, said.text, said.icon, said.reason);
    if (settled)
      refreshCatalogue(Selection::Reset);
    else
      showCatalogue(std::move(first->catalogue), Selection::Reset);
  } else {
    // What a run that did not end left half done is settled before anything is read.
    if (!installation_.empty()) {
      ProgressBox box(window_.get(), QString::fromStdString(kProgramName),
                      QStringLiteral("Settling a change that an earlier run did not end ..."));
      WorkProgress work(ui_, clock_);
      work.showIn(&box, [&box](const std::string&, size_t done, size_t total, uint64_t, uint64_t) {
        box.showProgress(done, total, false);
      });
      tellRecovery(RecoverInstallation(fs_, installation_.home(),
                                       [&work](size_t done, size_t total) { work.progress(done, total, 0, 0); }));
    }
    refreshCatalogue(Selection::Reset);
  }
  // Queued, as a drop: the dialog runs in the event loop, not inside start-up.
  if (!options.archive.empty())
    QMetaObject::invokeMethod(
        this, [this, archive = options.archive] { installLibrary(archive); }, Qt::QueuedConnection);
}

FirstReading Manager::awaitReading(ReadAhead& readAhead) {
  std::unique_ptr<ProgressBox> box;
  QElapsedTimer waited;
  waited.start();
  // The window paints meanwhile; what the user does waits for the list.
  while (!readAhead.ready(std::chrono::milliseconds(WorkProgress::kTurnEveryMs))) {
    const auto [done, total] = readAhead.settling();
    if (!box && total > 0 && waited.elapsed() >= WorkProgress::kShowAfterMs)
      box = std::make_unique<ProgressBox>(window_.get(), QString::fromStdString(kProgramName),
                                          QStringLiteral("Settling a change that an earlier run did not end ..."));
    if (box) box->showProgress(done, total, false);
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  return readAhead.take();
}

bool Manager::tellRecovery(const Recovery& recovery) {
  if (recovery.empty()) return false;
  const std::string& home = installation_.home();
  if (recovery.outcome != Recovery::Outcome::Pending) {
    ui_.notice(RecoverySummary(recovery, home));
    return false;
  }
  // Left alone: the user chooses, as kestrel recover offers.
  const std::string text = RecoverySummary(recovery, home) + "\n\nPut back the files it replaced, finish the change, or leave it as "
                                                    "it is for now?";
  const int choice = ui_.choose(kProgramName, text, MessageIcon::Warning, {"Put back", "Finish", "Leave"});
  if (choice != 0 && choice != 1) return false;
  ProgressBox box(window_.get(), QString::fromStdString(kProgramName),
                  QStringLiteral("Settling a change that an earlier run did not end ..."));
  WorkProgress work(ui_, clock_);
  work.showIn(&box, [&box](const std::string&, size_t done, size_t total, uint64_t, uint64_t) {
    box.showProgress(done, total, false);
  });
  const Result<Recovery> settled =
      SettlePendingChange(fs_, home, choice == 0 ? Settlement::PutBack : Settlement::Finish, work);
  work.showIn(nullptr, {});
  if (!settled) {
    ui_.message("Error", "Nothing was settled.", MessageIcon::Error, settled.error().reason);
    return false;
  }
  if (settled->outcome == Recovery::Outcome::Pending || !settled->problems.empty()) {
    std::string problems;
    for (const std::string& problem : settled->problems) problems += problem + "\n";
    ui_.message("WARNING", "The change could not be settled wholly; what it keeps stays in " +
                               DisplayPath(JoinPath(home, kChangeFolder) + "\\") + ".",
                MessageIcon::Warning, problems);
  } else {
    ui_.notice(choice == 0 ? "The files it replaced are back in place." : "The change is finished.");
  }
  librariesChanged_ = true;
  return true;
}

void Manager::updateActionButtons() {
  const int row = window_->selectedLibrary();
  window_->showLibraryActions(row != -1);
  if (const LibraryEntry* library = window_->libraryModel()->entry(row))
    window_->styleActionsForStatus(library->status);
}

void Manager::refreshCatalogue(Selection selection) {
  window_->refreshButton()->hide();
  showCatalogue(ReadCatalogue(fs_, ui_, installation_), selection);
}

void Manager::showCatalogue(Catalogue catalogue, Selection selection) {
  window_->refreshButton()->hide();
  catalogue_ = std::make_shared<const Catalogue>(std::move(catalogue));
  fillLibraryList(selection);
  window_->showFunctionConflicts(fs_, installation_, catalogue_);
  // Every change this program makes, or finds made, ends here.
  window_->showHistory(fs_, installation_);
  window_->refreshButton()->show();
  lastShownLibrary_.clear();
  watchLibraryFolders();
}

namespace {

bool SameRows(const Catalogue& a, const Catalogue& b) {
  return std::equal(a.entries.begin(), a.entries.end(), b.entries.begin(), b.entries.end(),
                    [](const LibraryEntry& x, const LibraryEntry& y) {
                      return x.path == y.path && x.status == y.status && x.pbVersion == y.pbVersion &&
                             x.subsystems == y.subsystems && x.helpFile == y.helpFile && x.usedLibs == y.usedLibs &&
                             x.usedDlls == y.usedDlls;
                    });
}

}  // namespace

void Manager::watchLibraryFolders() {
  if (installation_.empty()) return;
  if (!folderSettle_) {
    folderSettle_ = std::make_unique<QTimer>();
    folderSettle_->setSingleShot(true);
    // Changes come in bursts (a copy of many files): one reading after them.
    folderSettle_->setInterval(kFolderSettleMs);
    connect(folderSettle_.get(), &QTimer::timeout, this, &Manager::libraryFoldersChanged);
  }
  // Anew each time: folders and files come and go, and a file replaced by
  // another is no longer the one watched.
  folderWatch_ = std::make_unique<QFileSystemWatcher>();
  QStringList paths;
  const auto add = [&](const std::string& path) {
    if (const auto host = fs_.hostPath(path)) paths << QString::fromStdString(*host);
  };
  for (const LibraryFolder& folder : installation_.libraryFolders()) {
    add(folder.path);
    add(folder.path + "UserLibraries");
  }
  for (const LibraryEntry& entry : catalogue_->entries) {
    add(FolderPart(entry.path));
    // A library switched in place changes no folder: its own file is watched,
    // as far as the system allows so many.
    if (paths.size() < kWatchedFiles) add(entry.path);
  }
  paths.removeDuplicates();
  QStringList existing;
  for (const QString& path : paths)
    if (QFileInfo::exists(path)) existing << path;
  if (!existing.isEmpty()) folderWatch_->addPaths(existing);
  const auto changed = [this] { folderSettle_->start(); };
  connect(folderWatch_.get(), &QFileSystemWatcher::directoryChanged, this, changed);
  connect(folderWatch_.get(), &QFileSystemWatcher::fileChanged, this, changed);
}

void Manager::libraryFoldersChanged() {
  // Not while this program changes them or asks the user: once it is done.
  if (installing_ || uninstalling_ || undoing_ || closing_ || QApplication::activeModalWidget() ||
      QApplication::activePopupWidget()) {
    folderSettle_->start();
    return;
  }
  Catalogue read = ReadCatalogue(fs_, ui_, installation_);
  // This program's own changes were shown already; so is an unchanged list.
  if (SameRows(read, *catalogue_)) {
    // Another program's change may leave the rows as they were, not its record.
    window_->showHistory(fs_, installation_);
    watchLibraryFolders();
    return;
  }
  // Where the user is working stays the focus.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  showCatalogue(std::move(read), Selection::Keep);
  if (focus) focus->setFocus();
}

void Manager::fillLibraryList(Selection selection) {
  const LibraryListModel* libraries = window_->libraryModel();
  std::string wanted;
  if (selection == Selection::Keep) {
    const int row = window_->selectedLibrary();
    if (row != -1) wanted = libraries->name(row);
  }
  ReportList* list = window_->libraryList();
  // The list stays where the user had scrolled it.
  const int scrolled = list->verticalScrollBar()->value();
  window_->showLibraries(catalogue_);
  if (catalogue_->empty()) return;

  int chosen = -1;
  if (wanted.empty()) {
    chosen = 0;
    list->setSelectedRow(0);
  } else {
    chosen = libraries->find(wanted);
    list->setSelectedRow(chosen);
    list->updateScrollRange();
    list->verticalScrollBar()->setValue(scrolled);
    if (chosen != -1) list->scrollTo(libraries->index(chosen, 0), QAbstractItemView::EnsureVisible);
  }
  showLibraryInfo();
  // A key that pressed an action leaves the focus on it.
  if (!window_->enableButton()->hasFocus()) list->setFocus();
  // Without a library selected, there is nothing to act on.
  window_->showLibraryActions(chosen != -1);
  if (const LibraryEntry* library = libraries->entry(chosen)) window_->styleActionsForStatus(library->status);
}

void Manager::openLibrary(const std::string& name) {
  const int row = window_->libraryModel()->find(name);
  if (row == -1) return;
  window_->libraryList()->setSelectedRow(row);
  window_->libraryList()->scrollTo(window_->libraryModel()->index(row, 0), QAbstractItemView::EnsureVisible);
  updateActionButtons();
  window_->panel()->setCurrentIndex(MainWindow::InformationTab);
}

void Manager::openLibraryFolder() {
  const LibraryEntry* library = window_->libraryModel()->entry(window_->selectedLibrary());
  if (library == nullptr) return;
  const auto host = fs_.hostPath(FolderPart(library->path));
  if (!host || !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(*host))))
    ui_.message("Information", "No program opens the folder " + DisplayPath(FolderPart(library->path)) + ".",
                MessageIcon::Information);
}

void Manager::showLibraryInfo() {
  const int row = window_->selectedLibrary();
  if (row == -1) {
    window_->showNoLibrarySelected();
    lastShownLibrary_.clear();
    return;
  }
  const std::string name = window_->libraryModel()->name(row);
  // The same library keeps its view, scrolled as the user left it.
  if (name == lastShownLibrary_) return;
  lastShownLibrary_ = name;
  window_->showInformation(InfoLines::Of(fs_, ui_, *catalogue_, name));
}

void Manager::openLibraryHelp(int line) {
  const InfoLines& lines = window_->infoModel()->lines();
  if (line < 0 || line >= lines.size() || lines.kind(line) != InfoLineKind::Function) return;
  const int row = window_->selectedLibrary();
  if (row == -1) return;
  const auto entry = catalogue_->find(window_->libraryModel()->name(row));
  if (!entry) return;

  // ".Name(parameters)": the page of Name.
  const std::string_view text = lines.text(line);
  const size_t bracket = text.find('(');
  const std::string topic =
      (bracket == std::string::npos ? std::string() : std::string(text.substr(1, bracket - 1))) + ".html";
  // A name taken from a library file may not lead out of the help folder.
  const std::string& helpFile = catalogue_->entries[*entry].helpFile;
  if (!StaysInside(helpFile)) return;
  const auto host = fs_.hostPath(installation_.help() + "\\" + helpFile);
  if (!host) return;
  if (const std::string why = OpenHelpFile(helpViewer_, *host, topic); !why.empty())
    ui_.message("Information", "The help file of " + window_->libraryModel()->name(row) + " could not be opened.",
                MessageIcon::Information, why);
}

void Manager::enableOrDisable() {
  const int row = window_->selectedLibrary();
  const LibraryEntry* library = window_->libraryModel()->entry(row);
  if (library == nullptr) return;
  const LibraryStatus shown = library->status;
  const bool enable = !IsEnabled(*library);
  const std::string name = window_->libraryModel()->name(row);
  if (!catalogue_->find(name)) return;
  // What the command line warns of, asked about first: the libraries a
  // disable leaves without one they use, the clashes an enable brings.
  const std::vector<std::string> warnings = enable ? EnableConflictWarnings(fs_, *catalogue_, name)
                                                   : HarmWarnings(fs_, installation_, *catalogue_, name, false);
  if (!warnings.empty() &&
      !ui_.askYesNo((enable ? "Enable " : "Disable ") + name, SwitchQuestion(warnings), MessageIcon::Warning))
    return;
  const LibraryStatus wanted = enable ? LibraryStatus::Enabled : LibraryStatus::Disabled;
  const std::vector<std::string> copies = SubfolderCopies(*catalogue_, installation_, name);
  switch (SwitchLibrary(fs_, installation_, ui_, name, wanted, shown, copies)) {
    case SwitchOutcome::Switched:
    case SwitchOutcome::PartlySwitched:
      librariesChanged_ = true;
      refreshCatalogue(Selection::Keep);
      window_->announceLibraryChange(QString::fromStdString(name + (enable ? " enabled" : " disabled")));
      break;
    case SwitchOutcome::Changed:
      // Another program changed it after the list was filled: what the user
      // asked for may no longer be what they want.
      ui_.message("Information", name + " was changed by another program meanwhile. The list now shows it as it is.",
                          MessageIcon::Information);
      refreshCatalogue(Selection::Keep);
      break;
    case SwitchOutcome::NothingSwitched:
    case SwitchOutcome::AlreadyInState:
    case SwitchOutcome::Failed:
      break;
  }
}

void Manager::uninstall() {
  const int row = window_->selectedLibrary();
  if (row == -1) return;
  const std::string name = window_->libraryModel()->name(row);
  if (!catalogue_->find(name)) return;
  ProgressBox box(window_.get(), QString::fromStdString("Uninstall " + name),
                  QString::fromStdString("Deleting the files of " + name + " ..."));
  connect(&box, &ProgressBox::stopRequested, [] { RequestStop(); });
  WorkProgress work(ui_, clock_);
  // Nothing is deleted while the deletion is prepared, and a stop then
  // undoes it; once files go, the deletion is completed.
  work.showIn(&box, [&box](const std::string& what, size_t done, size_t total, uint64_t, uint64_t) {
    box.showStep(QString::fromStdString(what));
    // While the files are looked for (no total yet) nothing is deleted either.
    box.showProgress(done, total, total == 0 || done == 0);
  });
  uninstalling_ = true;
  // The libraries it would leave without one they use follow the question.
  const UninstallOutcome outcome =
      UninstallLibrary(fs_, installation_, work, name, HarmWarnings(fs_, installation_, *catalogue_, name, true),
                       SubfolderCopies(*catalogue_, installation_, name));
  uninstalling_ = false;
  if (outcome == UninstallOutcome::Deleted || outcome == UninstallOutcome::PartlyDeleted) {
    refreshCatalogue(Selection::Keep);
    librariesChanged_ = true;
  }
  if (InterruptAbsorbed()) closeApplication();
}

void Manager::undo() {
  const std::optional<int64_t> number = window_->selectedChange();
  if (!number || installing_ || uninstalling_ || undoing_) return;
  const RecordedChange* change = window_->historyModel()->change(window_->historyList()->selectedRow());
  ProgressBox box(window_.get(), QStringLiteral("Undo"),
                  QString::fromStdString("Undoing the " + std::string(ActionText(change->action)) + " of " +
                                         ChangeLibraries(*change) + " ..."));
  connect(&box, &ProgressBox::stopRequested, [] { RequestStop(); });
  WorkProgress work(ui_, clock_);
  work.showIn(&box, [&box](const std::string& what, size_t done, size_t total, uint64_t, uint64_t) {
    box.showStep(QString::fromStdString(what));
    box.showProgress(done, total, total == 0 || done == 0);
  });
  undoing_ = true;
  const UndoOutcome outcome = UndoChange(fs_, installation_, work, *number);
  undoing_ = false;
  work.showIn(nullptr, {});
  // Left midway, the files are as the disk let them be until the next start:
  // shown as they are.
  if (outcome == UndoOutcome::Undone || outcome == UndoOutcome::Pending) {
    librariesChanged_ = true;
    refreshCatalogue(Selection::Keep);
  }
  if (InterruptAbsorbed()) closeApplication();
}

void Manager::install() {
  const auto chosen = ui_.chooseFile("Install library", installation_.home(),
                                             {{"ZIP archive", "*.zip"}, {"ZIP compatible installer", "*.exe"}});
  if (chosen) installLibrary(*chosen);
}

void Manager::installLibrary(const std::string& archive) {
  if (installing_ || uninstalling_ || undoing_ || !window_) return;
  installing_ = true;
  WorkProgress work(ui_, clock_);
  // Until the scheme shows, a box tells how far the archive is read.
  auto reading = std::make_unique<ProgressBox>(window_.get(), QString::fromLatin1(kInstallDialogTitle),
                                               QStringLiteral("Reading the archive ..."));
  connect(reading.get(), &ProgressBox::stopRequested, [] { RequestStop(); });
  work.showIn(reading.get(), [box = reading.get()](const std::string& what, size_t done, size_t total, uint64_t,
                                                   uint64_t) {
    box->showStep(QString::fromStdString(what));
    box->showProgress(done, total, true, {});
  });
  const auto closeReading = [&] {
    work.showIn(nullptr, {});
    reading.reset();
  };
  DialogScheme dialog(window_.get(), work, fs_, ui_, installation_, catalogue_, archive);
  dialog.onOpening(closeReading);
  InstallLibrary(fs_, installation_, work, archive, dialog, [this] {
    librariesChanged_ = true;
    refreshCatalogue(Selection::Keep);
  });
  closeReading();
  installing_ = false;
  // Asked to stop while the files went in place: now that they are, it stops.
  if (InterruptAbsorbed()) closeApplication();
}

void Manager::closeApplication() {
  // The main window ignores its close box while the install dialog is open,
  // or an uninstall runs.
  if (installing_ || uninstalling_ || undoing_ || closing_) return;
  closing_ = true;
  if (ide_) ide_->NotifyIdeOnClose();
  if (window_) window_->closeForReal();
  emit finished();
}

void Manager::takePendingEvents() {
  DroppedInput dropped(window_.get(), this);
  QCoreApplication::processEvents();
}

void Manager::watchIde(int descriptor) {
  // When the link ends the notifier is only switched off: this may run
  // inside its own signal.
  if (ideNotifier_) ideNotifier_->setEnabled(false);
  if (descriptor < 0) return;
  ideNotifier_ = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
  connect(ideNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    if (ide_) ide_->pump();
  });
}

int RunManager(int argc, char** argv) {
  // A file-size limit makes a too-large write fail, and the change roll
  // back, instead of killing the program half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> parameters(argv + 1, argv + argc);
  if (const std::string missing = MissingDisplay(parameters); !missing.empty()) {
    std::cerr << "kestrel-manager: " << missing << "\n";
    return 2;
  }
  HostFileSystem files;
  // A first parameter that reads as an option may be one of the toolkit's,
  // known only once it has taken its own out: nothing is read ahead for it.
  const bool optionFirst = !parameters.empty() && !parameters[0].empty() && parameters[0][0] == '-';
  StartOptions options;
  ReadAhead readAhead;
  if (!optionFirst) {
    options = ParseCommandLine(parameters, files);
    readAhead = ReadAhead::Start(options);
  }
  std::optional<QApplication> app;
  {
    const ToolkitStart start;
    app.emplace(argc, argv);
  }
  ConfigureApplication();
  // Without the toolkit's own options, which it took out: read again only
  // when it took any.
  parameters.assign(argv + 1, argv + argc);
  if (parameters != options.parameters) options = ParseCommandLine(parameters, files);

  if (!options.unknownOption.empty()) {
    std::cerr << "kestrel-manager: unknown option '" << OneLine(options.unknownOption)
              << "'; see kestrel-manager --help\n";
    return 2;
  }
  GuiInteraction interaction(files);
  const Registry registry;
  {
    Manager manager(files, interaction, registry);
    QObject::connect(&manager, &Manager::finished, &*app, &QApplication::quit, Qt::QueuedConnection);
    manager.start(options, std::move(readAhead));
    app->exec();
  }
  return 0;
}

}  // namespace kestrel
