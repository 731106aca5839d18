// The full-text search: what a query finds, in which order, and where the
// viewer marks the hits.
#include <gtest/gtest.h>

#include "help/help_search.h"

namespace kestrel {
namespace {

std::vector<std::string> Paths(const std::vector<SearchHit>& hits) {
  std::vector<std::string> paths;
  for (const SearchHit& hit : hits) paths.push_back(hit.path.toStdString());
  return paths;
}

class HelpSearchTest : public ::testing::Test {
 protected:
  HelpSearchTest() {
    index.add("/open.html", {"OpenFile", "Opens a file. The handle it returns closes with CloseFile."});
    index.add("/close.html", {"CloseFile", "Closes a file opened with OpenFile."});
    index.add("/cafe.html", {"", "The caf\u00E9 example: r\u00E9sum\u00E9 of every handle, \"quoted\" AND NEAR, and more words to read."});
    index.add("/many.html", {"Handles", "handle handle handle, a page all about the handle"});
  }
  HelpSearchIndex index;
};

TEST_F(HelpSearchTest, FindsPagesWithEveryWordBestFirst) {
  EXPECT_EQ(index.pageCount(), 4);
  struct Case {
    const char* query;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      // In the title counts more than in the text, often more than once.
      {"closefile", {"/close.html", "/open.html"}},
      {"handle", {"/many.html", "/open.html", "/cafe.html"}},
      {"OPENS file", {"/open.html"}},
      {"open", {}},  // whole words only
      {"open*", {"/open.html", "/close.html"}},
      {"cafe resume", {"/cafe.html"}},  // accents do not count
      {"handle missing", {}},
      // Nothing a user types is syntax: quotes, operators, columns, brackets.
      {"\"quoted", {"/cafe.html"}},
      {"AND", {"/cafe.html"}},
      {"NEAR(handle", {"/cafe.html"}},
      {"title:handle -file ^x {", {}},
      {"***", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paths(index.search(c.query)), c.paths) << c.query;
}

TEST_F(HelpSearchTest, HitsComeWithTitlesAndMarkedSnippets) {
  const std::vector<SearchHit> hits = index.search("example");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title.toStdString(), "/cafe.html");  // a page without a title shows its path
  EXPECT_TRUE(hits[0].snippet.contains(u"\x02" "example\x03")) << hits[0].snippet.toStdString();
  EXPECT_EQ(index.search("handle", 2).size(), 2u);
}

TEST(HelpSearch, MarksTheWordsTheSearchMatched) {
  struct Case {
    const char* query;
    QString text;
    std::vector<std::pair<qsizetype, qsizetype>> hits;
  };
  const std::vector<Case> cases = {
      {"handle", "Handle, handles and HANDLE.", {{0, 6}, {20, 6}}},
      {"handle*", "Handle, handles and unhandled.", {{0, 6}, {8, 7}}},
      {"cafe", QStringLiteral("Caf\u00E9 or cafe\u0301, not cafeteria."), {{0, 4}, {8, 5}}},
      {"opens file", "OpenFile opens a file", {{9, 5}, {17, 4}}},  // OpenFile is one word
      {"", "nothing", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindSearchHits(c.text, SearchTerms(c.query)), c.hits) << c.query;
  EXPECT_EQ(SearchTerms("Caf\u00E9 caf\u00C9 x* y").join(u' ').toStdString(), "cafe x* y");
}

}  // namespace
}  // namespace kestrel
