// The help viewer's window: its tool bar, keys, place on the screen, zoom,
// printing, the pages it opens and the loading thread it runs for them. The
// navigation panes beside the page are in help_panes.cpp.
#include "help/help_viewer.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPrintDialog>
#include <QPrinter>
#include <QScreen>
#include <QShortcut>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "help/chm_archive.h"
#include "help/find_bar.h"
#include "help/help_loader.h"
#include "help/help_models.h"
#include "help/help_search.h"
#include "help/viewer_settings.h"

namespace kestrel {

namespace {

// The same file as before, unchanged: same path, size and time.
QString FileKey(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return {};
  return QString::fromStdString(hostPath) + u'\n' + QString::number(st.st_size) + u'\n' +
         QString::number(st.st_mtim.tv_sec) + u'.' + QString::number(st.st_mtim.tv_nsec);
}

const QSize kDefaultSize(900, 640);
// The viewer stands beside its owner at least this wide, even if it covers part of it.
constexpr int kNarrowestBeside = 480;

}  // namespace

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose, false);
  makePage();
  QHBoxLayout* bar = makeToolBar();
  makePanes();
  // The page, with the find bar below it once it is asked for.
  auto* pageArea = new QWidget;
  pageLayout_ = new QVBoxLayout(pageArea);
  pageLayout_->setContentsMargins(0, 0, 0, 0);
  pageLayout_->setSpacing(0);
  pageLayout_->addWidget(browser_);
  splitter_ = new QSplitter;
  splitter_->addWidget(panes_);
  splitter_->addWidget(pageArea);
  splitter_->setStretchFactor(1, 1);
  splitter_->setChildrenCollapsible(false);
  panes_->hide();

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(splitter_);
  resize(kDefaultSize);

  connectControls();
  makeKeys();

  applyZoom(ViewerSettings().value(kZoomKey, 100).toInt());
  // Enter presses a focused button as Space does, also the find bar's, which
  // comes later.
  QApplication::instance()->installEventFilter(this);
}

void HelpViewer::makePage() {
  browser_ = new ChmBrowser;
  browser_->setOpenLinks(false);
  // Lines break between words only, as in a web browser: a word wider than
  // the page, such as a large heading's, runs on rather than breaking.
  browser_->setWordWrapMode(QTextOption::WordWrap);
  // What the find bar found stays marked while the focus is in the bar.
  QPalette pagePalette = browser_->palette();
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
    pagePalette.setColor(QPalette::Inactive, role, pagePalette.color(QPalette::Active, role));
  browser_->setPalette(pagePalette);
}

QHBoxLayout* HelpViewer::makeToolBar() {
  auto tool = [](const QString& text, const QString& tip) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setToolTip(tip);
    return button;
  };
  back_ = tool(tr("Back"), tr("Back (Alt+Left)"));
  forward_ = tool(tr("Forward"), tr("Forward (Alt+Right)"));
  home_ = tool(tr("Home"), tr("The help file's start page"));
  print_ = tool(tr("Print"), tr("Print the page (Ctrl+P)"));
  zoomOut_ = tool(QStringLiteral("\u2212"), tr("Smaller (Ctrl+Minus)"));
  zoomReset_ = tool(QStringLiteral("100 %"), tr("Actual size (Ctrl+0)"));
  zoomIn_ = tool(QStringLiteral("+"), tr("Larger (Ctrl+Plus)"));
  zoomReset_->setMinimumWidth(zoomReset_->fontMetrics().horizontalAdvance(QStringLiteral("300 %")) + 12);
  // Signs and a number say little to a screen reader.
  zoomOut_->setAccessibleName(tr("Smaller"));
  zoomReset_->setAccessibleName(tr("Actual size"));
  zoomIn_->setAccessibleName(tr("Larger"));
  auto* bar = new QHBoxLayout;
  bar->addWidget(back_);
  bar->addWidget(forward_);
  bar->addWidget(home_);
  bar->addSpacing(8);
  bar->addWidget(print_);
  bar->addStretch();
  bar->addWidget(zoomOut_);
  bar->addWidget(zoomReset_);
  bar->addWidget(zoomIn_);
  return bar;
}

