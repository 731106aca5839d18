#include "help/help_viewer.h"

#include <sys/stat.h>

#include <QAbstractItemModel>
#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeDatabase>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>

#include "help/chm_archive.h"
#include "help/find_bar.h"
#include "help/help_search.h"
#include "help/help_text.h"

namespace kestrel {

namespace {

const QString kScheme = QStringLiteral("chm");

// The same file as before, unchanged: same path, size and time.
QString FileKey(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0) return {};
  return QString::fromStdString(hostPath) + u'\n' + QString::number(st.st_size) + u'\n' +
         QString::number(st.st_mtim.tv_sec) + u'.' + QString::number(st.st_mtim.tv_nsec);
}

QString FolderOf(const QString& pathInFile) { return pathInFile.left(pathInFile.lastIndexOf(u'/') + 1); }

QUrl PageUrl(const QString& pathInFile) {
  QUrl url;
  url.setScheme(kScheme);
  const qsizetype hash = pathInFile.indexOf(u'#');
  url.setPath(hash == -1 ? pathInFile : pathInFile.left(hash));
  if (hash != -1) url.setFragment(pathInFile.mid(hash + 1));
  return url;
}

bool IsWebLink(const QString& local) {
  const QUrl url(local.trimmed());
  return url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"mailto";
}

// What the viewer keeps across runs: its place, pane width, zoom and bookmarks.
QSettings ViewerSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kestrel-manager"),
                   QStringLiteral("help-viewer"));
}

const QString kGeometryKey = QStringLiteral("window/geometry");
const QString kPaneWidthKey = QStringLiteral("window/paneWidth");
const QString kZoomKey = QStringLiteral("page/zoom");
const QString kBookmarksKey = QStringLiteral("bookmarks");

constexpr int kDefaultPaneWidth = 260;
const QSize kDefaultSize(900, 640);
// The viewer stands beside its owner at least this wide, even if it covers part of it.
constexpr int kNarrowestBeside = 480;

// The desktop's face for texts, scalable, at least at the size the desktop's
// help readers use: the dialog font of the rest of the window is a bitmap
// face with neither larger sizes for headings nor a bold cut.
QFont PageFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPointSizeF(std::max(font.pointSizeF(), 10.0));
  return font;
}

// Sizes a page sets itself (style sheet, font tags) are in points or pixels
// and so do not follow the default font; they are scaled from the size the
// page gave, kept beside it.
const int kOwnPointSize = QTextFormat::UserProperty + 1;
const int kOwnPixelSize = QTextFormat::UserProperty + 2;

void ScaleOwnSizes(QTextDocument* document, double factor) {
  struct Change {
    int start;
    int end;
    QTextCharFormat format;
  };
  std::vector<Change> changes;
  for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      QTextCharFormat format = fragment.charFormat();
      const QTextCharFormat before = format;
      if (format.hasProperty(QTextFormat::FontPointSize)) {
        if (!format.hasProperty(kOwnPointSize)) format.setProperty(kOwnPointSize, format.fontPointSize());
        format.setFontPointSize(format.doubleProperty(kOwnPointSize) * factor);
      }
      if (format.hasProperty(QTextFormat::FontPixelSize)) {
        if (!format.hasProperty(kOwnPixelSize))
          format.setProperty(kOwnPixelSize, format.intProperty(QTextFormat::FontPixelSize));
        format.setProperty(QTextFormat::FontPixelSize,
                           std::max(1, qRound(format.intProperty(kOwnPixelSize) * factor)));
      }
      if (format != before) changes.push_back({fragment.position(), fragment.position() + fragment.length(), format});
    }
  }
  if (changes.empty()) return;
  QTextCursor cursor(document);
  cursor.beginEditBlock();
  for (const Change& change : changes) {
    cursor.setPosition(change.start);
    cursor.setPosition(change.end, QTextCursor::KeepAnchor);
    cursor.setCharFormat(change.format);
  }
  cursor.endEditBlock();
}

QString BookmarkFileKey(const std::string& hostPath) {
  return QFileInfo(QString::fromStdString(hostPath)).absoluteFilePath();
}

}  // namespace

// The table of contents as a tree, read straight from the parsed sitemap so
// that a huge one costs only the rows in view.
class SitemapTreeModel : public QAbstractItemModel {
 public:
  SitemapTreeModel(QObject* parent, const QStyle* style) : QAbstractItemModel(parent), style_(style) {}

