#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QResizeEvent>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>

#include "ui/accessibility.h"
#include "ui/anchoring.h"
#include "ui/colours.h"
#include "ui/column_fitting.h"
#include "ui/fonts.h"
#include "ui/gadget_names.h"
#include "ui/history_model.h"
#include "ui/list_models.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

constexpr const char* kRestarting = "Restarting compiler ...";

// Resizes that follow a maximise or restore this closely belong to it.
constexpr qint64 kStateChangeSettleMs = 300;

void Name(QWidget* widget, Gadget gadget) { widget->setObjectName(GadgetName(gadget)); }

FaceButton* MakeButton(QWidget* parent, Gadget gadget, const char* caption, QRect geometry, const QColor& text = {},
                       const QColor& face = {}) {
  auto* button = new FaceButton(QString::fromLatin1(caption), parent);
  Name(button, gadget);
  button->setGeometry(geometry);
  if (face.isValid()) button->setColours(text, face);
  return button;
}

// A static text, as on Windows, takes no clicks: they reach whatever lies
// below it, such as the list that the grown panel puts under the about text.
void LetClicksThrough(QLabel* text) { text->setAttribute(Qt::WA_TransparentForMouseEvents); }

CaptionFrame* MakeFrame(QWidget* parent, Gadget gadget, const char* caption, QRect geometry) {
  auto* frame = new CaptionFrame(QString::fromLatin1(caption), parent);
  Name(frame, gadget);
  frame->setGeometry(geometry);
  frame->setCaptionColour(kCaptionGreen);
  return frame;
}

// Sibling gadgets overlap as Windows stacks them: an earlier gadget lies above
// a later one. So the about text stays above the growing panel, and a frame
// below the gadgets it surrounds. Focus keeps the creation order.
void StackAsCreated(std::initializer_list<QWidget*> gadgets) {
  for (QWidget* gadget : gadgets) gadget->lower();
}

ReportList* MakeList(QWidget* parent, Gadget gadget, QRect geometry, QAbstractItemModel* model) {
  auto* list = new ReportList(parent);
  Name(list, gadget);
  list->setGeometry(geometry);
  list->setModel(model);
  return list;
}

// The path of the one local file a drag carries; empty for anything else.
QString DroppedFile(const QMimeData* data) {
  if (data == nullptr || !data->hasUrls()) return {};
  const QList<QUrl> urls = data->urls();
  if (urls.size() != 1 || !urls.first().isLocalFile()) return {};
  const QString path = urls.first().toLocalFile();
  return QFileInfo(path).isFile() ? path : QString();
}

}  // namespace

MainWindow::MainWindow(const std::string& programVersion, QWidget* parent) : QWidget(parent, Qt::Window) {
  setWindowTitle(QString::fromLatin1(kMainWindowTitle));
  resize(382, 319);
  // The gadgets take no drops, so a drop anywhere on the window lands here.
  setAcceptDrops(true);

  // Made in the order of the keyboard's tab order and of their stacking.
  addWindowGadgets(programVersion);
  addListPage();
  addInformationPage();
  QWidget* extraPage = addExtraPage();

  StackAsCreated({close_, alwaysOnTop_, about_, panel_});
  StackAsCreated({libraryList_, librariesFrame_, refresh_, enable_, uninstall_, actionsFrame_});
  StackAsCreated({explanation_, install_, installFrame_});

  enable_->hide();
  uninstall_->hide();

  connectGadgets();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // Taken with the columns sized as above and the window at its first size.
  auto* libraryFitting = new ColumnFitting(libraryList_);
  new ColumnFitting(infoList_);
  // The list shown first is fitted again once the window is up.
  libraryFitting->refitLater();

  anchorToEdges();
  addConflictsFrame(extraPage);
  addHistoryPage();
  addListHabits();
  setMinimumSize(leastUsableSize());
}

