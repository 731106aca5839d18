// Help files without the Windows help viewers: a CHM file opens in a viewer
// window of our own that reads it with chmlib; any other help file goes to
// the desktop's default handler.
#pragma once

#include <QByteArray>
#include <QTextBrowser>
#include <QUrl>
#include <QWidget>
#include <optional>
#include <string>

struct chmFile;
class QToolButton;

namespace kestrel {

// An open CHM file.
class ChmArchive {
 public:
  ~ChmArchive();
  static std::unique_ptr<ChmArchive> Open(const std::string& hostPath);
  // The object at a path inside the file ("/page.html"), names compared
  // without regard to case as HTML Help does.
  std::optional<QByteArray> read(const QString& path) const;
  // The default topic: what the file's #SYSTEM names, or the first HTML page.
  QString defaultTopic() const;

 private:
  explicit ChmArchive(struct chmFile* file) : file_(file) {}
  struct chmFile* file_;
};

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
  // file is no CHM file.
  bool open(const std::string& hostPath, const std::string& topic);

  // The page shown, as a path inside the file ("/Page.html").
  QString currentPage() const;
  ChmBrowser* browser() const { return browser_; }

 private:
  void follow(const QUrl& link);
  void updateTitle();

  std::unique_ptr<ChmArchive> archive_;
  QString fileName_;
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