  // Runs change (which fills the sitemap) while views know the model is being replaced.
  void reset(const Sitemap* map, std::function<bool(const SitemapEntry&)> present,
             const std::function<void()>& change) {
    beginResetModel();
    change();
    map_ = map;
    present_ = std::move(present);
    endResetModel();
  }
  const SitemapEntry* entry(const QModelIndex& index) const {
    return index.isValid() ? &map_->entries[index.internalId()] : nullptr;
  }
  QModelIndex indexOf(int entry) const {
    return createIndex(map_->entries[static_cast<size_t>(entry)].row, 0, quintptr(entry));
  }

  QModelIndex index(int row, int column, const QModelIndex& parent) const override {
    const std::vector<int>* children = childrenOf(parent);
    if (!children || column != 0 || row < 0 || row >= static_cast<int>(children->size())) return {};
    return createIndex(row, 0, quintptr((*children)[static_cast<size_t>(row)]));
  }
  QModelIndex parent(const QModelIndex& child) const override {
    if (!child.isValid()) return {};
    const int parent = map_->entries[child.internalId()].parent;
    return parent == -1 ? QModelIndex() : indexOf(parent);
  }
  int rowCount(const QModelIndex& parent) const override {
    const std::vector<int>* children = childrenOf(parent);
    return children ? static_cast<int>(children->size()) : 0;
  }
  int columnCount(const QModelIndex&) const override { return 1; }
  QVariant data(const QModelIndex& index, int role) const override {
    const SitemapEntry* e = entry(index);
    if (!e) return {};
    switch (role) {
      case Qt::DisplayRole:
        return e->name;
      case Qt::DecorationRole:
        // Loaded when first shown: the icon theme is slow to ask.
        if (book_.isNull()) {
          book_ = style_->standardIcon(QStyle::SP_DirClosedIcon);
          page_ = style_->standardIcon(QStyle::SP_FileIcon);
        }
        return e->children.empty() ? page_ : book_;
      case Qt::ForegroundRole:
        // An entry whose page is not in the file is shown, but greyed.
        if (!e->topics.empty() && present_ && !present_(*e)) return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
        return {};
      default:
        return {};
    }
  }

 private:
  const std::vector<int>* childrenOf(const QModelIndex& parent) const {
    if (!map_) return nullptr;
    return parent.isValid() ? &map_->entries[parent.internalId()].children : &map_->roots;
  }

  const Sitemap* map_ = nullptr;
  std::function<bool(const SitemapEntry&)> present_;
  const QStyle* style_;
  mutable QIcon book_;
  mutable QIcon page_;
};

// The keywords in file order, sub-keywords indented below theirs.
class KeywordListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  void reset(const Sitemap* map, const std::function<void()>& change) {
    beginResetModel();
    change();
    map_ = map;
    endResetModel();
  }
  const Sitemap* map() const { return map_; }
  int rowCount(const QModelIndex& parent) const override {
    return map_ && !parent.isValid() ? static_cast<int>(map_->entries.size()) : 0;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !map_ || !index.isValid()) return {};
    const SitemapEntry& e = map_->entries[static_cast<size_t>(index.row())];
    return e.depth == 0 ? e.name : QString(std::min(e.depth, 8) * 4, u' ') + e.name;
  }

 private:
  const Sitemap* map_ = nullptr;
};

// Keywords that hold the filter text, and sub-keywords of those.
class KeywordFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void setNeedle(const QString& needle) {
    needle_ = needle.trimmed();
    invalidateFilter();
  }
  bool matches(const SitemapEntry& e) const { return e.name.contains(needle_, Qt::CaseInsensitive); }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex&) const override {
    if (needle_.isEmpty()) return true;
    const Sitemap* map = static_cast<const KeywordListModel*>(sourceModel())->map();
    const SitemapEntry& e = map->entries[static_cast<size_t>(row)];
    return matches(e) || (e.parent != -1 && matches(map->entries[static_cast<size_t>(e.parent)]));
  }

 private:
  QString needle_;
};

// What the loading thread reads for the viewer. It hands the sitemaps over
// as soon as they are read, and the search index when it is built.
struct HelpViewer::LoadJob {
  std::atomic<bool> cancel{false};
  std::atomic<int> done{0};
  std::atomic<int> total{0};
  Sitemap contents;
  Sitemap keywords;
  QHash<QString, int> contentsByPage;
  std::unique_ptr<HelpSearchIndex> index;
};