void MainWindow::addWindowGadgets(const std::string& programVersion) {
  close_ = MakeButton(this, Gadget::Close, "Close", {290, 291, 90, 25});
  close_->setFlat(true);
  alwaysOnTop_ = new QCheckBox(QStringLiteral("Always on top"), this);
  Name(alwaysOnTop_, Gadget::AlwaysOnTop);
  alwaysOnTop_->setGeometry(3, 293, 88, 20);
  Describe(alwaysOnTop_, {}, QStringLiteral("Keeps this window above all other windows"));
  about_ = new QLabel(QString::fromLatin1(kMainWindowTitle) + ' ' + QString::fromStdString(programVersion), this);
  Name(about_, Gadget::About);
  about_->setGeometry(91, 291, 195, 28);
  about_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  about_->setWordWrap(true);
  about_->setEnabled(false);
  LetClicksThrough(about_);

  panel_ = new QTabWidget(this);
  Name(panel_, Gadget::Panel);
  panel_->setGeometry(1, 1, 380, 287);
}

void MainWindow::addListPage() {
  auto* listPage = new QWidget;
  panel_->addTab(listPage, QStringLiteral("List"));
  Describe(listPage, QStringLiteral("List"));
  libraries_ = new LibraryListModel(this);
  libraryList_ = MakeList(listPage, Gadget::LibraryList, {6, 18, 363, 191}, libraries_);
  for (int column = 0; column < libraries_->columnCount(); ++column) libraryList_->sizeColumnToHeader(column);
  libraryList_->setShowGrid(true);
  libraryList_->setSelectedRowColours(kWhite, kGreen);
  librariesFrame_ = MakeFrame(listPage, Gadget::LibrariesFrame, "Installed User Libraries", {2, 2, 372, 211});
  refresh_ = MakeButton(listPage, Gadget::Refresh, "Refresh", {7, 233, 80, 20}, {}, kButtonFace);
  enable_ = MakeButton(listPage, Gadget::Enable, "En(Dis)able", {206, 233, 80, 20}, {}, kButtonFace);
  uninstall_ = MakeButton(listPage, Gadget::Uninstall, "Uninstall", {289, 233, 80, 20}, kRed, kButtonFace);
  actionsFrame_ = MakeFrame(listPage, Gadget::ActionsFrame, "Actions", {2, 217, 372, 42});
  Describe(libraryList_, QStringLiteral("Installed user libraries"),
           QStringLiteral("One row per library: its name, status, PB version and subsystems"));
  Describe(refresh_, {}, QStringLiteral("Reads the library folders again"));
  Describe(enable_, {}, QStringLiteral("Switches the selected library on or off"));
  Describe(uninstall_, {}, QStringLiteral("Deletes the selected library with all its files, after asking"));
}

void MainWindow::addInformationPage() {
  auto* infoPage = new QWidget;
  panel_->addTab(infoPage, QStringLiteral("Information"));
  Describe(infoPage, QStringLiteral("Information"));
  information_ = new InfoLinesModel(this);
  infoList_ = new ReportList(infoPage);
  Name(infoList_, Gadget::InfoList);
  infoList_->setGeometry(2, 3, 371, 257);
  infoList_->horizontalHeader()->hide();
  infoList_->setShowGrid(false);
  infoList_->setShowSelectionAlways(false);
  // Rows high enough for the largest of the line fonts.
  int lineHeight = infoList_->fontMetrics().height();
  for (LineFont font : {LineFont::Regular, LineFont::Bold, LineFont::Italic, LineFont::Heading})
    lineHeight = std::max(lineHeight, QFontMetrics(Font(font)).height());
  infoList_->verticalHeader()->setDefaultSectionSize(lineHeight + 2);
  infoList_->setModel(information_);
  infoList_->sizeColumnToHeader(0);
  infoList_->setBaseColour(kPaleYellow);
  infoList_->setSelectedRowColours(kWhite, kBlue);
  Describe(infoList_, QStringLiteral("Library information"),
           QStringLiteral("What the selected library contains; Enter on a function opens its help page"));
}

