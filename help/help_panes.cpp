// The help viewer's navigation panes beside the page: the table of
// contents, the keyword index, the full-text search and the bookmarks. Each
// is made when first shown, filled once the loading thread has read the
// file, and opens in the page what is chosen in it.
#include "help/help_viewer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

#include "help/chm_archive.h"
#include "help/help_loader.h"
#include "help/help_models.h"
#include "help/help_search.h"
#include "help/viewer_settings.h"

namespace kestrel {

namespace {

// Builds the pane widgets on demand and keeps them in step with the open file. clearPanes empties
// the models and shows the panes by what the archive names; sitemapsRead then fills them from the
// finished job and corrects which are shown. Contents entries, keywords, search hits and bookmarks
// end in showPath, apart from web links, which go to the desktop. Each sitemap keeps its own
// folder, since its links are resolved against that. Pane widgets stay null until their getter has
// run, so other code calls the getter or checks the pointer first.
QString FolderOf(const QString& pathInFile) { return pathInFile.left(pathInFile.lastIndexOf(u'/') + 1); }

bool IsWebLink(const QString& local) {
  const QUrl url(local.trimmed());
  // QUrl gives the scheme in lower case, so links written in capitals pass as well.
  return url.scheme() == u"http" || url.scheme() == u"https" || url.scheme() == u"mailto";
}

constexpr int kDefaultPaneWidth = 260;

}  // namespace

// Builds the pane on the first call and returns the same list afterwards; the two button getters
// go through here so that their pointers are set.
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
  // The widgets were made without a parent, and the layouts have now handed them to the pane,
  // which owns them. Shown before that, each would open as a window of its own.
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
  // Enter opens the keyword that filterKeywords made current; openKeyword ignores an invalid
  // index, as when no keyword is current.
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

void HelpViewer::clearPanes() {
  // The entries are emptied inside the reset, so that no view asks for a row of the old file while
  // they go. The presence test is dropped with them.
  contentsModel_->reset(&contents_, {}, [this] { contents_ = {}; });
  keywordModel_->reset(&keywords_, [this] { keywords_ = {}; });
  contentsByPage_.clear();
  // A contents file "html/toc.hhc" gives "html/". For one at the top, lastIndexOf returns -1, left
  // takes 0 characters and the folder is empty.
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
  // A list not built yet needs nothing here, as bookmarkList loads it when it is made.
  if (bookmarks_) loadBookmarks();
  showPanes();
}

// Brings the pane area in line with its tabs. isHidden is read before setVisible, so the width is
// set only as the area appears, and a width the user has dragged survives later calls. The tab in
// front stays there while it is still shown.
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
  // With tabs 240 wide, a splitter of 900 gives max(260, 240) = 260, under the limit of 300; one
  // of 600 has a limit of 200, which wins. A stored width goes before this one, and the panes'
  // minimum width is the floor for both.
  const int firstWidth = std::min(std::max(kDefaultPaneWidth, tabs), std::max(splitter_->width() / 3, 1));
  const int paneWidth = std::max(ViewerSettings().value(kPaneWidthKey, firstWidth).toInt(), panes_->minimumWidth());
  // The handle's width is taken off so that both sizes add up to the splitter's own. The page gets
  // at least 1, since a size of 0 would collapse it.
  splitter_->setSizes({paneWidth, std::max(splitter_->width() - splitter_->handleWidth() - paneWidth, 1)});
}

void HelpViewer::showFirstPane() {
  // The order of this list is the order of preference; bookmarks come last.
  for (QWidget* pane : {contentsPane_, indexPane_, searchPane_, bookmarksPane_})
    if (hasPane(pane)) {
      panes_->setCurrentWidget(pane);
      break;
    }
}

