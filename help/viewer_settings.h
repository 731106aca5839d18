// What the help viewer keeps across runs: its place, pane width and zoom,
// and the user's bookmarks of every help file, in one settings file.
#pragma once

#include <QSettings>
#include <QString>
#include <string>
#include <vector>

namespace kestrel {

QSettings ViewerSettings();

inline const QString kGeometryKey = QStringLiteral("window/geometry");
inline const QString kPaneWidthKey = QStringLiteral("window/paneWidth");
inline const QString kZoomKey = QStringLiteral("page/zoom");

struct HelpBookmark {
  QString page;  // a path inside the file ("/Page.html")
  QString title;
};

// The bookmarks of the help file at hostPath, in the order they were made.
std::vector<HelpBookmark> LoadHelpBookmarks(const std::string& hostPath);
// Replaces the bookmarks of the help file at hostPath; other files' stay.
void SaveHelpBookmarks(const std::string& hostPath, const std::vector<HelpBookmark>& bookmarks);

}  // namespace kestrel