QWidget* MainWindow::addExtraPage() {
  auto* extraPage = new QWidget;
  panel_->addTab(extraPage, QStringLiteral("Extra"));
  Describe(extraPage, QStringLiteral("Extra"));
  // Shown with line breaks; the text itself keeps its carriage returns.
  explanation_ = new QLabel(QString::fromLatin1(kExplanationText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                            extraPage);
  Name(explanation_, Gadget::Explanation);
  explanation_->setGeometry(8, 21, 360, 54);
  explanation_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explanation_->setWordWrap(true);
  SetTextColour(explanation_, kExplanationGrey);
  LetClicksThrough(explanation_);
  install_ = MakeButton(extraPage, Gadget::Install, "Install a library ...", {248, 78, 120, 20}, kBlue, kButtonFace);
  installFrame_ = MakeFrame(extraPage, Gadget::InstallFrame, "Install a library", {3, 4, 370, 101});
  Describe(install_, {}, QStringLiteral("Chooses a ZIP archive or installer and shows the files it would install"));
  return extraPage;
}

void MainWindow::connectGadgets() {
  connect(panel_, &QTabWidget::currentChanged, this, &MainWindow::tabChanged);
  connect(libraryList_, &ReportList::userClicked, this, [this] { emit libraryChosen(selectedLibrary()); });
  connect(libraryList_, &ReportList::userDoubleClicked, this, [this] { emit libraryChosen(selectedLibrary()); });
  connect(infoList_, &ReportList::userDoubleClicked, this, [this](Qt::MouseButton button) {
    const int line = infoList_->selectedRow();
    if (button == Qt::LeftButton && line != -1 && information_->lines().kind(line) == InfoLineKind::Function &&
        selectedLibrary() != -1)
      emit functionActivated(line);
  });
  connect(refresh_, &QPushButton::clicked, this, &MainWindow::refreshRequested);
  connect(enable_, &QPushButton::clicked, this, &MainWindow::enableToggled);
  connect(uninstall_, &QPushButton::clicked, this, &MainWindow::uninstallRequested);
  connect(close_, &QPushButton::clicked, this, &MainWindow::closeClicked);
  connect(install_, &QPushButton::clicked, this, &MainWindow::installRequested);
  connect(alwaysOnTop_, &QCheckBox::clicked, this, [this] { setAlwaysOnTop(alwaysOnTop_->isChecked()); });
}

// Where the window grows, each gadget stretches or follows the corner it
// is drawn against.
void MainWindow::anchorToEdges() {
  anchoring_ = new Anchoring(this);
  const Qt::Edges stretches = Qt::RightEdge | Qt::BottomEdge;
  const Qt::Edges followsCorner = Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge;
  anchoring_->anchor(panel_, stretches);
  anchoring_->anchor(libraryList_, stretches);
  anchoring_->anchor(librariesFrame_, stretches);
  anchoring_->anchor(refresh_, Qt::TopEdge | Qt::BottomEdge);
  anchoring_->anchor(enable_, followsCorner);
  anchoring_->anchor(uninstall_, followsCorner);
  anchoring_->anchor(actionsFrame_, Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  anchoring_->anchor(close_, followsCorner);
  anchoring_->anchor(infoList_, stretches);
  anchoring_->anchor(alwaysOnTop_, Qt::TopEdge | Qt::BottomEdge);
  anchoring_->anchor(explanation_, Qt::RightEdge);
  anchoring_->anchor(install_, Qt::LeftEdge | Qt::RightEdge);
  anchoring_->anchor(installFrame_, Qt::RightEdge);
}

void MainWindow::addListHabits() {
  // What a desktop list offers besides: sorting by a column, a menu on a
  // library, F5 and Delete.
  libraryList_->allowSortingByHeader();
  libraryList_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(libraryList_, &QWidget::customContextMenuRequested, this, &MainWindow::showLibraryMenu);
  auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
  // On any tab; not while a refresh runs, which hides the button.
  connect(refreshKey, &QShortcut::activated, this, [this] {
    if (!refresh_->isHidden()) emit refreshRequested();
  });
  auto* deleteKey = new QShortcut(QKeySequence(Qt::Key_Delete), libraryList_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(deleteKey, &QShortcut::activated, this, [this] {
    if (selectedLibrary() != -1) emit uninstallRequested();
  });
  connect(problemList_, &ReportList::userDoubleClicked, this, [this](Qt::MouseButton button) {
    const std::string name = problems_->name(problemList_->selectedRow());
    if (button == Qt::LeftButton && !name.empty()) emit problemLibraryChosen(QString::fromStdString(name));
  });
}

QSize MainWindow::leastUsableSize() const {
  // Narrower, the explanation needs more lines than its box has, or the
  // right-hand buttons run into the left-hand ones; lower, the lists of the
  // "Extra" tab lose their rows.
  const QRect laid(8, 21, 360, 54);
  int width = 382;
  while (width > 200 && explanation_->heightForWidth(laid.width() - (382 - (width - 1))) <= laid.height()) --width;
  constexpr int kButtonGap = 4;
  const int buttons = 382 - (enable_->x() - (refresh_->x() + refresh_->width() + kButtonGap));
  return {std::max(width, buttons), 319};
}

void MainWindow::showLibraryMenu(const QPoint& where) {
  const int row = libraryList_->rowAt(where.y());
  if (row != -1 && row != selectedLibrary()) {
    libraryList_->setSelectedRow(row);
    emit libraryChosen(row);
  }
  if (selectedLibrary() == -1) return;
  QMenu menu(this);
  menu.setObjectName(QStringLiteral("libraryMenu"));
  menu.addAction(enable_->text(), this, &MainWindow::enableToggled);
  menu.addAction(QStringLiteral("Uninstall"), this, &MainWindow::uninstallRequested);
  menu.addSeparator();
  menu.addAction(QStringLiteral("Information"), this, [this] { panel_->setCurrentIndex(InformationTab); });
  menu.addAction(QStringLiteral("Open folder"), this, &MainWindow::openFolderRequested);
  // From the keyboard the menu opens at the selected row.
  QPoint at = where;
  if (libraryList_->rowAt(where.y()) == -1)
    at = libraryList_->visualRect(libraries_->index(selectedLibrary(), 0)).center();
  menu.exec(libraryList_->viewport()->mapToGlobal(at));
}

// Below the install frame, with the library list's margins inside: the
// function conflicts, then the libraries that lack a library they use; the
// second grows with the window. The lists are filled when they can be seen:
// finding the clashes among a million functions costs a noticeable moment
// that a refresh on the other tabs need not pay.
void MainWindow::addConflictsFrame(QWidget* page) {
  conflicts_ = new ConflictListModel(this);
  conflictList_ = MakeList(page, Gadget::ConflictList, {7, 125, 361, 56}, conflicts_);
  conflictsFrame_ = MakeFrame(page, Gadget::ConflictsFrame, "Function conflicts", {3, 109, 370, 76});
  problems_ = new ProblemListModel(this);
  problemList_ = MakeList(page, Gadget::ProblemList, {7, 204, 361, 52}, problems_);
  problemsFrame_ = MakeFrame(page, Gadget::ProblemsFrame, "Problems", {3, 188, 370, 72});
  Describe(conflictList_, QStringLiteral("Function conflicts"),
           QStringLiteral("Functions that more than one library declares, with those libraries"));
  Describe(problemList_, QStringLiteral("Problems"),
           QStringLiteral("Libraries that use a library which is not installed or is disabled"));
  for (ReportList* list : {conflictList_, problemList_}) {
    for (int column = 0; column < list->model()->columnCount(); ++column) list->sizeColumnToHeader(column);
    list->setShowGrid(true);
    list->setSelectedRowColours(kWhite, kBlue);
    new ColumnFitting(list);
  }
  // Stacked as the other frames: below the list it surrounds.
  for (QWidget* gadget : {static_cast<QWidget*>(conflictList_), static_cast<QWidget*>(conflictsFrame_),
                          static_cast<QWidget*>(problemList_), static_cast<QWidget*>(problemsFrame_)})
    gadget->lower();

  connect(panel_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == ExtraTab) showPendingConflicts();
  });
  anchoring_->anchor(conflictList_, Qt::RightEdge);
  anchoring_->anchor(conflictsFrame_, Qt::RightEdge);
  anchoring_->anchor(problemList_, Qt::RightEdge | Qt::BottomEdge);
  anchoring_->anchor(problemsFrame_, Qt::RightEdge | Qt::BottomEdge);
  extraBottomGap_ = height() - problemsFrame_->geometry().bottom();
}

// Laid out as the "List" tab: the list in its frame, the action below at
// the right. A record that cannot be read is said in place of the list.
void MainWindow::addHistoryPage() {
  auto* page = new QWidget;
  panel_->addTab(page, QStringLiteral("History"));
  Describe(page, QStringLiteral("History"));
  history_ = new HistoryListModel(this);
  historyList_ = MakeList(page, Gadget::HistoryList, {6, 18, 363, 191}, history_);
  for (int column = 0; column < history_->columnCount(); ++column) historyList_->sizeColumnToHeader(column);
  historyList_->setShowGrid(true);
  historyList_->setSelectedRowColours(kWhite, kBlue);
  new ColumnFitting(historyList_);
  historyError_ = new QLabel(page);
  Name(historyError_, Gadget::HistoryError);
  historyError_->setGeometry(10, 20, 355, 187);
  historyError_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  historyError_->setWordWrap(true);
  historyError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  SetTextColour(historyError_, kRed);
  historyError_->hide();
  historyFrame_ = MakeFrame(page, Gadget::HistoryFrame, "Recorded changes", {2, 2, 372, 211});
  undo_ = MakeButton(page, Gadget::Undo, "Undo", {289, 233, 80, 20}, {}, kButtonFace);
  undo_->setEnabled(false);
  historyActionsFrame_ = MakeFrame(page, Gadget::HistoryActionsFrame, "Actions", {2, 217, 372, 42});
  StackAsCreated({historyList_, historyError_, historyFrame_, undo_, historyActionsFrame_});
  Describe(historyList_, QStringLiteral("Recorded changes"),
           QStringLiteral("One row per change made to the installation, newest first: its date, action and libraries"));
  Describe(undo_, {}, QStringLiteral("Reverses the selected change, after asking"));

  connect(historyList_->selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainWindow::enableUndo);
  connect(undo_, &QPushButton::clicked, this, [this] {
    if (selectedChange()) emit undoRequested();
  });
  connect(panel_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == HistoryTab) showPendingHistory();
  });
  const Qt::Edges stretches = Qt::RightEdge | Qt::BottomEdge;
  anchoring_->anchor(historyList_, stretches);
  anchoring_->anchor(historyError_, stretches);
  anchoring_->anchor(historyFrame_, stretches);
  anchoring_->anchor(undo_, Qt::LeftEdge | Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
  anchoring_->anchor(historyActionsFrame_, Qt::TopEdge | Qt::RightEdge | Qt::BottomEdge);
}

