// The CHM viewer window of our own: the file's table of contents, keyword
// index, a full-text search and the user's bookmarks beside the page. The
// window itself is in help_viewer.cpp, its panes in help_panes.cpp; the page
// area, the panes' models, the loading thread and what is kept across runs
// each have a file of their own.
#pragma once

#include <QHash>
#include <QStringList>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "help/chm_browser.h"
#include "help/sitemap.h"

class QHBoxLayout;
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
struct HelpLoadJob;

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
  // The parts the constructor puts together.
  void makePage();
  QHBoxLayout* makeToolBar();
  void makePanes();
  void connectControls();
  void makeKeys();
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
  void sitemapsRead(const std::shared_ptr<HelpLoadJob>& job);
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
  void loadingDone(const std::shared_ptr<HelpLoadJob>& job);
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
  std::shared_ptr<HelpLoadJob> job_;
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
  QToolButton* print_;
  QToolButton* zoomOut_;
  QToolButton* zoomReset_;
  QToolButton* zoomIn_;
  std::unique_ptr<QPrinter> printer_;
  int wheelSteps_ = 0;  // eighths of a degree turned with Ctrl, not yet a zoom step
  bool placed_ = false;
};

}  // namespace kestrel
