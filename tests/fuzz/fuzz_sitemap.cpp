// Fuzzes the help's text readers: the input is a sitemap (table of contents or
// keyword index, the parser does not tell them apart) and, the same bytes, a
// page. The tree must be whole and within the documented limits, every link
// must resolve to a path inside the help file or to nothing, and a page
// without a declared character set must read as Windows-1252.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "help/help_search.h"
#include "help/help_text.h"
#include "help/sitemap.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kestrel;

namespace {

// A cut name keeps kSitemapMaxName characters and gains an ellipsis.
void CheckName(const QString& name, const char* what) {
  KESTREL_FUZZ_CHECK(name.size() <= kSitemapMaxName + 1, std::string(what) + " longer than the limit");
}

// A resolved link is a path in the help file: absolute, without empty, "."
// or ".." parts, so that it can never name anything outside the file.
void CheckTarget(const QString& target) {
  if (target.isEmpty()) return;
  KESTREL_FUZZ_CHECK(target.startsWith(u'/'), "link target not absolute: " + target.toStdString());
  const QString path = target.left(target.indexOf(u'#') == -1 ? target.size() : target.indexOf(u'#'));
  const QStringList parts = path.mid(1).split(u'/');
  for (const QString& part : parts)
    KESTREL_FUZZ_CHECK(!part.isEmpty() && part != u"." && part != u"..",
                       "link target with an empty, \".\" or \"..\" part: " + target.toStdString());
  KESTREL_FUZZ_CHECK(HelpPathKey(HelpPathKey(target)) == HelpPathKey(target), "path key not stable");
}

void CheckSitemap(const Sitemap& map) {
  KESTREL_FUZZ_CHECK(map.entries.size() <= kSitemapMaxEntries, "more entries than the limit");
  std::vector<int> seen(map.entries.size(), 0);
  for (size_t r = 0; r < map.roots.size(); ++r) {
    const int i = map.roots[r];
    KESTREL_FUZZ_CHECK(i >= 0 && static_cast<size_t>(i) < map.entries.size(), "root index out of range");
    KESTREL_FUZZ_CHECK(map.entries[i].parent == -1 && map.entries[i].row == static_cast<int>(r),
                       "root with a parent or a wrong row");
    ++seen[i];
  }
  bool cut = false;
  for (size_t i = 0; i < map.entries.size(); ++i) {
    const SitemapEntry& e = map.entries[i];
    KESTREL_FUZZ_CHECK(e.depth >= 0 && e.depth < kSitemapMaxDepth, "entry deeper than the limit");
    if (e.parent == -1) {
      KESTREL_FUZZ_CHECK(e.depth == 0, "top entry not at depth 0");
    } else {
      // Parents come first in document order, so the tree has no cycle.
      KESTREL_FUZZ_CHECK(e.parent >= 0 && static_cast<size_t>(e.parent) < i, "parent not before its child");
      const SitemapEntry& p = map.entries[e.parent];
      KESTREL_FUZZ_CHECK(e.depth == p.depth + 1, "depth not one below the parent's");
      KESTREL_FUZZ_CHECK(e.row >= 0 && static_cast<size_t>(e.row) < p.children.size() &&
                             p.children[e.row] == static_cast<int>(i),
                         "entry not at its row among its parent's children");
    }
    for (int c : e.children) {
      KESTREL_FUZZ_CHECK(c > static_cast<int>(i) && static_cast<size_t>(c) < map.entries.size() &&
                             map.entries[c].parent == static_cast<int>(i),
                         "child that does not name its parent");
      ++seen[c];
    }
    CheckName(e.name, "entry name");
    CheckName(e.seeAlso, "see-also");
    cut = cut || e.name.size() > kSitemapMaxName || e.seeAlso.size() > kSitemapMaxName;
    for (const SitemapTopic& t : e.topics) {
      CheckName(t.name, "topic name");
      cut = cut || t.name.size() > kSitemapMaxName;
      KESTREL_FUZZ_CHECK(t.local.size() <= 4096, "topic link longer than any path");
      CheckTarget(SitemapTarget(t.local, "/", "DemoLib.chm"));
      CheckTarget(SitemapTarget(t.local, "/sub/dir", "DemoLib.chm"));
    }
  }
  for (size_t i = 0; i < seen.size(); ++i)
    KESTREL_FUZZ_CHECK(seen[i] == 1, "entry reached " + std::to_string(seen[i]) + " times from the roots");
  KESTREL_FUZZ_CHECK(!cut || map.truncated, "a name was cut without the sitemap saying so");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  CheckSitemap(ParseSitemap(bytes));

  const QByteArray charset = DeclaredCharset(bytes);
  for (char c : charset) KESTREL_FUZZ_CHECK(!(c >= 'A' && c <= 'Z'), "declared charset not lower-cased");
  const QString text = DecodeHelpText(bytes);
  // Windows-1252 gives every byte one character, so record names keep their length.
  const QString ansi = FromWindows1252(bytes);
  KESTREL_FUZZ_CHECK(ansi.size() == bytes.size(), "Windows-1252 text not one character a byte");
  if (charset.isEmpty()) KESTREL_FUZZ_CHECK(text == ansi, "undeclared page not read as Windows-1252");

  (void)ExtractPageText(bytes);
  return 0;
}