int MainWindow::selectedLibrary() const { return libraryList_->selectedRow(); }

std::optional<int64_t> MainWindow::selectedChange() const {
  const RecordedChange* change = history_->change(historyList_->selectedRow());
  return change ? std::optional<int64_t>(change->number) : std::nullopt;
}

void MainWindow::enableUndo() { undo_->setEnabled(selectedChange().has_value()); }

void MainWindow::showHistory(FileSystem& fs, const Installation& installation) {
  historyFiles_ = &fs;
  historyInstallation_ = installation;
  if (panel_->currentIndex() == HistoryTab) showPendingHistory();
}

void MainWindow::showPendingHistory() {
  if (!historyFiles_) return;
  FileSystem& fs = *historyFiles_;
  historyFiles_ = nullptr;
  showChanges(ReadHistory(fs, historyInstallation_));
}

void MainWindow::showChanges(Result<std::vector<RecordedChange>> changes) {
  const std::optional<int64_t> selected = selectedChange();
  if (!changes) {
    history_->setChanges({});
    historyError_->setText(QStringLiteral("The installation's record could not be read: ") +
                           QString::fromStdString(changes.error().reason));
    historyList_->hide();
    historyError_->show();
    enableUndo();
    return;
  }
  historyError_->hide();
  historyError_->clear();
  historyList_->show();
  history_->setChanges(std::move(*changes));
  if (history_->rowCount() != 0)
    for (int column = 0; column < history_->columnCount(); ++column) historyList_->autoSizeColumn(column);
  if (selected) {
    const int row = history_->find(*selected);
    historyList_->setSelectedRow(row);
    if (row != -1) historyList_->scrollTo(history_->index(row, 0), QAbstractItemView::EnsureVisible);
  }
  enableUndo();
}

