// Which program shows a help file, and what the desktop may be handed.
#include "help/open_help.h"

#include <sys/stat.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

#include "help/chm_archive.h"
#include "help/help_viewer.h"

namespace kestrel {

// Refusals come first and the final answer is no: a file must be regular, carry no execute bit,
// miss both refused lists and then match the allowed one. stat follows symbolic links, so type and
// mode are the target's, while the suffix comes from the path as given.
bool SafeForDesktopHandler(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // One execute bit of the three is enough: 0744 & 0111 leaves 0100, so the file is refused.
  if (st.st_mode & 0111) return false;
  // Windows scripts and launchers look like plain text to the MIME database,
  // yet a desktop with Wine's file associations runs them by their name.
  const QString suffix = QFileInfo(QString::fromStdString(hostPath)).suffix().toLower();
  for (const char* refused : {"bat", "cmd", "com", "cpl", "exe", "hta", "jar", "jnlp", "js", "jse", "lnk", "msi", "pif",
                              "ps1", "reg", "scr", "url", "vbe", "vbs", "wsf", "wsh"})
    if (suffix == QLatin1String(refused)) return false;
  // inherits also matches parent types. A shell script descends from text/plain in the shared MIME
  // database, so the refused types must be tested before the allowed ones.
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
  // Without a viewer this is false and the archive is tried below. The viewer is made only after
  // the archive has opened, so a file that is no CHM does not create a window.
  bool shown = viewer && viewer->open(hostPath, topic);
  if (!shown) {
    if (auto archive = ChmArchive::Open(hostPath)) {
      if (!viewer) viewer = std::make_unique<HelpViewer>();
      shown = viewer->open(hostPath, topic, std::move(archive));
    }
  }
  if (shown) {
    // show alone does not bring forward a reused window that is already visible behind others.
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
