// Help files without the Windows help viewers: a CHM file opens in a viewer
// window of our own, with the file's table of contents, keyword index and a
// full-text search beside the page; any other help file goes to the
// desktop's default handler.
#pragma once

#include <QHash>
#include <QStringList>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <memory>
#include <string>

#include "help/sitemap.h"

class QLabel;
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

namespace kestrel {

class ChmArchive;
class HelpSearchIndex;
class SitemapTreeModel;
class KeywordListModel;
class KeywordFilter;

// The page area: HTML pages and images come from the CHM file.
class ChmBrowser : public QTextBrowser {
  Q_OBJECT
 public:
  explicit ChmBrowser(QWidget* parent = nullptr) : QTextBrowser(parent) {}
  void setArchive(const ChmArchive* archive) { archive_ = archive; }
  QVariant loadResource(int type, const QUrl& name) override;

 private:
  const ChmArchive* archive_ = nullptr;
};

class HelpViewer : public QWidget {
  Q_OBJECT
 public:
  explicit HelpViewer(QWidget* parent = nullptr);
  ~HelpViewer() override;

  // Shows topic ("Page.html") of the CHM file at hostPath; false when the
  // file is no CHM file. Opening the file shown already keeps its panes and
  // its search index.
  bool open(const std::string& hostPath, const std::string& topic);
  bool open(const std::string& hostPath, const std::string& topic, std::unique_ptr<ChmArchive> archive);

  // The page shown, as a path inside the file ("/Page.html").
  QString currentPage() const;
  ChmBrowser* browser() const { return browser_; }

  // The panes and their controls (made when first asked for).
  QTabWidget* panes() const { return panes_; }
  QStringList shownPanes() const;
  QTreeView* contentsView() const { return contentsView_; }
  QLineEdit* indexFilter();
  QListView* indexView();
  QLineEdit* searchBox();
  QListWidget* searchResults();
  QLabel* searchStatus();
  // Whether the sitemaps of the file shown are read, and its search index built.
  bool panesReady() const { return panesLoaded_; }
  bool searchReady() const { return searchIndex_ != nullptr; }

 signals:
  void panesLoaded();
  void searchIndexed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct LoadJob;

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
  ChmBrowser* browser_;
  QToolButton* back_;
  QToolButton* forward_;
  QToolButton* home_;
};

// Opens a help file (host path) at a topic, as the Windows viewers would:
// a CHM file in the viewer window (one window, reused), anything else with
// the desktop's default handler when it is a plain document. Nothing is
// reported.
void OpenHelpFile(const std::string& hostPath, const std::string& topic);

// The viewer window, once a CHM file was opened.
HelpViewer* ActiveHelpViewer();

// A file the desktop may open: a document type, not a program, script or
// launcher, and not marked executable.
bool SafeForDesktopHandler(const std::string& hostPath);

}  // namespace kestrel