void HelpViewer::makePanes() {
  contentsView_ = new QTreeView;
  contentsView_->setHeaderHidden(true);
  contentsView_->setUniformRowHeights(true);
  contentsView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  contentsView_->setAccessibleName(tr("Contents"));
  contentsView_->setAccessibleDescription(tr("The help file's table of contents"));
  contentsModel_ = new SitemapTreeModel(this, style());
  contentsView_->setModel(contentsModel_);
  contentsPane_ = contentsView_;

  // The index and search panes are made when first shown.
  keywordModel_ = new KeywordListModel(this);
  keywordFilter_ = new KeywordFilter(this);
  keywordFilter_->setSourceModel(keywordModel_);
  indexPane_ = new QWidget;
  searchPane_ = new QWidget;
  indexPane_->setAccessibleName(tr("Index"));
  searchPane_->setAccessibleName(tr("Search"));

  bookmarksPane_ = new QWidget;
  bookmarksPane_->setAccessibleName(tr("Bookmarks"));

  panes_ = new QTabWidget;
  panes_->addTab(contentsPane_, tr("Contents"));
  panes_->addTab(indexPane_, tr("Index"));
  panes_->addTab(searchPane_, tr("Search"));
  panes_->addTab(bookmarksPane_, tr("Bookmarks"));
  // The pane's width is the user's: what is shown in it never widens it.
  panes_->setMinimumWidth(160);
  panes_->setAccessibleName(tr("Navigation"));
  browser_->setAccessibleName(tr("Page"));
}

void HelpViewer::connectControls() {
  connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(home_, &QToolButton::clicked, this, [this] {
    if (archive_) showPath(archive_->defaultTopic());
  });
  connect(print_, &QToolButton::clicked, this, &HelpViewer::print);
  connect(zoomOut_, &QToolButton::clicked, this, [this] { zoomBy(-1); });
  connect(zoomIn_, &QToolButton::clicked, this, [this] { zoomBy(1); });
  connect(zoomReset_, &QToolButton::clicked, this, [this] { setZoom(100); });
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpViewer::follow);
  connect(browser_, &QTextBrowser::sourceChanged, this, &HelpViewer::pageChanged);
  browser_->viewport()->installEventFilter(this);
  back_->setEnabled(false);
  forward_->setEnabled(false);

  connect(contentsView_, &QTreeView::clicked, this, &HelpViewer::openContentsEntry);
  connect(contentsView_, &QTreeView::activated, this, &HelpViewer::openContentsEntry);
  connect(panes_, &QTabWidget::currentChanged, this, [this] {
    if (panes_->currentWidget() == indexPane_) indexFilter();
    if (panes_->currentWidget() == searchPane_) searchBox();
    if (panes_->currentWidget() == bookmarksPane_) bookmarkList();
  });
  // A pane chosen by the user takes the keys, as the Windows viewer's do.
  connect(panes_->tabBar(), &QTabBar::tabBarClicked, this, &HelpViewer::focusPane);
}

void HelpViewer::makeKeys() {
  // The keys of the desktop's help readers and browsers.
  auto key = [this](const QKeySequence& keys, auto&& action) {
    auto* shortcut = new QShortcut(keys, this);
    connect(shortcut, &QShortcut::activated, this, action);
  };
  key(QKeySequence(Qt::ALT | Qt::Key_Left), [this] { browser_->backward(); });
  key(QKeySequence(Qt::ALT | Qt::Key_Right), [this] { browser_->forward(); });
  key(QKeySequence(Qt::CTRL | Qt::Key_F), [this] { findBar()->start(); });
  key(QKeySequence(Qt::Key_F3), [this] { findBar()->findNext(); });
  key(QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] { findBar()->findPrevious(); });
  key(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F), &HelpViewer::showSearch);
  key(QKeySequence(Qt::CTRL | Qt::Key_Plus), [this] { zoomBy(1); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Equal), [this] { zoomBy(1); });
  key(QKeySequence(Qt::CTRL | Qt::Key_Minus), [this] { zoomBy(-1); });
  key(QKeySequence(Qt::CTRL | Qt::Key_0), [this] { setZoom(100); });
  key(QKeySequence(Qt::CTRL | Qt::Key_P), &HelpViewer::print);
  key(QKeySequence(Qt::CTRL | Qt::Key_D), &HelpViewer::addBookmark);
  key(QKeySequence(Qt::Key_Escape), &HelpViewer::closeOrEndFind);
  key(QKeySequence(Qt::CTRL | Qt::Key_W), &QWidget::close);
}