ChmBrowser::ChmBrowser(QWidget* parent) : QTextBrowser(parent) {
  document()->setUndoRedoEnabled(false);
  setFont(PageFont());
  // The page keeps the zoom, whichever way it was reached (history included).
  connect(this, &QTextBrowser::sourceChanged, this, [this](const QUrl& page) {
    if (zoom_ == 100) return;
    ScaleOwnSizes(document(), zoom_ / 100.0);
    if (!page.fragment().isEmpty()) scrollToAnchor(page.fragment());
  });
}

QVariant ChmBrowser::loadResource(int type, const QUrl& name) {
  if (!archive_ || (name.scheme() != kScheme && !name.scheme().isEmpty())) return {};
  auto data = archive_->read(name.path());
  if (!data) {
    if (type != QTextDocument::HtmlResource) return {};
    // As the Windows viewer does, say so rather than keep the old page.
    return QStringLiteral("<html><body><h3>This page is not in the help file</h3><p>%1</p></body></html>")
        .arg(name.path().toHtmlEscaped());
  }
  // Style sheets are in the pages' character set.
  if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) return DecodeHelpText(*data);
  return *data;
}

void ChmBrowser::paintEvent(QPaintEvent* event) {
  QTextBrowser::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(viewport());
  painter.setPen(QPen(viewport()->palette().color(QPalette::Text), 1, Qt::DotLine));
  painter.drawRect(viewport()->rect().adjusted(0, 0, -1, -1));
}

void ChmBrowser::focusInEvent(QFocusEvent* event) {
  QTextBrowser::focusInEvent(event);
  viewport()->update();
}

void ChmBrowser::focusOutEvent(QFocusEvent* event) {
  QTextBrowser::focusOutEvent(event);
  viewport()->update();
}

void ChmBrowser::setZoom(int percent) {
  if (percent == zoom_) return;
  zoom_ = percent;
  QFont font = PageFont();
  font.setPointSizeF(font.pointSizeF() * percent / 100.0);
  setFont(font);
  ScaleOwnSizes(document(), percent / 100.0);
}

void ChmBrowser::print(QPrinter* printer) {
  // On paper the page has its own sizes; its pictures still come from the file.
  std::unique_ptr<QTextDocument> copy(document()->clone(this));
  copy->setDefaultFont(PageFont());
  ScaleOwnSizes(copy.get(), 1.0);
  copy->print(printer);
}

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  setAttribute(Qt::WA_DeleteOnClose, false);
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

  auto tool = [](const QString& text, const QString& tip) {
    auto* button = new QToolButton;
    button->setText(text);
    button->setToolTip(tip);
    return button;
  };
  back_ = tool(tr("Back"), tr("Back (Alt+Left)"));
  forward_ = tool(tr("Forward"), tr("Forward (Alt+Right)"));
  home_ = tool(tr("Home"), tr("The help file's start page"));
  QToolButton* print = tool(tr("Print"), tr("Print the page (Ctrl+P)"));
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
  bar->addWidget(print);
  bar->addStretch();
  bar->addWidget(zoomOut_);
  bar->addWidget(zoomReset_);
  bar->addWidget(zoomIn_);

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

  connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(home_, &QToolButton::clicked, this, [this] {
    if (archive_) showPath(archive_->defaultTopic());
  });
  connect(print, &QToolButton::clicked, this, &HelpViewer::print);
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

  applyZoom(ViewerSettings().value(kZoomKey, 100).toInt());
  // Enter presses a focused button as Space does, also the find bar's, which
  // comes later.
  QApplication::instance()->installEventFilter(this);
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