void MainWindow::showLibraries(std::shared_ptr<const Catalogue> catalogue) {
  libraries_->setCatalogue(std::move(catalogue));
  if (libraries_->rowCount() == 0) return;
  for (int column = 0; column < libraries_->columnCount(); ++column) libraryList_->autoSizeColumn(column);
}

void MainWindow::showLibraryActions(bool shown) {
  enable_->setVisible(shown);
  uninstall_->setVisible(shown);
}

void MainWindow::styleActionsForStatus(LibraryStatus status) {
  if (status == LibraryStatus::Enabled) {
    enable_->setText(QStringLiteral("Disable"));
    enable_->setColours(kRed, kButtonFace);
    libraryList_->setSelectedRowColours(kWhite, kGreen);
  } else {
    enable_->setText(QStringLiteral("Enable"));
    enable_->setColours(kGreen, kButtonFace);
    libraryList_->setSelectedRowColours(kWhite, kRed);
  }
}

void MainWindow::showInformation(InfoLines lines) {
  information_->setLines(std::move(lines));
  infoList_->autoSizeColumn(0);
  // New lines start at their first, whatever the last view was scrolled to.
  infoList_->scrollRowToTop(0);
}

void MainWindow::showNoLibrarySelected() { information_->setLines(InfoLines::Notice("No library selected")); }