HelpViewer::~HelpViewer() { stopLoading(); }

void HelpViewer::setVisible(bool visible) {
  if (visible && !placed_) {
    placed_ = true;
    place();
  }
  QWidget::setVisible(visible);
}

void HelpViewer::hideEvent(QHideEvent* event) {
  // Closed, not minimised. A viewer that is only ever destroyed (a picture
  // taken offscreen) leaves the user's settings alone.
  if (!event->spontaneous()) saveWindowSettings();
  QWidget::hideEvent(event);
}

void HelpViewer::saveWindowSettings() const {
  QSettings settings = ViewerSettings();
  settings.setValue(kGeometryKey, saveGeometry());
  if (panes_->isVisible()) settings.setValue(kPaneWidthKey, splitter_->sizes().value(0));
}

void HelpViewer::place() {
  QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
  if (owner == this || (owner && !owner->isVisible())) owner = nullptr;
  // Where it was last, unless that would hide the window it is opened from
  // entirely.
  if (restoreGeometry(ViewerSettings().value(kGeometryKey).toByteArray()) &&
      !(owner && frameGeometry().contains(owner->frameGeometry())))
    return;
  // The first time: beside the window it was opened from, as far as the
  // screen has room, so that neither hides the other.
  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect room = screen->availableGeometry();
  // This window's frame will be as thick as the owner's.
  const QSize frame = owner ? owner->frameGeometry().size() - owner->geometry().size() : QSize(0, 0);
  QSize size = kDefaultSize.boundedTo(room.size() - frame);
  if (!owner) {
    resize(size);
    move(room.center() - QRect(QPoint(), size + frame).center());
    if (!panes_->isHidden()) setPaneWidth();
    return;
  }
  const QRect beside = owner->frameGeometry();
  const int right = room.right() - beside.right(), left = beside.left() - room.left();
  const int wanted = size.width() + frame.width();
  // With as much room on either side, on the left: the owner's Close button,
  // at its right, stays in sight.
  bool onRight = right > left;
  int width = wanted;
  if (right >= wanted || left >= wanted) {
    onRight = right >= wanted;
  } else {
    // Narrower, down to a width still worth reading; covering the owner
    // only where even that does not fit.
    width = std::min(wanted, std::max({right, left, kNarrowestBeside + frame.width()}));
  }
  size.setWidth(width - frame.width());
  const int x = onRight ? std::min(beside.right() + 1, room.right() + 1 - width) : std::max(beside.left() - width, room.left());
  const int y = std::clamp(beside.top(), room.top(), room.bottom() + 1 - size.height() - frame.height());
  resize(size);
  move(x, y);
  if (!panes_->isHidden()) setPaneWidth();
}

FindBar* HelpViewer::findBar() {
  if (findBar_) return findBar_;
  findBar_ = new FindBar(browser_);
  pageLayout_->addWidget(findBar_);
  return findBar_;
}

bool HelpViewer::open(const std::string& hostPath, const std::string& topic) {
  const QString key = FileKey(hostPath);
  if (archive_ && !key.isEmpty() && key == fileKey_) return open(hostPath, topic, nullptr);
  auto archive = ChmArchive::Open(hostPath);
  if (!archive) return false;
  return open(hostPath, topic, std::move(archive));
}

