#include "ui/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QTabWidget>
#include <QWindow>
#include <algorithm>

#include "ui/anchoring.h"
#include "ui/colours.h"
#include "ui/column_fitting.h"
#include "ui/fonts.h"
#include "ui/gadgets.h"
#include "ui/list_models.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

constexpr int kExtraTab = 2;

// Resizes that follow a maximise or restore this closely belong to it.
constexpr qint64 kStateChangeSettleMs = 300;

FaceButton* MakeButton(QWidget* parent, const char* caption, QRect geometry, const QColor& text = {},
                       const QColor& face = {}) {
  auto* button = new FaceButton(QString::fromLatin1(caption), parent);
  button->setGeometry(geometry);
  if (face.isValid()) button->setColours(text, face);
  return button;
}

// A static text, as on Windows, takes no clicks: they reach whatever lies
// below it, such as the list that the grown panel puts under the about text.
void LetClicksThrough(QLabel* text) { text->setAttribute(Qt::WA_TransparentForMouseEvents); }

QGroupBox* MakeFrame(QWidget* parent, const char* caption, QRect geometry) {
  auto* frame = new CaptionFrame(QString::fromLatin1(caption), parent);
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
  RegisterWindow(WindowMain, this);
  // The gadgets take no drops, so a drop anywhere on the window lands here.
  setAcceptDrops(true);

  close_ = MakeButton(this, "Close", {290, 291, 90, 25});
  close_->setFlat(true);
  alwaysOnTop_ = new QCheckBox(QStringLiteral("Always on top"), this);
  alwaysOnTop_->setGeometry(3, 293, 88, 20);
  about_ = new QLabel(QString::fromLatin1(kMainWindowTitle) + ' ' + QString::fromStdString(programVersion), this);
  about_->setGeometry(91, 291, 195, 28);
  about_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  about_->setWordWrap(true);
  about_->setEnabled(false);
  LetClicksThrough(about_);

  panel_ = new QTabWidget(this);
  panel_->setGeometry(1, 1, 380, 287);

  auto* listPage = new QWidget;
  panel_->addTab(listPage, QStringLiteral("List"));
  libraries_ = new LibraryListModel(this);
  libraryList_ = new ReportList(GadgetLibraryList, listPage);
  libraryList_->setGeometry(6, 18, 363, 191);
  libraryList_->setModel(libraries_);
  for (int column = 0; column < libraries_->columnCount(); ++column) libraryList_->sizeColumnToHeader(column);
  libraryList_->setShowGrid(true);
  libraryList_->setSelectedRowColours(kWhite, kGreen);
  librariesFrame_ = MakeFrame(listPage, "Installed User Libraries", {2, 2, 372, 211});
  refresh_ = MakeButton(listPage, "Refresh", {7, 233, 80, 20}, {}, kButtonFace);
  enable_ = MakeButton(listPage, "En(Dis)able", {206, 233, 80, 20}, {}, kButtonFace);
  uninstall_ = MakeButton(listPage, "Uninstall", {289, 233, 80, 20}, kRed, kButtonFace);
  actionsFrame_ = MakeFrame(listPage, "Actions", {2, 217, 372, 42});

  auto* infoPage = new QWidget;
  panel_->addTab(infoPage, QStringLiteral("Information"));
  information_ = new InfoLinesModel(this);
  infoList_ = new ReportList(GadgetInfoList, infoPage);
  infoList_->setGeometry(2, 3, 371, 257);
  infoList_->horizontalHeader()->hide();
  infoList_->setShowGrid(false);
  infoList_->setShowSelectionAlways(false);
  // Rows high enough for the largest of the line fonts.
  int lineHeight = infoList_->fontMetrics().height();
  for (FontNumber font : {FontRegular, FontBold, FontItalic, FontHeadingBold})
    lineHeight = std::max(lineHeight, QFontMetrics(Font(font)).height());
  infoList_->verticalHeader()->setDefaultSectionSize(lineHeight + 2);
  infoList_->setModel(information_);
  infoList_->sizeColumnToHeader(0);
  infoList_->setBaseColour(kPaleYellow);
  infoList_->setSelectedRowColours(kWhite, kBlue);

  auto* extraPage = new QWidget;
  panel_->addTab(extraPage, QStringLiteral("Extra"));
  // Shown with line breaks; the text itself keeps its carriage returns.
  explanation_ = new QLabel(QString::fromLatin1(kExplanationText).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
                            extraPage);
  explanation_->setGeometry(8, 21, 360, 54);
  explanation_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  explanation_->setWordWrap(true);
  SetTextColour(explanation_, kExplanationGrey);
  LetClicksThrough(explanation_);
  install_ = MakeButton(extraPage, "Install a library ...", {248, 78, 120, 20}, kBlue, kButtonFace);
  installFrame_ = MakeFrame(extraPage, "Install a library", {3, 4, 370, 101});

  StackAsCreated({close_, alwaysOnTop_, about_, panel_});
  StackAsCreated({libraryList_, librariesFrame_, refresh_, enable_, uninstall_, actionsFrame_});
  StackAsCreated({explanation_, install_, installFrame_});

  enable_->hide();
  uninstall_->hide();

  RegisterGadget(GadgetPanel, panel_);
  RegisterGadget(GadgetLibraryList, libraryList_);
  RegisterGadget(GadgetLibrariesFrame, librariesFrame_);
  RegisterGadget(GadgetRefresh, refresh_);
  RegisterGadget(GadgetEnable, enable_);
  RegisterGadget(GadgetUninstall, uninstall_);
  RegisterGadget(GadgetActionsFrame, actionsFrame_);
  RegisterGadget(GadgetClose, close_);
  RegisterGadget(GadgetInfoList, infoList_);
  RegisterGadget(GadgetAlwaysOnTop, alwaysOnTop_);
  RegisterGadget(GadgetAbout, about_);
  RegisterGadget(GadgetExplanation, explanation_);
  RegisterGadget(GadgetInstall, install_);
  RegisterGadget(GadgetInstallFrame, installFrame_);

  connect(panel_, &QTabWidget::currentChanged, this, [this] {
    if (!suppressTabEvent_) emit gadgetEvent(GadgetPanel, EventLeftClick);
  });
  connect(libraryList_, &ReportList::gadgetEvent, this, &MainWindow::gadgetEvent);
  connect(infoList_, &ReportList::gadgetEvent, this, &MainWindow::gadgetEvent);
  for (QPushButton* pushButton : {refresh_, enable_, uninstall_, close_, install_}) {
    const int number = GadgetNumber(pushButton);
    connect(pushButton, &QPushButton::clicked, this, [this, number] { emit gadgetEvent(number, EventLeftClick); });
  }
  connect(alwaysOnTop_, &QCheckBox::clicked, this, [this] { emit gadgetEvent(GadgetAlwaysOnTop, EventLeftClick); });

  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));

  // Taken with the columns sized as above and the window at its first size.
  auto* libraryFitting = new ColumnFitting(libraryList_);
  new ColumnFitting(infoList_);
  // The list shown first is fitted again once the window is up.
  libraryFitting->refitLater();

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

  addConflictsFrame(extraPage);
}

