// Help files without the Windows help viewers: a CHM file opens in a viewer
// window of our own, with the file's table of contents, keyword index, a
// full-text search and the user's bookmarks beside the page; any other help
// file goes to the desktop's default handler.
#pragma once

#include <QHash>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "help/sitemap.h"

class QLabel;
class QPrinter;
class QLineEdit;
class QListView;
class QListWidget;
class QListWidgetItem;
class QModelIndex;
class QPushButton;
class QSplitter;
class QTabWidget;
class QThread;
class QToolButton;
class QTreeView;
class QVBoxLayout;

namespace kestrel {

class ChmArchive;
class FindBar;
class HelpSearchIndex;
class SitemapTreeModel;
class KeywordListModel;
class KeywordFilter;

// The page area: HTML pages, their style sheets and images come from the
// CHM file. Pages are set in a scalable face of the desktop at the zoom
// asked for, sizes the page gives itself included.
class ChmBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit ChmBrowser(QWidget* parent = nullptr);
  void setArchive(const ChmArchive* archive) { archive_ = archive; }
  QVariant loadResource(int type, const QUrl& name) override;

  // In percent of the page's own sizes.
  int zoom() const { return zoom_; }
  void setZoom(int percent);
  // The page as printed: its own sizes, whatever the zoom.
  void print(QPrinter* printer);

 protected:
  // With the keyboard focus the page carries a dotted frame, as every other
  // control shows that it has it.
  void paintEvent(QPaintEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  const ChmArchive* archive_ = nullptr;
  int zoom_ = 100;
};

class HelpViewer : public QWidget {
  Q_OBJECT
 public:
  explicit HelpViewer(QWidget* parent = nullptr);
  ~HelpViewer() override;

  // Shows topic ("Page.html") of the CHM file at hostPath; false when the
  // file is no CHM file. Opening the file shown already keeps its panes and
  // its search index; a closed viewer opened again starts clean.
  bool open(const std::string& hostPath, const std::string& topic);
  bool open(const std::string& hostPath, const std::string& topic, std::unique_ptr<ChmArchive> archive);

  // The page shown, as a path inside the file ("/Page.html").
  QString currentPage() const;
  ChmBrowser* browser() const { return browser_; }
  QSplitter* splitter() const { return splitter_; }

  // The panes and their controls, and the find bar (made when first asked for).
  FindBar* findBar();
  QTabWidget* panes() const { return panes_; }
  QStringList shownPanes() const;
  QTreeView* contentsView() const { return contentsView_; }
  QLineEdit* indexFilter();
  QListView* indexView();
  QLineEdit* searchBox();
  QListWidget* searchResults();
  QLabel* searchStatus();
  QListWidget* bookmarkList();
  QPushButton* addBookmarkButton();
  QPushButton* removeBookmarkButton();
  // Kept across printings, as the print dialog left it.
  QPrinter* printer();

  // The zoom steps of the page, in percent.
  static const std::vector<int>& ZoomSteps();

  // Whether the sitemaps of the file shown are read, and its search index built.
  bool panesReady() const { return panesLoaded_; }
  bool searchReady() const { return searchIndex_ != nullptr; }

 signals:
  void panesLoaded();
  void searchIndexed();

 public:
  void setVisible(bool visible) override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct LoadJob;

  void place();
  void saveWindowSettings() const;
  void startClean();
  void focusPane(int index);
  void closeOrEndFind();
  void showFirstPane();
  void setPaneWidth();
  void zoomBy(int steps);
  void setZoom(int percent);
  bool applyZoom(int percent);
  void print();
  void loadBookmarks();
  void saveBookmarks() const;
  void addBookmark();
  void removeBookmark();
  void openBookmark(QListWidgetItem* item);

  void clearPanes();
  void showPanes();
  bool hasPane(QWidget* pane) const;
  void setPaneShown(QWidget* pane, bool shown);
  void sitemapsRead(const std::shared_ptr<LoadJob>& job);
  void followInContents(const QUrl& page);
  void follow(const QUrl& link);
  void showPath(const QString& pathInFile);
  void pageChanged(const QUrl& page);
  void updateTitle();
  void openContentsEntry(const QModelIndex& index);
  void openKeyword(const QModelIndex& index);
  void openTopics(const SitemapEntry& entry, const QString& folder, const QPoint& where);
  void openLocal(const QString& local, const QString& folder);
  void filterKeywords(const QString& text);
  void runSearch();
  void openSearchHit(QListWidgetItem* item);
  void highlight(const QStringList& terms);
  void startPendingLoad();
  void startLoading();
  void stopLoading();
  void loadingDone(const std::shared_ptr<LoadJob>& job);
  void showSearch();

  std::unique_ptr<ChmArchive> archive_;
  std::string hostPath_;
  QString fileKey_;
  QString fileName_;

  Sitemap contents_;
  Sitemap keywords_;
  QString contentsFolder_;
  QString keywordsFolder_;
  QHash<QString, int> contentsByPage_;  // HelpPathKey -> first contents entry
  bool panesLoaded_ = false;
  bool loadPending_ = false;

  std::unique_ptr<HelpSearchIndex> searchIndex_;
  std::shared_ptr<LoadJob> job_;
  std::unique_ptr<QThread> loader_;
  QString pendingSearch_;
  QStringList searchTerms_;

  QSplitter* splitter_;
  QTabWidget* panes_;
  QWidget* contentsPane_;
  QWidget* indexPane_;
  QWidget* searchPane_;
  QWidget* bookmarksPane_;
  QTreeView* contentsView_;
  SitemapTreeModel* contentsModel_;
  QLineEdit* indexFilter_ = nullptr;
  QListView* indexView_ = nullptr;
  KeywordListModel* keywordModel_;
  KeywordFilter* keywordFilter_;
  QLineEdit* searchBox_ = nullptr;
  QPushButton* searchButton_ = nullptr;
  QLabel* searchStatus_ = nullptr;
  QListWidget* results_ = nullptr;
  QListWidget* bookmarks_ = nullptr;
  QPushButton* addBookmark_ = nullptr;
  QPushButton* removeBookmark_ = nullptr;
  ChmBrowser* browser_;
  QVBoxLayout* pageLayout_;
  FindBar* findBar_ = nullptr;
  QToolButton* back_;
  QToolButton* forward_;
  QToolButton* home_;
  QToolButton* zoomOut_;
  QToolButton* zoomReset_;
  QToolButton* zoomIn_;
  std::unique_ptr<QPrinter> printer_;
  int wheelSteps_ = 0;  // eighths of a degree turned with Ctrl, not yet a zoom step
  bool placed_ = false;
};

// Opens a help file (host path) at a topic, as the Windows viewers would:
// a CHM file in viewer, made when first needed and reused after, anything
// else with the desktop's default handler when it is a plain document.
// Empty when it was opened, else why not, for the user.
std::string OpenHelpFile(std::unique_ptr<HelpViewer>& viewer, const std::string& hostPath, const std::string& topic);

// A file the desktop may open: a document type, not a program, script or
// launcher, and not marked executable.
bool SafeForDesktopHandler(const std::string& hostPath);

}  // namespace kestrel
