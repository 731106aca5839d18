/*
 * Shows pages of a CHM file in a Qt text browser and passes other documents to the desktop.
 * OpenHelpFile chooses between the two and keeps one viewer window for reuse. In the window each
 * page is a "chm:" URL: the browser asks loadResource for it, which reads the object from the
 * archive through chmlib and decodes HTML to text. The viewer owns the archive and the browser
 * only points to it, so the two must be changed together. Clicked links come back through follow,
 * which decides where they may lead.
 */
#include "platform/help_viewer.h"

#include <chm_lib.h>
#include <sys/stat.h>

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeDatabase>
#include <QPointer>
#include <QStringDecoder>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include "platform/text.h"

namespace kestrel {

namespace {

// Pages are addressed as "chm:/Page.html"; the URL's path is the object's path in the archive.
const QString kScheme = QStringLiteral("chm");

// Carries the name sought into chm_enumerate's callback and the archive's own spelling back out.
struct Lookup {
  QByteArray wanted;  // folded
  QByteArray found;
};

// Returning CHM_ENUMERATOR_SUCCESS ends the enumeration, so the first match wins.
int FindNoCase(struct chmFile*, struct chmUnitInfo* ui, void* context) {
  auto* lookup = static_cast<Lookup*>(context);
  if (QByteArray(ui->path).toLower() == lookup->wanted) {
    lookup->found = ui->path;
    return CHM_ENUMERATOR_SUCCESS;
  }
  return CHM_ENUMERATOR_CONTINUE;
}

int FirstPage(struct chmFile*, struct chmUnitInfo* ui, void* context) {
  const QByteArray path(ui->path);
  if (path.endsWith(".html") || path.endsWith(".htm")) {
    *static_cast<QByteArray*>(context) = path;
    return CHM_ENUMERATOR_SUCCESS;
  }
  return CHM_ENUMERATOR_CONTINUE;
}

// Tries the encoding found from the page itself, then strict UTF-8, then the ANSI code page. An
// attempt with decoding errors is dropped whole, so a page with a wrong charset still gets the
// later tries.
QString DecodePage(const QByteArray& bytes) {
  auto decoder = QStringDecoder::decoderForHtml(bytes);
  if (decoder.isValid()) {
    QString text = decoder(bytes);
    if (!decoder.hasError()) return text;
  }
  QStringDecoder utf8(QStringDecoder::Utf8);
  QString text = utf8(bytes);
  if (!utf8.hasError()) return text;
  // Pages of Windows help files are mostly in the ANSI code page.
  const std::string converted = AnsiToUtf8(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  return QString::fromStdString(converted);
}

// A QPointer turns null when the window is destroyed elsewhere, so OpenHelpFile then makes a new
// one instead of using a dead pointer.
QPointer<HelpViewer> g_viewer;

}  // namespace

ChmArchive::~ChmArchive() {
  if (file_) chm_close(file_);
}

// Null for a path that is no regular file or that chmlib cannot open; otherwise the returned
// object closes the file when it goes.
std::unique_ptr<ChmArchive> ChmArchive::Open(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  struct chmFile* file = chm_open(hostPath.c_str());
  if (!file) return nullptr;
  return std::unique_ptr<ChmArchive>(new ChmArchive(file));
}

std::optional<QByteArray> ChmArchive::read(const QString& path) const {
  QByteArray wanted = path.toUtf8();
  // Object paths in the archive begin with "/", so "Page.html" is looked up as "/Page.html".
  if (!wanted.startsWith('/')) wanted.prepend('/');
  struct chmUnitInfo ui {};
  // The exact name is tried first, since the search without regard to case goes through the
  // archive's file list. That search yields only a name, which must be resolved again to fill ui.
  if (chm_resolve_object(file_, wanted.constData(), &ui) != CHM_RESOLVE_SUCCESS) {
    Lookup lookup{wanted.toLower(), {}};
    chm_enumerate(file_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, FindNoCase, &lookup);
    if (lookup.found.isEmpty() || chm_resolve_object(file_, lookup.found.constData(), &ui) != CHM_RESOLVE_SUCCESS)
      return std::nullopt;
  }
  // Help pages are small; a length beyond reason is a damaged file.
  if (ui.length > 64u * 1024 * 1024) return std::nullopt;
  QByteArray data(static_cast<qsizetype>(ui.length), Qt::Uninitialized);
  const LONGINT64 got =
      chm_retrieve_object(file_, &ui, reinterpret_cast<unsigned char*>(data.data()), 0, static_cast<LONGINT64>(ui.length));
  if (got < 0) return std::nullopt;
  // Fewer bytes than announced may arrive; the uninitialized rest must not reach the caller.
  data.resize(static_cast<qsizetype>(got));
  return data;
}

// Prefers "/index.html", then the first .html or .htm file in the archive's own order. Empty when
// there is neither.
QString ChmArchive::defaultTopic() const {
  if (read("/index.html")) return "/index.html";
  QByteArray first;
  chm_enumerate(file_, CHM_ENUMERATE_NORMAL | CHM_ENUMERATE_FILES, FirstPage, &first);
  return QString::fromUtf8(first);
}

QVariant ChmBrowser::loadResource(int type, const QUrl& name) {
  // A URL without a scheme is taken as a path in the archive; other schemes load nothing, so a
  // page cannot pull in files or network resources here.
  if (!archive_ || (name.scheme() != kScheme && !name.scheme().isEmpty())) return {};
  auto data = archive_->read(name.path());
  if (!data) {
    // A missing image or style sheet just stays out of the page; only a missing page gets the
    // notice below.
    if (type != QTextDocument::HtmlResource) return {};
    // As the Windows viewer does, say so rather than keep the old page.
    return QStringLiteral("<html><body><h3>This page is not in the help file</h3><p>%1</p></body></html>")
        .arg(name.path().toHtmlEscaped());
  }
  if (type == QTextDocument::HtmlResource) return DecodePage(*data);
  return *data;
}

HelpViewer::HelpViewer(QWidget* parent) : QWidget(parent, Qt::Window) {
  // Closing only hides the window, so the same viewer can be shown again.
  setAttribute(Qt::WA_DeleteOnClose, false);
  browser_ = new ChmBrowser(this);
  // The browser must not open links by itself; anchorClicked hands them to follow instead.
  browser_->setOpenLinks(false);
  back_ = new QToolButton(this);
  back_->setText(tr("Back"));
  forward_ = new QToolButton(this);
  forward_->setText(tr("Forward"));
  home_ = new QToolButton(this);
  home_->setText(tr("Home"));
  auto* bar = new QHBoxLayout;
  bar->addWidget(back_);
  bar->addWidget(forward_);
  bar->addWidget(home_);
  bar->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(browser_);
  resize(640, 480);

  connect(back_, &QToolButton::clicked, browser_, &QTextBrowser::backward);
  connect(forward_, &QToolButton::clicked, browser_, &QTextBrowser::forward);
  connect(home_, &QToolButton::clicked, this, [this] {
    if (archive_) browser_->setSource(QUrl(kScheme + ":" + archive_->defaultTopic()));
  });
  connect(browser_, &QTextBrowser::backwardAvailable, back_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QToolButton::setEnabled);
  connect(browser_, &QTextBrowser::anchorClicked, this, &HelpViewer::follow);
  connect(browser_, &QTextBrowser::sourceChanged, this, &HelpViewer::updateTitle);
  // The browser signals only changes, so both buttons start disabled to match the empty history.
  back_->setEnabled(false);
  forward_->setEnabled(false);
}

HelpViewer::~HelpViewer() = default;

bool HelpViewer::open(const std::string& hostPath, const std::string& topic) {
  auto archive = ChmArchive::Open(hostPath);
  if (!archive) return false;
  // The browser is given the new archive before the move below destroys the old one, so it never
  // points to a closed file.
  browser_->setArchive(archive.get());
  archive_ = std::move(archive);
  fileName_ = QFileInfo(QString::fromStdString(hostPath)).fileName();
  // Earlier entries name pages of the previous file and would be looked up in the new one.
  browser_->clearHistory();
  QUrl page;
  page.setScheme(kScheme);
  page.setPath("/" + QString::fromStdString(topic));
  browser_->setSource(page);
  updateTitle();
  return true;
}

QString HelpViewer::currentPage() const { return browser_->source().path(); }

void HelpViewer::follow(const QUrl& link) {
  // Links are relative to the page shown: "b.html" on "chm:/a/x.html" becomes "chm:/a/b.html".
  const QUrl target = browser_->source().resolved(link);
  if (target.scheme() == kScheme) {
    browser_->setSource(target);
  } else if (target.scheme() == "http" || target.scheme() == "https" || target.scheme() == "mailto") {
    QDesktopServices::openUrl(target);
  }
  // Other schemes (other help files, scripts) are not followed.
}

void HelpViewer::updateTitle() {
  const QString title = browser_->documentTitle();
  setWindowTitle(title.isEmpty() ? fileName_ : fileName_ + " - " + title);
}

// Passes only a regular file without an execute bit whose type is on the allowed list.
bool SafeForDesktopHandler(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & 0111) return false;
  const QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromStdString(hostPath));
  // The refused types come first because inherits() also follows parent types: a shell script
  // counts as text/plain and would pass the second list.
  for (const char* refused : {"application/x-desktop", "application/x-shellscript", "application/x-executable",
                              "application/x-ms-dos-executable", "application/x-msdownload", "application/x-ms-shortcut",
                              "application/x-msi", "application/x-bat"})
    if (type.inherits(refused)) return false;
  for (const char* allowed : {"text/plain", "text/html", "application/xhtml+xml", "application/pdf", "application/rtf",
                              "application/x-winhelp", "application/vnd.ms-htmlhelp", "image/png", "image/jpeg",
                              "image/gif", "application/msword", "application/vnd.oasis.opendocument.text"})
    if (type.inherits(allowed)) return true;
  return false;
}

void OpenHelpFile(const std::string& hostPath, const std::string& topic) {
  // This opening only tests the file and is closed at once; the viewer's open() makes the archive
  // it keeps.
  if (ChmArchive::Open(hostPath)) {
    if (!g_viewer) g_viewer = new HelpViewer;
    g_viewer->open(hostPath, topic);
    g_viewer->show();
    g_viewer->raise();
    g_viewer->activateWindow();
    return;
  }
  if (SafeForDesktopHandler(hostPath)) QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(hostPath)));
}

HelpViewer* ActiveHelpViewer() { return g_viewer; }

}  // namespace kestrel
