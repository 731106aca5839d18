// The page area of the help viewer: pages, their style sheets and pictures
// read from the CHM file, set in a scalable face at the zoom asked for.
#pragma once

#include <QTextBrowser>
#include <QUrl>

class QPrinter;

namespace kestrel {

class ChmArchive;

// The scheme of the pages' addresses: "chm:/Folder/Page.html".
const QString& PageScheme();

// The address of a path inside the file ("/Page.html#Part").
QUrl PageUrl(const QString& pathInFile);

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

}  // namespace kestrel
