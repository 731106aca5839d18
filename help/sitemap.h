// The sitemaps of a help file: the table of contents (.hhc) and the keyword
// index (.hhk). Both are HTML: nested lists whose items hold
// <object type="text/sitemap"> elements with Name and Local parameters.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <vector>

namespace kestrel {

struct SitemapTopic {
  QString name;
  QString local;  // as written in the sitemap; see SitemapTarget
};

struct SitemapEntry {
  QString name;
  // Where the entry leads. A contents entry has one topic or none (a
  // heading); a keyword can lead to several, each with its own name.
  std::vector<SitemapTopic> topics;
  QString seeAlso;  // a keyword's pointer to another keyword
  int parent = -1;
  int row = 0;  // position among its parent's children
  int depth = 0;
  std::vector<int> children;
};

struct Sitemap {
  std::vector<SitemapEntry> entries;  // in document order
  std::vector<int> roots;
  bool truncated = false;  // a limit below was met
};

// Limits that keep a hostile sitemap from holding the viewer: a larger file
// is not read, deeper lists go on at the deepest level, further entries are
// dropped and longer names cut.
inline constexpr qsizetype kSitemapMaxBytes = 16 * 1024 * 1024;
inline constexpr int kSitemapMaxDepth = 64;
inline constexpr size_t kSitemapMaxEntries = 200000;
inline constexpr qsizetype kSitemapMaxName = 1024;

// Parses a sitemap with libxml2's HTML parser, which mends the lists as
// browsers do (unclosed items, lists directly inside lists).
Sitemap ParseSitemap(QByteArrayView bytes);

// The path inside the help file ("/dir/page.html#part") that a sitemap's
// Local value names, relative to the sitemap's own folder ("/" for one at the
// root). "ms-its:" and "mk:@MSITStore:" links count when they name this help
// file (fileName, compared without regard to case). Empty for anything else:
// other help files, the web, scripts.
QString SitemapTarget(const QString& local, const QString& sitemapFolder, const QString& fileName);

// The form under which paths inside a help file are compared: without the
// part after "#", lower-cased.
QString HelpPathKey(const QString& path);

}  // namespace kestrel