QListWidget* HelpViewer::bookmarkList() {
  if (bookmarks_) return bookmarks_;
  bookmarks_ = new QListWidget;
  bookmarks_->setAccessibleName(tr("Bookmarks"));
  addBookmark_ = new QPushButton(tr("Add"));
  addBookmark_->setToolTip(tr("Bookmark the page shown (Ctrl+D)"));
  removeBookmark_ = new QPushButton(tr("Remove"));
  removeBookmark_->setEnabled(false);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(addBookmark_);
  buttons->addWidget(removeBookmark_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(bookmarksPane_);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(bookmarks_);
  layout->addLayout(buttons);
  for (QWidget* w : std::initializer_list<QWidget*>{bookmarks_, addBookmark_, removeBookmark_}) w->show();
  connect(addBookmark_, &QPushButton::clicked, this, &HelpViewer::addBookmark);
  connect(removeBookmark_, &QPushButton::clicked, this, &HelpViewer::removeBookmark);
  connect(bookmarks_, &QListWidget::itemClicked, this, &HelpViewer::openBookmark);
  connect(bookmarks_, &QListWidget::itemActivated, this, &HelpViewer::openBookmark);
  connect(bookmarks_, &QListWidget::currentRowChanged, this,
          [this](int row) { removeBookmark_->setEnabled(row != -1); });
  loadBookmarks();
  return bookmarks_;
}

QPushButton* HelpViewer::addBookmarkButton() {
  bookmarkList();
  return addBookmark_;
}

QPushButton* HelpViewer::removeBookmarkButton() {
  bookmarkList();
  return removeBookmark_;
}

QLineEdit* HelpViewer::indexFilter() {
  if (indexFilter_) return indexFilter_;
  indexFilter_ = new QLineEdit;
  indexFilter_->setPlaceholderText(tr("Keyword to find"));
  indexFilter_->setClearButtonEnabled(true);
  indexView_ = new QListView;
  indexView_->setUniformItemSizes(true);
  indexView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  indexView_->setModel(keywordFilter_);
  indexFilter_->setAccessibleName(tr("Keyword to find"));
  indexView_->setAccessibleName(tr("Keywords"));
  auto* layout = new QVBoxLayout(indexPane_);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addWidget(indexFilter_);
  layout->addWidget(indexView_);
  // Shown now, not once the event loop gets to it, so that they take focus and clicks at once.
  for (QWidget* w : std::initializer_list<QWidget*>{indexFilter_, indexView_}) w->show();
  // Up and down in the filter move through the keywords, as in the Windows viewer.
  indexFilter_->installEventFilter(this);
  connect(indexFilter_, &QLineEdit::textChanged, this, &HelpViewer::filterKeywords);
  connect(indexFilter_, &QLineEdit::returnPressed, this, [this] { openKeyword(indexView_->currentIndex()); });
  connect(indexView_, &QListView::clicked, this, &HelpViewer::openKeyword);
  connect(indexView_, &QListView::activated, this, &HelpViewer::openKeyword);
  return indexFilter_;
}

QListView* HelpViewer::indexView() {
  indexFilter();
  return indexView_;
}

QLineEdit* HelpViewer::searchBox() {
  if (searchBox_) return searchBox_;
  searchBox_ = new QLineEdit;
  searchBox_->setPlaceholderText(tr("Words to find"));
  searchBox_->setClearButtonEnabled(true);
  searchButton_ = new QPushButton(tr("Search"));
  searchStatus_ = new QLabel;
  searchStatus_->setWordWrap(true);
  // Empty, a label asks for hundreds of pixels, which would widen the pane.
  searchStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  results_ = new QListWidget;
  searchBox_->setAccessibleName(tr("Words to find"));
  results_->setAccessibleName(tr("Topics found"));
  auto* line = new QHBoxLayout;
  line->addWidget(searchBox_);
  line->addWidget(searchButton_);
  auto* layout = new QVBoxLayout(searchPane_);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->addLayout(line);
  layout->addWidget(searchStatus_);
  layout->addWidget(results_);
  for (QWidget* w : std::initializer_list<QWidget*>{searchBox_, searchButton_, searchStatus_, results_}) w->show();
  connect(searchBox_, &QLineEdit::returnPressed, this, &HelpViewer::runSearch);
  connect(searchButton_, &QPushButton::clicked, this, &HelpViewer::runSearch);
  connect(results_, &QListWidget::itemClicked, this, &HelpViewer::openSearchHit);
  connect(results_, &QListWidget::itemActivated, this, &HelpViewer::openSearchHit);
  return searchBox_;
}

QListWidget* HelpViewer::searchResults() {
  searchBox();
  return results_;
}

QLabel* HelpViewer::searchStatus() {
  searchBox();
  return searchStatus_;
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

void HelpViewer::clearPanes() {
  contentsModel_->reset(&contents_, {}, [this] { contents_ = {}; });
  keywordModel_->reset(&keywords_, [this] { keywords_ = {}; });
  contentsByPage_.clear();
  contentsFolder_ = FolderOf(archive_->contentsFile());
  keywordsFolder_ = FolderOf(archive_->indexFile());
  searchIndex_.reset();
  startClean();
  panesLoaded_ = false;

  // The panes the file has files for; an empty sitemap takes its pane away
  // once read.
  setPaneShown(contentsPane_, !archive_->contentsFile().isEmpty());
  setPaneShown(indexPane_, !archive_->indexFile().isEmpty());
  setPaneShown(searchPane_, archive_->hasPages());
  setPaneShown(bookmarksPane_, true);
  if (bookmarks_) loadBookmarks();
  showPanes();
}

void HelpViewer::showPanes() {
  const bool anyPane = hasPane(contentsPane_) || hasPane(indexPane_) || hasPane(searchPane_) || hasPane(bookmarksPane_);
  const bool appearing = anyPane && panes_->isHidden();
  panes_->setVisible(anyPane);
  if (appearing) setPaneWidth();
  if (hasPane(panes_->currentWidget())) return;
  showFirstPane();
}

void HelpViewer::setPaneWidth() {
  // The splitter gets its width first, or the sizes given are only
  // proportions; a hidden window lays out anew only when shown.
  if (!isVisible()) {
    layout()->invalidate();
    layout()->activate();
  }
  // At first a narrow window keeps two thirds for the page; the pane is
  // wide enough for its tabs, which would otherwise hide behind arrows.
  const int tabs = panes_->tabBar()->sizeHint().width() + 2 * panes_->style()->pixelMetric(QStyle::PM_TabBarBaseOverlap);
  const int firstWidth = std::min(std::max(kDefaultPaneWidth, tabs), std::max(splitter_->width() / 3, 1));
  const int paneWidth = std::max(ViewerSettings().value(kPaneWidthKey, firstWidth).toInt(), panes_->minimumWidth());
  splitter_->setSizes({paneWidth, std::max(splitter_->width() - splitter_->handleWidth() - paneWidth, 1)});
}

void HelpViewer::showFirstPane() {
  for (QWidget* pane : {contentsPane_, indexPane_, searchPane_, bookmarksPane_})
    if (hasPane(pane)) {
      panes_->setCurrentWidget(pane);
      break;
    }
}

void HelpViewer::sitemapsRead(const std::shared_ptr<LoadJob>& job) {
  if (job != job_) return;
  contentsByPage_ = std::move(job->contentsByPage);
  contentsModel_->reset(
      &contents_,
      [this](const SitemapEntry& e) {
        const QString& local = e.topics.front().local;
        const QString target = SitemapTarget(local, contentsFolder_, fileName_);
        return target.isEmpty() ? IsWebLink(local) : !archive_->find(HelpPathKey(target)).isEmpty();
      },
      [&] { contents_ = std::move(job->contents); });
  keywordModel_->reset(&keywords_, [&] { keywords_ = std::move(job->keywords); });
  if (indexFilter_) filterKeywords(indexFilter_->text());
  setPaneShown(contentsPane_, !contents_.entries.empty());
  setPaneShown(indexPane_, !keywords_.entries.empty());
  showPanes();
  panesLoaded_ = true;
  followInContents(browser_->source());
  emit panesLoaded();
}

bool HelpViewer::hasPane(QWidget* pane) const { return panes_->isTabVisible(panes_->indexOf(pane)); }

void HelpViewer::setPaneShown(QWidget* pane, bool shown) {
  if (hasPane(pane) != shown) panes_->setTabVisible(panes_->indexOf(pane), shown);
}

QStringList HelpViewer::shownPanes() const {
  QStringList shown;
  if (panes_->isHidden()) return shown;
  for (int i = 0; i < panes_->count(); ++i)
    if (panes_->isTabVisible(i)) shown << panes_->tabText(i);
  return shown;
}

QString HelpViewer::currentPage() const { return browser_->source().path(); }

void HelpViewer::showPath(const QString& pathInFile) { browser_->setSource(PageUrl(pathInFile)); }

void HelpViewer::follow(const QUrl& link) {
  const QUrl target = browser_->source().resolved(link);
  if (target.scheme() == kScheme) {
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

void HelpViewer::followInContents(const QUrl& page) {
  if (contents_.entries.empty()) return;
  const auto found = contentsByPage_.constFind(HelpPathKey(page.path()));
  if (found == contentsByPage_.constEnd()) {
    contentsView_->selectionModel()->clear();
    return;
  }
  const QModelIndex index = contentsModel_->indexOf(*found);
  for (QModelIndex up = index.parent(); up.isValid(); up = up.parent()) contentsView_->expand(up);
  contentsView_->setCurrentIndex(index);
  contentsView_->scrollTo(index);
}

void HelpViewer::updateTitle() {
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? fileName_ : fileName_ + " - " + title);
}

void HelpViewer::openContentsEntry(const QModelIndex& index) {
  const SitemapEntry* e = contentsModel_->entry(index);
  if (!e) return;
  if (!e->children.empty()) contentsView_->expand(index);
  if (!e->topics.empty()) openLocal(e->topics.front().local, contentsFolder_);
}

void HelpViewer::openKeyword(const QModelIndex& index) {
  if (!index.isValid()) return;
  const SitemapEntry& e = keywords_.entries[static_cast<size_t>(keywordFilter_->mapToSource(index).row())];
  if (e.topics.empty()) {
    if (!e.seeAlso.isEmpty()) indexFilter_->setText(e.seeAlso);
    return;
  }
  openTopics(e, keywordsFolder_, indexView_->viewport()->mapToGlobal(indexView_->visualRect(index).bottomLeft()));
}

void HelpViewer::openTopics(const SitemapEntry& entry, const QString& folder, const QPoint& where) {
  if (entry.topics.size() == 1) {
    openLocal(entry.topics.front().local, folder);
    return;
  }
  // A keyword of several topics: the user picks one, as in "Topics Found".
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const SitemapTopic& topic : entry.topics) {
    QAction* action = menu->addAction(topic.name);
    connect(action, &QAction::triggered, this, [this, local = topic.local, folder] { openLocal(local, folder); });
  }
  menu->popup(where);
}

void HelpViewer::openLocal(const QString& local, const QString& folder) {
  const QString target = SitemapTarget(local, folder, fileName_);
  if (!target.isEmpty()) {
    showPath(target);
  } else if (IsWebLink(local)) {
    QDesktopServices::openUrl(QUrl(local.trimmed()));
  }
}

void HelpViewer::filterKeywords(const QString& text) {
  keywordFilter_->setNeedle(text);
  if (keywordFilter_->rowCount() == 0) return;
  // The first keyword that begins with the text, else the first shown.
  QModelIndex best = keywordFilter_->index(0, 0);
  const QString needle = text.trimmed();
  for (int row = 0; row < keywordFilter_->rowCount(); ++row) {
    const QModelIndex index = keywordFilter_->index(row, 0);
    if (keywords_.entries[static_cast<size_t>(keywordFilter_->mapToSource(index).row())].name.startsWith(
            needle, Qt::CaseInsensitive)) {
      best = index;
      break;
    }
  }
  indexView_->setCurrentIndex(best);
  indexView_->scrollTo(best, QAbstractItemView::PositionAtTop);
}

void HelpViewer::showSearch() {
  if (!hasPane(searchPane_)) return;
  panes_->setCurrentWidget(searchPane_);
  searchBox()->setFocus(Qt::ShortcutFocusReason);
  searchBox_->selectAll();
}

void HelpViewer::focusPane(int index) {
  QWidget* pane = panes_->widget(index);
  QWidget* input = pane == indexPane_    ? static_cast<QWidget*>(indexFilter())
                   : pane == searchPane_ ? static_cast<QWidget*>(searchBox())
                   : pane == bookmarksPane_ ? static_cast<QWidget*>(bookmarkList())
                                            : contentsView_;
  // The click has not switched the pane yet.
  QTimer::singleShot(0, input, [input] { input->setFocus(Qt::MouseFocusReason); });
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

void HelpViewer::loadBookmarks() {
  bookmarks_->clear();
  const QString file = BookmarkFileKey(hostPath_);
  QSettings settings = ViewerSettings();
  const int count = settings.beginReadArray(kBookmarksKey);
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    if (settings.value(QStringLiteral("file")).toString() != file) continue;
    auto* item = new QListWidgetItem(settings.value(QStringLiteral("title")).toString(), bookmarks_);
    item->setData(Qt::UserRole, settings.value(QStringLiteral("page")).toString());
    item->setToolTip(item->data(Qt::UserRole).toString());
  }
  settings.endArray();
}

void HelpViewer::saveBookmarks() const {
  // The bookmarks of every help file are in one list; this file's are replaced.
  const QString file = BookmarkFileKey(hostPath_);
  struct Bookmark {
    QString file, page, title;
  };
  std::vector<Bookmark> all;
  QSettings settings = ViewerSettings();
  const int count = settings.beginReadArray(kBookmarksKey);
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    const QString of = settings.value(QStringLiteral("file")).toString();
    if (of != file)
      all.push_back({of, settings.value(QStringLiteral("page")).toString(), settings.value(QStringLiteral("title")).toString()});
  }
  settings.endArray();
  for (int row = 0; row < bookmarks_->count(); ++row)
    all.push_back({file, bookmarks_->item(row)->data(Qt::UserRole).toString(), bookmarks_->item(row)->text()});
  settings.remove(kBookmarksKey);
  settings.beginWriteArray(kBookmarksKey, static_cast<int>(all.size()));
  for (size_t i = 0; i < all.size(); ++i) {
    settings.setArrayIndex(static_cast<int>(i));
    settings.setValue(QStringLiteral("file"), all[i].file);
    settings.setValue(QStringLiteral("page"), all[i].page);
    settings.setValue(QStringLiteral("title"), all[i].title);
  }
  settings.endArray();
}

void HelpViewer::addBookmark() {
  if (!archive_) return;
  bookmarkList();
  const QString page = currentPage();
  for (int row = 0; row < bookmarks_->count(); ++row)
    if (bookmarks_->item(row)->data(Qt::UserRole).toString() == page) {
      bookmarks_->setCurrentRow(row);
      return;
    }
  const QString title = browser_->documentTitle().simplified();
  auto* item = new QListWidgetItem(title.isEmpty() ? page : title, bookmarks_);
  item->setData(Qt::UserRole, page);
  item->setToolTip(page);
  bookmarks_->setCurrentItem(item);
  saveBookmarks();
}

void HelpViewer::removeBookmark() {
  const int row = bookmarks_->currentRow();
  if (row == -1) return;
  delete bookmarks_->takeItem(row);
  saveBookmarks();
}

void HelpViewer::openBookmark(QListWidgetItem* item) {
  if (item) showPath(item->data(Qt::UserRole).toString());
}

void HelpViewer::runSearch() {
  const QString query = searchBox_->text().trimmed();
  results_->clear();
  if (query.isEmpty()) {
    searchStatus_->clear();
    return;
  }
  if (!searchIndex_) {
    pendingSearch_ = query;
    searchStatus_->setText(tr("Preparing the search ..."));
    searchBox_->setAccessibleDescription(searchStatus_->text());
    return;
  }
  pendingSearch_.clear();
  searchTerms_ = SearchTerms(query);
  const std::vector<SearchHit> hits = searchIndex_->search(query);
  for (const SearchHit& hit : hits) {
    auto* item = new QListWidgetItem(hit.title, results_);
    item->setData(Qt::UserRole, hit.path);
    QString snippet = hit.snippet.toHtmlEscaped();
    snippet.replace(QChar(0x02), QStringLiteral("<b>")).replace(QChar(0x03), QStringLiteral("</b>"));
    item->setToolTip(QStringLiteral("<p>") + snippet + QStringLiteral("</p>"));
  }
  searchStatus_->setText(hits.empty()       ? tr("No topics found")
                         : hits.size() == 1 ? tr("1 topic found")
                                            : tr("%1 topics found").arg(hits.size()));
  // Said by a screen reader as it changes, while the focus is in the box.
  searchBox_->setAccessibleDescription(searchStatus_->text());
  if (!hits.empty()) results_->setCurrentRow(0);
}

void HelpViewer::openSearchHit(QListWidgetItem* item) {
  if (!item) return;
  showPath(item->data(Qt::UserRole).toString());
  highlight(searchTerms_);
}

void HelpViewer::highlight(const QStringList& terms) {
  QList<QTextEdit::ExtraSelection> marks;
  QTextDocument* document = browser_->document();
  for (const auto& [start, length] : FindSearchHits(document->toPlainText(), terms)) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document);
    mark.cursor.setPosition(static_cast<int>(start));
    mark.cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
    mark.format.setBackground(QColor(255, 226, 84));
    mark.format.setForeground(QColor(0, 0, 0));
    marks << mark;
  }
  browser_->setExtraSelections(marks);
  if (!marks.isEmpty()) {
    QTextCursor first = marks.front().cursor;
    first.clearSelection();
    browser_->setTextCursor(first);
    browser_->ensureCursorVisible();
  }
}