bool HelpViewer::open(const std::string& hostPath, const std::string& topic, std::unique_ptr<ChmArchive> archive) {
  const bool newFile = archive != nullptr;
  if (newFile) {
    stopLoading();
    browser_->setArchive(archive.get());
    archive_ = std::move(archive);
    hostPath_ = hostPath;
    fileKey_ = FileKey(hostPath);
    fileName_ = QFileInfo(QString::fromStdString(hostPath)).fileName();
    clearPanes();
  }
  if (!archive_) return false;
  // A window opened again starts where it is asked to, with nothing left of
  // what it showed before it was closed; an open one keeps its history.
  const bool fresh = newFile || !isVisible();
  if (fresh && !newFile) startClean();
  // The page area gets its size before the page is laid out in it, rather
  // than laying it out twice.
  if (!isVisible()) layout()->activate();
  showPath(u'/' + QString::fromStdString(topic));
  if (fresh) {
    browser_->clearHistory();
    browser_->setExtraSelections({});
    browser_->moveCursor(QTextCursor::Start);
    if (browser_->source().hasFragment()) browser_->scrollToAnchor(browser_->source().fragment());
    followInContents(browser_->source());
  }
  updateTitle();
  // The sitemaps and the search index are read once the page is up (or a
  // moment later in a window that is not painted).
  if (newFile) {
    loadPending_ = true;
    QTimer::singleShot(100, this, &HelpViewer::startPendingLoad);
  }
  return true;
}

bool HelpViewer::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    auto* button = qobject_cast<QAbstractButton*>(watched);
    if (button && button->window() == this && button->hasFocus() && button->isEnabled() &&
        (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      button->animateClick();
      return true;
    }
  }
  if (watched == browser_->viewport() && event->type() == QEvent::Paint) {
    if (loadPending_) QTimer::singleShot(0, this, &HelpViewer::startPendingLoad);
  }
  if (watched == browser_->viewport() && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (wheel->modifiers() & Qt::ControlModifier) {
      // A notch is a step; touchpads send fractions of one.
      wheelSteps_ += wheel->angleDelta().y();
      const int steps = wheelSteps_ / QWheelEvent::DefaultDeltasPerStep;
      wheelSteps_ -= steps * QWheelEvent::DefaultDeltasPerStep;
      if (steps != 0) zoomBy(steps);
      return true;
    }
    wheelSteps_ = 0;
  }
  if (watched == indexFilter_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown) {
      QApplication::sendEvent(indexView_, event);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void HelpViewer::startClean() {
  if (indexFilter_) indexFilter_->clear();
  keywordFilter_->setNeedle({});
  if (searchBox_) {
    searchBox_->clear();
    searchStatus_->clear();
    results_->clear();
  }
  searchTerms_.clear();
  pendingSearch_.clear();
  if (findBar_) findBar_->reset();
  if (bookmarks_) bookmarks_->setCurrentRow(-1);
  contentsView_->collapseAll();
  contentsView_->scrollToTop();
  showFirstPane();
}

void HelpViewer::startPendingLoad() {
  if (!loadPending_) return;
  loadPending_ = false;
  startLoading();
}

QString HelpViewer::currentPage() const { return browser_->source().path(); }

void HelpViewer::showPath(const QString& pathInFile) { browser_->setSource(PageUrl(pathInFile)); }

void HelpViewer::follow(const QUrl& link) {
  const QUrl target = browser_->source().resolved(link);
  if (target.scheme() == PageScheme()) {
    browser_->setSource(target);
  } else if (target.scheme() == "http" || target.scheme() == "https" || target.scheme() == "mailto") {
    QDesktopServices::openUrl(target);
  }
  // Other schemes (other help files, scripts) are not followed.
}

void HelpViewer::pageChanged(const QUrl& page) {
  updateTitle();
  browser_->setExtraSelections({});
  if (findBar_) findBar_->pageChanged();
  followInContents(page);
}

void HelpViewer::updateTitle() {
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? fileName_ : fileName_ + " - " + title);
}