// Below the install frame, with the library list's margins inside. The list
// is filled when it can be seen: finding the clashes among a million
// functions costs a noticeable moment that a refresh on the other tabs need
// not pay.
void MainWindow::addConflictsFrame(QWidget* page) {
  conflicts_ = new ConflictListModel(this);
  conflictList_ = new ReportList(GadgetConflictList, page);
  conflictList_->setGeometry(7, 125, 361, 131);
  conflictList_->setModel(conflicts_);
  for (int column = 0; column < conflicts_->columnCount(); ++column) conflictList_->sizeColumnToHeader(column);
  conflictList_->setShowGrid(true);
  conflictList_->setSelectedRowColours(kWhite, kBlue);
  conflictsFrame_ = MakeFrame(page, "Function conflicts", {3, 109, 370, 151});
  // Stacked as the other frames: below the list it surrounds.
  conflictList_->lower();
  conflictsFrame_->lower();

  connect(panel_, &QTabWidget::currentChanged, this, [this](int tab) {
    if (tab == kExtraTab) showPendingConflicts();
  });
  RegisterGadget(GadgetConflictList, conflictList_);
  RegisterGadget(GadgetConflictsFrame, conflictsFrame_);
  new ColumnFitting(conflictList_);
  anchoring_->anchor(conflictList_, Qt::RightEdge | Qt::BottomEdge);
  anchoring_->anchor(conflictsFrame_, Qt::RightEdge | Qt::BottomEdge);
}