void MainWindow::showFunctionConflicts(FileSystem& fs, const Installation& installation,
                                       std::shared_ptr<const Catalogue> catalogue) {
  pendingConflicts_ = std::move(catalogue);
  pendingFiles_ = &fs;
  pendingInstallation_ = installation;
  if (panel_->currentIndex() == ExtraTab) showPendingConflicts();
}

// The anchoring has stretched the problems frame down to the window's
// bottom; what the window gained in height is shared by both lists.
void MainWindow::shareExtraHeight() {
  if (!problemsFrame_) return;  // still being built
  constexpr int kTop = 109, kConflictsHeight = 76, kGap = 3, kListInset = 16, kListShorter = 20;
  // From the window's height: the anchoring may have collapsed the frames.
  const int bottom = std::max(kTop + kConflictsHeight + kGap, height() - extraBottomGap_);
  const int gained = std::max(0, bottom - (kTop + kConflictsHeight + kGap + 72 - 1));
  const int conflictsHeight = kConflictsHeight + gained / 2;
  conflictsFrame_->resize(conflictsFrame_->width(), conflictsHeight);
  conflictList_->resize(conflictList_->width(), conflictsHeight - kListShorter);
  const int problemsTop = kTop + conflictsHeight + kGap;
  problemsFrame_->setGeometry(problemsFrame_->x(), problemsTop, problemsFrame_->width(), bottom - problemsTop + 1);
  const int listTop = problemsTop + kListInset;
  problemList_->setGeometry(problemList_->x(), listTop, problemList_->width(),
                            std::max(0, bottom - 4 - listTop + 1));
}

