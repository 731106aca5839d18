/*
 * Turns an HTML sitemap into a flat vector of entries linked by index, and turns their links into
 * paths inside the help file. ParseSitemap hands one Builder to the parser as context; OnStart and
 * OnEnd gather an object's params there, and the object's end tag makes them an entry under the
 * list open at that point. Local values stay unresolved in the entries until SitemapTarget is
 * called with the sitemap's folder and the file's name.
 */
#include "help/sitemap.h"

#include <QStringList>

#include "help/help_text.h"
#include "help/html_parser.h"

namespace kestrel {

namespace {

// A Local longer than this is no path in a help file.
constexpr qsizetype kMaxLocal = 4096;

QString Text(const xmlChar* value) {
  return value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
}

// Only sets cut, without clearing it, so one flag can collect the result of many calls. A cut name
// is kSitemapMaxName units plus the ellipsis.
QString Cut(QString text, bool& cut) {
  if (text.size() <= kSitemapMaxName) return text;
  cut = true;
  text.truncate(kSitemapMaxName);
  return text + QChar(0x2026);
}

// Lists open while parsing: where their items go.
struct ListLevel {
  int parent;  // the entry that owns the list; -1 at the top
  int last;    // the last entry made in this list, which owns a list that follows it
};

struct Builder {
  Sitemap map;
  // The bottom level stands for the document itself. closeList keeps it, so lists.back() is valid
  // even after stray end tags.
  std::vector<ListLevel> lists{{-1, -1}};
  bool inObject = false;
  int nestedObjects = 0;
  std::vector<std::pair<QString, QString>> params;  // (lower-cased name, value)

  void openList() {
    const ListLevel& current = lists.back();
    int owner = current.last != -1 ? current.last : current.parent;
    // With a limit of 64, an owner at depth 63 is replaced by its parent, so the new list's
    // entries become the owner's siblings at depth 63.
    if (owner != -1 && map.entries[owner].depth + 1 >= kSitemapMaxDepth) {
      owner = map.entries[owner].parent;
      map.truncated = true;
    }
    lists.push_back({owner, -1});
  }

  void closeList() {
    if (lists.size() > 1) lists.pop_back();
  }