void MainWindow::showFunctionConflicts(std::shared_ptr<const Catalogue> catalogue) {
  pendingConflicts_ = std::move(catalogue);
  if (panel_->currentIndex() == kExtraTab) showPendingConflicts();
}

void MainWindow::showPendingConflicts() {
  if (!pendingConflicts_) return;
  conflicts_->setCatalogue(std::move(pendingConflicts_));
  pendingConflicts_.reset();
  for (int column = 0; column < conflicts_->columnCount(); ++column) conflictList_->autoSizeColumn(column);
}

void MainWindow::styleActionsForStatus(const std::string& status) {
  if (status == "Enabled") {
    enable_->setText(QStringLiteral("Disable"));
    enable_->setColours(kRed, kButtonFace);
    libraryList_->setSelectedRowColours(kWhite, kGreen);
  } else if (status == "Disabled") {
    enable_->setText(QStringLiteral("Enable"));
    enable_->setColours(kGreen, kButtonFace);
    libraryList_->setSelectedRowColours(kWhite, kRed);
  }
}

QPushButton* MainWindow::button(int gadget) const {
  switch (gadget) {
    case GadgetRefresh: return refresh_;
    case GadgetEnable: return enable_;
    case GadgetUninstall: return uninstall_;
    case GadgetClose: return close_;
    case GadgetInstall: return install_;
    default: return nullptr;
  }
}

QGroupBox* MainWindow::frame(int gadget) const {
  switch (gadget) {
    case GadgetLibrariesFrame: return librariesFrame_;
    case GadgetActionsFrame: return actionsFrame_;
    case GadgetInstallFrame: return installFrame_;
    default: return nullptr;
  }
}

int MainWindow::selectedRow(int listGadget) const {
  const ReportList* list = ListGadget(listGadget);
  return list == nullptr ? -1 : list->selectedRow();
}

void MainWindow::setSelectedRow(int listGadget, int row) {
  if (ReportList* list = ListGadget(listGadget)) list->setSelectedRow(row);
}

std::string MainWindow::cellText(int listGadget, int row, int column) const {
  const ReportList* list = ListGadget(listGadget);
  return list == nullptr ? std::string() : list->cellText(row, column);
}

int MainWindow::currentTab() const { return panel_->currentIndex(); }

void MainWindow::setCurrentTab(int tab) {
  suppressTabEvent_ = true;
  panel_->setCurrentIndex(tab);
  suppressTabEvent_ = false;
}

void MainWindow::setAlwaysOnTop(bool on) {
  // Changing the widget's flags would re-create and hide the window; the
  // native window takes the hint in place.
  const Qt::WindowFlags flags = on ? windowFlags() | Qt::WindowStaysOnTopHint : windowFlags() & ~Qt::WindowStaysOnTopHint;
  overrideWindowFlags(flags);
  if (QWindow* native = windowHandle()) native->setFlags(flags);
}

void MainWindow::onInteractiveResizeStart() {
  about_->hide();
  emit interactiveResizeStarted();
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
      break;
    case QEvent::Resize:
      noteResize(event);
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

MainWindow* OpenMainWindow(const std::string& programVersion) {
  auto* window = new MainWindow(programVersion);
  window->show();
  return window;
}

}  // namespace kestrel::ui