// Takes over what the loading thread has read. It changes models and widgets, so it has to run on
// the window's thread, not on the one that calls the loader's callback.
void HelpViewer::sitemapsRead(const std::shared_ptr<HelpLoadJob>& job) {
  // The job may belong to a file that has since been replaced; only the current one may fill the
  // panes.
  if (job != job_) return;
  contentsByPage_ = std::move(job->contentsByPage);
  contentsModel_->reset(
      &contents_,
      [this](const SitemapEntry& e) {
        // Reading the first topic is fine here, as the model asks only about entries that have
        // one. This runs when a row is drawn, not now, so archive_, contentsFolder_ and fileName_
        // must belong to the same file as contents_.
        const QString& local = e.topics.front().local;
        const QString target = SitemapTarget(local, contentsFolder_, fileName_);
        // An entry that leads to no page in a help file counts as present only if it is a web
        // link.
        return target.isEmpty() ? IsWebLink(local) : !archive_->find(HelpPathKey(target)).isEmpty();
      },
      [&] { contents_ = std::move(job->contents); });
  keywordModel_->reset(&keywords_, [&] { keywords_ = std::move(job->keywords); });
  // Text typed while the file was still being read is applied to the keywords that have just
  // arrived.
  if (indexFilter_) filterKeywords(indexFilter_->text());
  setPaneShown(contentsPane_, !contents_.entries.empty());
  setPaneShown(indexPane_, !keywords_.entries.empty());
  showPanes();
  panesLoaded_ = true;
  // The page may have come up before its contents did, so its entry is selected now.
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

// Selects the contents entry of the page shown, or clears the selection when the page has none, so
// that the tree does not go on marking the page before. path() leaves out the fragment, so a jump
// within a page keeps its entry.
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

// A book is expanded and its first topic shown as well; a heading without topics only expands.
// Choosing an entry again does not fold it up.
void HelpViewer::openContentsEntry(const QModelIndex& index) {
  const SitemapEntry* e = contentsModel_->entry(index);
  if (!e) return;
  if (!e->children.empty()) contentsView_->expand(index);
  if (!e->topics.empty()) openLocal(e->topics.front().local, contentsFolder_);
}

void HelpViewer::openKeyword(const QModelIndex& index) {
  if (!index.isValid()) return;
  // The index is a row of the filtered list, while keywords_ is in file order. If the filter hides
  // the first 40 keywords, row 0 stands for entry 40.
  const SitemapEntry& e = keywords_.entries[static_cast<size_t>(keywordFilter_->mapToSource(index).row())];
  if (e.topics.empty()) {
    // setText fires textChanged, so filterKeywords moves to the keyword referred to, and the user
    // opens it from there.
    if (!e.seeAlso.isEmpty()) indexFilter_->setText(e.seeAlso);
    return;
  }
  // visualRect is in viewport coordinates, hence the viewport's mapToGlobal; a menu then drops
  // from the lower left corner of the row.
  openTopics(e, keywordsFolder_, indexView_->viewport()->mapToGlobal(indexView_->visualRect(index).bottomLeft()));
}

void HelpViewer::openTopics(const SitemapEntry& entry, const QString& folder, const QPoint& where) {
  if (entry.topics.size() == 1) {
    openLocal(entry.topics.front().local, folder);
    return;
  }
  // A keyword of several topics: the user picks one, as in "Topics Found".
  auto* menu = new QMenu(this);
  // popup returns at once, so the menu has to outlive this call and deletes itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  for (const SitemapTopic& topic : entry.topics) {
    QAction* action = menu->addAction(topic.name);
    // The link and folder are copied, as the sitemap behind the entry may be replaced before the
    // user picks a topic.
    connect(action, &QAction::triggered, this, [this, local = topic.local, folder] { openLocal(local, folder); });
  }
  menu->popup(where);
}

// A target in a help file goes first. Only a link without one is tried as a web link, and whatever
// is neither is ignored.
void HelpViewer::openLocal(const QString& local, const QString& folder) {
  const QString target = SitemapTarget(local, folder, fileName_);
  if (!target.isEmpty()) {
    showPath(target);
  } else if (IsWebLink(local)) {
    QDesktopServices::openUrl(QUrl(local.trimmed()));
  }
}

// Needs indexView_, so it may run only after indexFilter has built the pane; sitemapsRead checks
// for that.
void HelpViewer::filterKeywords(const QString& text) {
  keywordFilter_->setNeedle(text);
  if (keywordFilter_->rowCount() == 0) return;
  // The first keyword that begins with the text, else the first shown.
  QModelIndex best = keywordFilter_->index(0, 0);
  const QString needle = text.trimmed();
  // With "Close file" and "File menu" shown, typing "file" moves from row 0 to "File menu". Empty
  // text is a prefix of every name, so row 0 stays.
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
  // The getter builds the box if need be, which is why the next line can use the member directly.
  searchBox()->setFocus(Qt::ShortcutFocusReason);
  searchBox_->selectAll();
}

void HelpViewer::focusPane(int index) {
  QWidget* pane = panes_->widget(index);
  // The getters build a pane that has not been opened before, so that there is a widget to focus.
  // That widget is also the timer's context, so the call is dropped if it is destroyed first.
  QWidget* input = pane == indexPane_    ? static_cast<QWidget*>(indexFilter())
                   : pane == searchPane_ ? static_cast<QWidget*>(searchBox())
                   : pane == bookmarksPane_ ? static_cast<QWidget*>(bookmarkList())
                                            : contentsView_;
  // The click has not switched the pane yet.
  QTimer::singleShot(0, input, [input] { input->setFocus(Qt::MouseFocusReason); });
}

void HelpViewer::loadBookmarks() {
  bookmarks_->clear();
  for (const HelpBookmark& bookmark : LoadHelpBookmarks(hostPath_)) {
    auto* item = new QListWidgetItem(bookmark.title, bookmarks_);
    item->setData(Qt::UserRole, bookmark.page);
    item->setToolTip(item->data(Qt::UserRole).toString());
  }
}

