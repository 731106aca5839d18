// The help viewer's page area: pages read from the CHM file, scaled with the zoom.
#include "help/chm_browser.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPrinter>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <memory>
#include <vector>

#include "help/chm_archive.h"
#include "help/help_text.h"

namespace kestrel {

namespace {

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

}  // namespace

const QString& PageScheme() {
  static const QString scheme = QStringLiteral("chm");
  return scheme;
}

QUrl PageUrl(const QString& pathInFile) {
  QUrl url;
  url.setScheme(PageScheme());
  const qsizetype hash = pathInFile.indexOf(u'#');
  url.setPath(hash == -1 ? pathInFile : pathInFile.left(hash));
  if (hash != -1) url.setFragment(pathInFile.mid(hash + 1));
  return url;
}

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
  if (!archive_ || (name.scheme() != PageScheme() && !name.scheme().isEmpty())) return {};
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

}  // namespace kestrel
