// What the help viewer keeps across runs, bookmarks included.
#include "help/viewer_settings.h"

#include <QFileInfo>

namespace kestrel {

namespace {

// Loading and saving both open the array under this name; if they differed, saved bookmarks would
// not be found again.
const QString kBookmarksKey = QStringLiteral("bookmarks");

// Makes the path absolute, so that a help file opened by a relative path finds the bookmarks saved
// under its full one. The result is compared exactly: a path that differs only in case counts as
// another file.
QString BookmarkFileKey(const std::string& hostPath) {
  return QFileInfo(QString::fromStdString(hostPath)).absoluteFilePath();
}

}  // namespace

QSettings ViewerSettings() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("kestrel-manager"),
                   QStringLiteral("help-viewer"));
}

std::vector<HelpBookmark> LoadHelpBookmarks(const std::string& hostPath) {
  std::vector<HelpBookmark> bookmarks;
  const QString file = BookmarkFileKey(hostPath);
  QSettings settings = ViewerSettings();
  const int count = settings.beginReadArray(kBookmarksKey);
  for (int i = 0; i < count; ++i) {
    settings.setArrayIndex(i);
    // Entries of other help files lie between this file's, so the loop has to run over the whole
    // array.
    if (settings.value(QStringLiteral("file")).toString() != file) continue;
    bookmarks.push_back({settings.value(QStringLiteral("page")).toString(), settings.value(QStringLiteral("title")).toString()});
  }
  settings.endArray();
  return bookmarks;
}

void SaveHelpBookmarks(const std::string& hostPath, const std::vector<HelpBookmark>& bookmarks) {
  // The bookmarks of every help file are in one list; this file's are replaced.
  const QString file = BookmarkFileKey(hostPath);
  struct Bookmark {
    QString file, page, title;
  };
  // Holds the other files' entries while the array is removed and written anew below.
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
  for (const HelpBookmark& bookmark : bookmarks) all.push_back({file, bookmark.page, bookmark.title});
  // Without this, a shorter list would leave old entries behind: going from 5 to 3, the keys of
  // the last two would stay in the file.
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

}  // namespace kestrel
