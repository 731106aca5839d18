// Sitemaps as help compilers and hand-written projects write them, and as
// hostile files might: the tree they give, their limits, and where their
// links lead.
#include <gtest/gtest.h>

#include <string>

#include "help/sitemap.h"
#include "tools/fixtures/help_builder.h"

namespace kestrel {
namespace {

// The tree in one line: name, its topics' locals in brackets, children in parentheses.
std::string Shape(const Sitemap& map, const std::vector<int>& level) {
  std::string out;
  // The numbers are indexes into map.entries, which holds the entries of all levels.
  for (int i : level) {
    const SitemapEntry& e = map.entries[static_cast<size_t>(i)];
    if (!out.empty()) out += ",";
    out += e.name.toStdString();
    // A topic named like its entry prints just its local, as in A[a.html]; another name is put in
    // front, as in [Open=o.html].
    for (const SitemapTopic& t : e.topics)
      out += "[" + (t.name == e.name ? "" : t.name.toStdString() + "=") + t.local.toStdString() + "]";
    if (!e.seeAlso.isEmpty()) out += "->" + e.seeAlso.toStdString();
    if (!e.children.empty()) out += "(" + Shape(map, e.children) + ")";
  }
  return out;
}

// Parses the text and prints the tree from its roots.
std::string Shape(const std::string& html) {
  const Sitemap map = ParseSitemap(QByteArray::fromStdString(html));
  return Shape(map, map.roots);
}

// Leaves the li element open, as the compiler's form does, so a list appended after it becomes its
// children. The name goes in unescaped, which lets cases pass entities and raw bytes.
std::string Item(const std::string& name, const std::string& local = "") {
  return "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"" + name + "\">" +
         (local.empty() ? "" : "<param name=\"Local\" value=\"" + local + "\">") + "</object>";
}

TEST(Sitemap, ListsNestAsTheyAreWritten) {
  struct Case {
    const char* what;
    std::string html;
    std::string shape;
  };
  // In the case of stray parameters, P sits in an object of another type, Q in no object, and the
  // last object has no name, which leaves R. In the keyword case the first Name is the entry's
  // own, and each later Name belongs to the Local after it.
  const std::vector<Case> cases = {
      {"the compiler's form: a list after an unclosed item",
       fixtures::BuildSitemap({{"A", "a.html", {{"B", "b.html", {}}, {"C", "", {{"D", "d.html", {}}}}}},
                               {"E", "e.html", {}}}),
       "A[a.html](B[b.html],C(D[d.html])),E[e.html]"},
      {"closed items with the list beside them",
       "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"A\"></object></li>"
       "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"B\"></object></li></ul>"
       "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"C\"></object></li></ul>",
       "A(B),C"},
      {"upper case, ordered lists, Local before Name",
       "<OL><LI><OBJECT TYPE=\"Text/Sitemap\"><PARAM NAME=\"Local\" VALUE=\"x.htm\">"
       "<PARAM NAME=\"Name\" VALUE=\"X\"></OBJECT><OL>" + Item("Y") + "</OL></OL>",
       "X[x.htm](Y)"},
      {"other objects and stray parameters are no entries",
       "<object type=\"text/site properties\"><param name=\"Name\" value=\"P\"></object>"
       "<param name=\"Name\" value=\"Q\"><ul>" + Item("R") + "<li><object type=\"text/sitemap\"></object></ul>",
       "R"},
      {"entities and Windows-1252 names",
       "<ul>" + Item("Fish &amp; chips") + Item("Caf\xE9 \x93quoted\x94") + "</ul>",
       "Fish & chips,Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D"},
      {"a declared UTF-8 sitemap",
       "<html><head><meta charset=\"utf-8\"></head><body><ul>" + Item("Caf\xC3\xA9") + "</ul>",
       "Caf\xC3\xA9"},
      {"a keyword of several topics, and one that points to another",
       "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"handle\">"
       "<param name=\"Name\" value=\"Open\"><param name=\"Local\" value=\"o.html\">"
       "<param name=\"Name\" value=\"Close\"><param name=\"Local\" value=\"c.html\"></object>"
       "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"shut\">"
       "<param name=\"See Also\" value=\"close\"></object></ul>",
       "handle[Open=o.html][Close=c.html],shut->close"},
      {"a file that ends inside its last entry",
       "<ul>" + Item("A") + "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"B\">",
       "A(B)"},
      {"closing tags with nothing open", "</ul></ul></li>" + Item("A") + "</object></ul>", "A"},
      {"no lists at all", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Shape(c.html), c.shape) << c.what;
}

TEST(Sitemap, HostileFilesMeetItsLimits) {
  // Twenty thousand nested lists: the tree stops deepening, nothing is lost.
  std::string deep;
  // Each list opens inside the item before it and is not closed, so every item asks for one level
  // more.
  for (int i = 0; i < 20000; ++i) deep += "<ul>" + Item("L" + std::to_string(i));
  const Sitemap nested = ParseSitemap(QByteArray::fromStdString(deep));
  ASSERT_EQ(nested.entries.size(), 20000u);
  EXPECT_TRUE(nested.truncated);
  int deepest = 0;
  for (const SitemapEntry& e : nested.entries) deepest = std::max(deepest, e.depth);
  // Depth counts from 0, so the deepest entry is one below the limit.
  EXPECT_EQ(deepest, kSitemapMaxDepth - 1);
  // Past the limit new entries become siblings: the last two share a parent.
  EXPECT_EQ(nested.entries.back().parent, nested.entries[19998].parent);

  // A name of a megabyte is cut.
  const Sitemap longName = ParseSitemap(QByteArray::fromStdString("<ul>" + Item(std::string(1 << 20, 'n')) + "</ul>"));
  ASSERT_EQ(longName.entries.size(), 1u);
  // A cut name is one character longer than kSitemapMaxName, so that constant is not the greatest
  // length a caller can meet.
  EXPECT_EQ(longName.entries[0].name.size(), kSitemapMaxName + 1);
  EXPECT_TRUE(longName.truncated);

  // A file beyond the size limit is not parsed.
  const Sitemap huge = ParseSitemap(QByteArray(kSitemapMaxBytes + 1, ' '));
  EXPECT_TRUE(huge.entries.empty());
  // Spaces give no entries in any case; this flag is what shows that the limit was applied.
  EXPECT_TRUE(huge.truncated);

  // Entries beyond the count limit are dropped.
  std::string many = "<ul>";
  const std::string one = "<li><object type=\"text/sitemap\"><param name=\"Name\" value=\"e\"></object>";
  // Ten entries too many. The text as a whole has to stay within kSitemapMaxBytes, or it would not
  // be parsed and the count below would be 0.
  for (size_t i = 0; i < kSitemapMaxEntries + 10; ++i) many += one;
  const Sitemap crowded = ParseSitemap(QByteArray::fromStdString(many));
  EXPECT_EQ(crowded.entries.size(), kSitemapMaxEntries);
  EXPECT_TRUE(crowded.truncated);
}

TEST(Sitemap, LinksLeadIntoTheFileOrNowhere) {
  struct Case {
    const char* local;
    const char* folder;
    const char* target;
  };
  // Backslashes count as slashes, outer spaces are dropped and the part after # is kept. From
  // /docs/, "../a/./b.html" goes up to the root and then to /a/b.html; steps above the root are
  // ignored. An archive prefix is accepted when it names this file, in either case of letters, and
  // has a path after "::". Other schemes, drive letters and a link that ends at the root give an
  // empty target.
  const std::vector<Case> cases = {
      {"page.html", "/", "/page.html"},
      {"  sub\\page.html#part ", "/", "/sub/page.html#part"},
      {"page.html", "/docs/", "/docs/page.html"},
      {"/page.html", "/docs/", "/page.html"},
      {"../a/./b.html", "/docs/", "/a/b.html"},
      {"../../../../etc/passwd", "/", "/etc/passwd"},  // a path inside the file, never on the host
      {"ms-its:Demo.chm::/p.html", "/docs/", "/p.html"},
      {"MS-ITS:demo.CHM::p.html", "/", "/p.html"},
      {"mk:@MSITStore:C:\\Help\\Demo.chm::/x/p.html", "/", "/x/p.html"},
      {"ms-its:Other.chm::/p.html", "/", ""},
      {"ms-its:Demo.chm", "/", ""},
      {"http://example.com/", "/", ""},
      {"javascript:alert(1)", "/", ""},
      {"C:/Windows/win.ini", "/", ""},
      {"", "/", ""},
      {"..", "/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SitemapTarget(c.local, c.folder, "Demo.chm").toStdString(), c.target) << c.local;
  // Unlike SitemapTarget, the key drops the part after # and folds case, so links to different
  // parts of a page share one key.
  EXPECT_EQ(HelpPathKey("/Sub/Page.HTML#Part").toStdString(), "/sub/page.html");
}

}  // namespace
}  // namespace kestrel