void HelpViewer::closeOrEndFind() {
  if (findBar_ && findBar_->isVisible() && findBar_->isAncestorOf(QApplication::focusWidget())) {
    findBar_->finish();
    return;
  }
  close();
}

const std::vector<int>& HelpViewer::ZoomSteps() {
  static const std::vector<int> steps = {50, 67, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300};
  return steps;
}

void HelpViewer::zoomBy(int steps) {
  const std::vector<int>& all = ZoomSteps();
  // The step at or next to the zoom, then as many on as asked.
  auto at = std::lower_bound(all.begin(), all.end(), browser_->zoom());
  int index = static_cast<int>(at - all.begin());
  if (steps < 0 && (at == all.end() || *at != browser_->zoom())) ++steps;
  index = std::clamp(index + steps, 0, static_cast<int>(all.size()) - 1);
  setZoom(all[static_cast<size_t>(index)]);
}

void HelpViewer::setZoom(int percent) {
  if (!applyZoom(percent)) return;
  ViewerSettings().setValue(kZoomKey, browser_->zoom());
}

bool HelpViewer::applyZoom(int percent) {
  percent = std::clamp(percent, ZoomSteps().front(), ZoomSteps().back());
  zoomReset_->setText(QStringLiteral("%1 %").arg(percent));
  zoomOut_->setEnabled(percent > ZoomSteps().front());
  zoomIn_->setEnabled(percent < ZoomSteps().back());
  zoomReset_->setAccessibleDescription(tr("The page is shown at %1 %").arg(percent));
  if (percent == browser_->zoom()) return false;
  browser_->setZoom(percent);
  return true;
}

QPrinter* HelpViewer::printer() {
  if (!printer_) printer_ = std::make_unique<QPrinter>(QPrinter::HighResolution);
  return printer_.get();
}

void HelpViewer::print() {
  QPrinter* paper = printer();
  paper->setDocName(windowTitle());
  QPrintDialog dialog(paper, this);
  dialog.setWindowTitle(tr("Print the page"));
  if (dialog.exec() != QDialog::Accepted) return;
  browser_->print(paper);
}

void HelpViewer::startLoading() {
  auto job = std::make_shared<HelpLoadJob>();
  job_ = job;
  HelpLoadRequest request{hostPath_, archive_->contentsFile(), archive_->indexFile(), contentsFolder_, fileName_,
                          hasPane(searchPane_)};
  // Both are called on the loading thread; the window hears of them in turn.
  auto sitemapsRead = [this, job] {
    QMetaObject::invokeMethod(this, [this, job] { this->sitemapsRead(job); }, Qt::QueuedConnection);
  };
  auto indexProgress = [this, job] {
    QMetaObject::invokeMethod(
        this,
        [this, job] {
          if (job == job_ && !pendingSearch_.isEmpty() && searchStatus_)
            searchStatus_->setText(tr("Preparing the search: %1 of %2 pages ...").arg(job->done).arg(job->total));
        },
        Qt::QueuedConnection);
  };
  loader_ = MakeHelpLoader(job, std::move(request), std::move(sitemapsRead), std::move(indexProgress));
  connect(loader_.get(), &QThread::finished, this, [this, job] { loadingDone(job); });
  loader_->start();
}

void HelpViewer::stopLoading() {
  loadPending_ = false;
  if (job_) job_->cancel = true;
  if (loader_) loader_->wait();
  loader_.reset();
  job_.reset();
}

void HelpViewer::loadingDone(const std::shared_ptr<HelpLoadJob>& job) {
  if (job != job_) return;
  loader_->wait();
  loader_.reset();
  job_.reset();
  searchIndex_ = std::move(job->index);
  if (!searchIndex_) return;
  emit searchIndexed();
  if (!pendingSearch_.isEmpty()) runSearch();
}

}  // namespace kestrel