void HelpViewer::startLoading() {
  auto job = std::make_shared<LoadJob>();
  job_ = job;
  const std::string path = hostPath_;
  const QString contentsFile = archive_->contentsFile(), indexFile = archive_->indexFile();
  const QString folder = contentsFolder_, fileName = fileName_;
  const bool search = hasPane(searchPane_);
  loader_.reset(QThread::create([this, job, path, contentsFile, indexFile, folder, fileName, search] {
    const auto archive = ChmArchive::Open(path);
    if (!archive) return;
    auto parse = [&archive](const QString& file) {
      const auto bytes = file.isEmpty() ? std::nullopt : archive->read(file);
      return bytes ? ParseSitemap(*bytes) : Sitemap{};
    };
    job->contents = parse(contentsFile);
    if (job->cancel) return;
    job->keywords = parse(indexFile);
    for (size_t i = 0; i < job->contents.entries.size() && !job->cancel; ++i) {
      const SitemapEntry& e = job->contents.entries[i];
      if (e.topics.empty()) continue;
      const QString target = SitemapTarget(e.topics.front().local, folder, fileName);
      if (target.isEmpty()) continue;
      const QString key = HelpPathKey(target);
      if (!job->contentsByPage.contains(key)) job->contentsByPage.insert(key, static_cast<int>(i));
    }
    QMetaObject::invokeMethod(this, [this, job] { sitemapsRead(job); }, Qt::QueuedConnection);
    if (!search || job->cancel) return;
    job->index = BuildHelpSearchIndex(*archive, job->cancel, [this, job](int done, int total) {
      job->done = done;
      job->total = total;
      QMetaObject::invokeMethod(
          this,
          [this, job] {
            if (job == job_ && !pendingSearch_.isEmpty() && searchStatus_)
              searchStatus_->setText(tr("Preparing the search: %1 of %2 pages ...").arg(job->done).arg(job->total));
          },
          Qt::QueuedConnection);
    });
  }));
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

void HelpViewer::loadingDone(const std::shared_ptr<LoadJob>& job) {
  if (job != job_) return;
  loader_->wait();
  loader_.reset();
  job_.reset();
  searchIndex_ = std::move(job->index);
  if (!searchIndex_) return;
  emit searchIndexed();
  if (!pendingSearch_.isEmpty()) runSearch();
}

bool SafeForDesktopHandler(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & 0111) return false;
  // Windows scripts and launchers look like plain text to the MIME database,
  // yet a desktop with Wine's file associations runs them by their name.
  const QString suffix = QFileInfo(QString::fromStdString(hostPath)).suffix().toLower();
  for (const char* refused : {"bat", "cmd", "com", "cpl", "exe", "hta", "jar", "jnlp", "js", "jse", "lnk", "msi", "pif",
                              "ps1", "reg", "scr", "url", "vbe", "vbs", "wsf", "wsh"})
    if (suffix == QLatin1String(refused)) return false;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(hostPath));
  // A WinHelp file runs the macros it holds, programs among them.
  for (const char* refused : {"application/x-desktop", "application/x-shellscript", "application/x-executable",
                              "application/x-ms-dos-executable", "application/x-msdownload", "application/x-ms-shortcut",
                              "application/x-msi", "application/x-bat", "application/x-mswinurl", "text/vbscript",
                              "text/x-ms-regedit", "application/x-java-jnlp-file", "application/winhlp"})
    if (type.inherits(refused)) return false;
  for (const char* allowed : {"text/plain", "text/html", "application/xhtml+xml", "application/pdf", "application/rtf",
                              "application/vnd.ms-htmlhelp", "image/png", "image/jpeg", "image/gif",
                              "application/msword", "application/vnd.oasis.opendocument.text"})
    if (type.inherits(allowed)) return true;
  return false;
}

std::string OpenHelpFile(std::unique_ptr<HelpViewer>& viewer, const std::string& hostPath, const std::string& topic) {
  bool shown = viewer && viewer->open(hostPath, topic);
  if (!shown) {
    if (auto archive = ChmArchive::Open(hostPath)) {
      if (!viewer) viewer = std::make_unique<HelpViewer>();
      shown = viewer->open(hostPath, topic, std::move(archive));
    }
  }
  if (shown) {
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
    return {};
  }
  const std::string name = QFileInfo(QString::fromStdString(hostPath)).fileName().toStdString();
  if (!SafeForDesktopHandler(hostPath))
    return name + " is no help file this program reads, nor a document it lets another program open.";
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(hostPath))))
    return "No program of this desktop opens " + name + ".";
  return {};
}

}  // namespace kestrel