void MainWindow::showPendingConflicts() {
  if (!pendingConflicts_) return;
  conflicts_->setCatalogue(*pendingFiles_, pendingConflicts_);
  problems_->setCatalogue(*pendingFiles_, pendingInstallation_, std::move(pendingConflicts_));
  pendingConflicts_.reset();
  for (ReportList* list : {conflictList_, problemList_})
    for (int column = 0; column < list->model()->columnCount(); ++column) list->autoSizeColumn(column);
  const int clashes = conflicts_->rowCount(), problems = problems_->rowCount();
  Announce(conflictList_, clashes == 0   ? QStringLiteral("No function conflicts")
                          : clashes == 1 ? QStringLiteral("1 function is declared by more than one library")
                                         : QStringLiteral("%1 functions are declared by more than one library").arg(clashes));
  Announce(problemList_, problems == 0   ? QStringLiteral("No problems found")
                         : problems == 1 ? QStringLiteral("1 problem found: a library lacks a library it uses")
                                         : QStringLiteral("%1 problems found: libraries lack a library they use").arg(problems));
}

void MainWindow::showRestarting() {
  close_->setText(QStringLiteral("Closing..."));
  libraries_->showNotice(QString::fromLatin1(kRestarting));
  information_->setLines(InfoLines::Notice(kRestarting));
  // The columns were fitted to the libraries: fit them to the text, or it
  // shows cut short.
  for (ReportList* list : {libraryList_, infoList_}) list->autoSizeColumn(0);
}

void MainWindow::announceLibraryChange(const QString& text) { Announce(libraryList_, text); }

int MainWindow::currentTab() const { return panel_->currentIndex(); }

void MainWindow::setCurrentTab(int tab) {
  suppressTabEvent_ = true;
  panel_->setCurrentIndex(tab);
  suppressTabEvent_ = false;
}

void MainWindow::tabChanged(int tab) {
  if (suppressTabEvent_) return;
  if (tab == InformationTab) {
    emit informationShown();
  } else if (tab == ListTab) {
    libraryList_->setFocus();
  }
}

void MainWindow::setAlwaysOnTop(bool on) {
  // Changing the widget's flags would re-create and hide the window; the
  // native window takes the hint in place.
  const Qt::WindowFlags flags = on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
  overrideWindowFlags(flags);
  if (QWindow* native = windowHandle()) native->setFlags(flags);
}

void MainWindow::onInteractiveResizeStart() {
  aboutGone_ = true;
  about_->hide();
  emit interactiveResizeStarted();
}

// Not anchored, the about text would lie over the grown lists of a maximised
// window: it shows only at the size it was placed for.
void MainWindow::placeAboutText() {
  const bool grown = windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen);
  about_->setVisible(!aboutGone_ && !grown);
}

void MainWindow::closeForReal() {
  closingForReal_ = true;
  close();
}

bool MainWindow::event(QEvent* event) {
  if (messageCallback_ && messageCallback_(event)) return true;
  switch (event->type()) {
    case QEvent::WindowStateChange:
      ++stateChanges_;
      sinceStateChange_.restart();
      placeAboutText();
      break;
    case QEvent::Resize:
      noteResize(event);
      shareExtraHeight();
      break;
    case QEvent::Paint:
      painted_ = true;
      break;
    default:
      break;
  }
  return QWidget::event(event);
}

// The toolkit has no "sizing started" message. A resize that comes from the
// window system while the window is in its normal state, after it was first
// painted and not as part of a maximise or restore, is the user dragging the
// border. The decision waits for the queued events, since a state change may
// arrive just after its resize.
void MainWindow::noteResize(QEvent* event) {
  if (!event->spontaneous() || !painted_ || about_->isHidden()) return;
  if (!static_cast<QResizeEvent*>(event)->oldSize().isValid()) return;
  if (windowState() != Qt::WindowNoState) return;
  if (sinceStateChange_.isValid() && sinceStateChange_.elapsed() < kStateChangeSettleMs) return;
  const int changes = stateChanges_;
  QMetaObject::invokeMethod(
      this,
      [this, changes] {
        if (changes == stateChanges_ && windowState() == Qt::WindowNoState) onInteractiveResizeStart();
      },
      Qt::QueuedConnection);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closingForReal_) {
    event->accept();
    return;
  }
  event->ignore();
  emit closeRequested();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (!DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  const QString path = DroppedFile(event->mimeData());
  if (path.isEmpty()) return;
  event->acceptProposedAction();
  emit archiveDropped(path);
}

}  // namespace kestrel::ui