  void closeObject() {
    QStringList names;
    QStringList locals;
    QString seeAlso;
    for (const auto& [key, value] : params) {
      if (key == u"name") {
        names << value;
      } else if (key == u"local") {
        // An overlong Local leaves an empty string in its place, because names and locals are
        // paired by position.
        locals << (value.size() > kMaxLocal ? QString() : value.trimmed());
      } else if (key == u"see also") {
        seeAlso = value;
      }
    }
    params.clear();
    if (names.isEmpty() && locals.isEmpty() && seeAlso.isEmpty()) return;
    if (map.entries.size() >= kSitemapMaxEntries) {
      map.truncated = true;
      return;
    }

    SitemapEntry entry;
    entry.name = Cut(!names.isEmpty() ? names[0] : !locals.isEmpty() ? locals[0] : seeAlso, map.truncated);
    entry.seeAlso = Cut(seeAlso, map.truncated);
    // Keywords name their topics after the keyword ("Name" keyword, then
    // "Name"/"Local" pairs); contents entries pair each Name with its Local.
    const bool keywordFirst = names.size() > locals.size();
    for (qsizetype i = 0; i < locals.size(); ++i) {
      // Names "Fonts", "Choosing" and one Local: 2 > 1, so n is 1 and the topic is "Choosing".
      // With one Name and one Local, n is 0. A missing name falls back to the first one, then to
      // the Local itself.
      const qsizetype n = keywordFirst ? i + 1 : i;
      entry.topics.push_back({Cut(n < names.size() ? names[n] : names.value(0, locals[i]), map.truncated), locals[i]});
    }

    ListLevel& level = lists.back();
    entry.parent = level.parent;
    const int index = static_cast<int>(map.entries.size());
    if (entry.parent == -1) {
      entry.row = static_cast<int>(map.roots.size());
      map.roots.push_back(index);
    } else {
      // This reference must not be used after the push_back below, which may move the entries.
      SitemapEntry& parent = map.entries[entry.parent];
      entry.depth = parent.depth + 1;
      entry.row = static_cast<int>(parent.children.size());
      parent.children.push_back(index);
    }
    map.entries.push_back(std::move(entry));
    level.last = index;
  }
};

void OnStart(void* context, const xmlChar* name, const xmlChar** attributes) {
  auto* b = static_cast<Builder*>(context);
  if (b->inObject) {
    if (SameName(name, "param")) {
      const xmlChar* key = Attribute(attributes, "name");
      if (key) b->params.emplace_back(Text(key).toLower(), Text(Attribute(attributes, "value")));
    } else if (SameName(name, "object")) {
      // Counted so that an inner end tag does not finish the entry; params of inner objects still
      // join the outer one.
      ++b->nestedObjects;
    }
    return;
  }
  if (SameName(name, "ul") || SameName(name, "ol")) {
    b->openList();
  } else if (SameName(name, "object") && SameName(Attribute(attributes, "type"), "text/sitemap")) {
    b->inObject = true;
    b->nestedObjects = 0;
    b->params.clear();
  }
}

void OnEnd(void* context, const xmlChar* name) {
  auto* b = static_cast<Builder*>(context);
  if (b->inObject) {
    if (SameName(name, "object")) {
      if (b->nestedObjects > 0) {
        --b->nestedObjects;
      } else {
        b->inObject = false;
        b->closeObject();
      }
    }
    return;
  }
  if (SameName(name, "ul") || SameName(name, "ol")) b->closeList();
}

}  // namespace

Sitemap ParseSitemap(QByteArrayView bytes) {
  Builder builder;
  if (bytes.size() > kSitemapMaxBytes) {
    builder.map.truncated = true;
    return std::move(builder.map);
  }
  htmlSAXHandler handler{};
  handler.startElement = OnStart;
  handler.endElement = OnEnd;
  ParseHtml(DecodeHelpText(bytes).toUtf8(), handler, &builder);
  if (builder.inObject) builder.closeObject();  // a file that ends inside its last entry
  return std::move(builder.map);
}

// "..\img\a.htm#top" in folder "/doc" becomes "/doc/../img/a.htm#top", then "/img/a.htm#top".
QString SitemapTarget(const QString& local, const QString& sitemapFolder, const QString& fileName) {
  QString path = local.trimmed();
  path.replace(u'\\', u'/');
  if (path.isEmpty()) return {};
  for (QStringView prefix : {u"ms-its:", u"mk:@msitstore:", u"its:"}) {
    if (!path.startsWith(prefix, Qt::CaseInsensitive)) continue;
    const qsizetype separator = path.indexOf(u"::");
    if (separator == -1) return {};
    const QString file = path.mid(prefix.size(), separator - prefix.size());
    // Only the file name counts, not its directory: "ms-its:C:\Help\App.chm::/a.htm" matches
    // "app.chm".
    if (file.mid(file.lastIndexOf(u'/') + 1).compare(fileName, Qt::CaseInsensitive) != 0) return {};
    path = path.mid(separator + 2);
    if (!path.startsWith(u'/')) path.prepend(u'/');
    break;
  }
  // Any other scheme (http:, javascript:, a drive letter) leads out of the file.
  const qsizetype colon = path.indexOf(u':');
  const qsizetype slash = path.indexOf(u'/');
  // A colon before the first slash marks a scheme. A path taken from after "::" starts with a
  // slash by now and passes.
  if (colon != -1 && (slash == -1 || colon < slash)) return {};
  if (!path.startsWith(u'/')) path.prepend(sitemapFolder.endsWith(u'/') ? sitemapFolder : sitemapFolder + u'/');

  QString fragment;
  const qsizetype hash = path.indexOf(u'#');
  if (hash != -1) {
    fragment = path.mid(hash);
    path.truncate(hash);
  }
  QStringList parts;
  for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
    if (part == u".") continue;
    if (part == u"..") {
      // At the root ".." is dropped, so "/../a.htm" gives "/a.htm".
      if (!parts.isEmpty()) parts.removeLast();
      continue;
    }
    parts << part;
  }
  if (parts.isEmpty()) return {};
  return u'/' + parts.join(u'/') + fragment;
}

// "/Dir/Page.htm#Part" gives "/dir/page.htm"; slashes and dots are left as they are.
QString HelpPathKey(const QString& path) {
  const qsizetype hash = path.indexOf(u'#');
  return (hash == -1 ? path : path.left(hash)).toLower();
}

}  // namespace kestrel