// Writes the whole list in the order shown. The page is read from UserRole and the title from the
// item's text, so an item needs both before a save.
void HelpViewer::saveBookmarks() const {
  std::vector<HelpBookmark> shown;
  for (int row = 0; row < bookmarks_->count(); ++row)
    shown.push_back({bookmarks_->item(row)->data(Qt::UserRole).toString(), bookmarks_->item(row)->text()});
  SaveHelpBookmarks(hostPath_, shown);
}

void HelpViewer::addBookmark() {
  if (!archive_) return;
  // The shortcut can come before the pane was ever opened, so the list is built and loaded first;
  // otherwise the save below would lack the earlier bookmarks.
  bookmarkList();
  const QString page = currentPage();
  for (int row = 0; row < bookmarks_->count(); ++row)
    if (bookmarks_->item(row)->data(Qt::UserRole).toString() == page) {
      // A page already in the list is selected rather than added twice, and nothing is saved.
      bookmarks_->setCurrentRow(row);
      return;
    }
  const QString title = browser_->documentTitle().simplified();
  // A page without a title is listed under its path. simplified turns line breaks and runs of
  // spaces in a title into single spaces.
  auto* item = new QListWidgetItem(title.isEmpty() ? page : title, bookmarks_);
  item->setData(Qt::UserRole, page);
  item->setToolTip(page);
  bookmarks_->setCurrentItem(item);
  saveBookmarks();
}

void HelpViewer::removeBookmark() {
  const int row = bookmarks_->currentRow();
  if (row == -1) return;
  // takeItem hands over ownership of the item, so it has to be deleted here.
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
    // Without an index the query is kept, and the status text stands in for results.
    pendingSearch_ = query;
    searchStatus_->setText(tr("Preparing the search ..."));
    searchBox_->setAccessibleDescription(searchStatus_->text());
    return;
  }
  pendingSearch_.clear();
  // Kept for openSearchHit, so that the marks follow the search that gave this list even if the
  // box has been edited since.
  searchTerms_ = SearchTerms(query);
  const std::vector<SearchHit> hits = searchIndex_->search(query);
  for (const SearchHit& hit : hits) {
    auto* item = new QListWidgetItem(hit.title, results_);
    item->setData(Qt::UserRole, hit.path);
    // Escaped before the two marker characters become bold tags; the other way round the tags
    // would be escaped too and show up as text. Escaping leaves the markers as they are.
    QString snippet = hit.snippet.toHtmlEscaped();
    snippet.replace(QChar(0x02), QStringLiteral("<b>")).replace(QChar(0x03), QStringLiteral("</b>"));
    item->setToolTip(QStringLiteral("<p>") + snippet + QStringLiteral("</p>"));
  }
  searchStatus_->setText(hits.empty()       ? tr("No topics found")
                         : hits.size() == 1 ? tr("1 topic found")
                                            : tr("%1 topics found").arg(hits.size()));
  // Said by a screen reader as it changes, while the focus is in the box.
  searchBox_->setAccessibleDescription(searchStatus_->text());
  // The first hit is only made current, ready for the keyboard; its page opens on a click or
  // activation.
  if (!hits.empty()) results_->setCurrentRow(0);
}

void HelpViewer::openSearchHit(QListWidgetItem* item) {
  if (!item) return;
  showPath(item->data(Qt::UserRole).toString());
  // The marks are placed in the browser's document as it stands, so the page has to be loaded
  // before this.
  highlight(searchTerms_);
}

void HelpViewer::highlight(const QStringList& terms) {
  QList<QTextEdit::ExtraSelection> marks;
  QTextDocument* document = browser_->document();
  // Offsets in the plain text serve as document positions, as a block break counts as one
  // character in both.
  for (const auto& [start, length] : FindSearchHits(document->toPlainText(), terms)) {
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(document);
    mark.cursor.setPosition(static_cast<int>(start));
    // The first setPosition moves the anchor too, and KeepAnchor then stretches the selection: a
    // hit at 10 of length 4 runs from 10 to 14.
    mark.cursor.setPosition(static_cast<int>(start + length), QTextCursor::KeepAnchor);
    mark.format.setBackground(QColor(255, 226, 84));
    // Black goes with the yellow, as the light text of a dark theme would be hard to read on it.
    mark.format.setForeground(QColor(0, 0, 0));
    marks << mark;
  }
  // An empty list takes away the marks of an earlier search.
  browser_->setExtraSelections(marks);
  if (!marks.isEmpty()) {
    QTextCursor first = marks.front().cursor;
    // Only the caret goes to the first hit; a selection left on it would cover the mark with the
    // selection colour.
    first.clearSelection();
    browser_->setTextCursor(first);
    browser_->ensureCursorVisible();
  }
}

}  // namespace kestrel
