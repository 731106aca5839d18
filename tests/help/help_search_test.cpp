// The full-text search: what a query finds, in which order, and where the
// viewer marks the hits.
#include <gtest/gtest.h>

#include <algorithm>

#include "help/help_search.h"

namespace kestrel {
namespace {

// Fills a HelpSearchIndex with small pages of title and text, and compares the paths a query
// returns, order included. The texts are written so that one property decides each ranking: a word
// in the title, its rarity or its count. Further tests check the snippets, in which \x02 and \x03
// enclose a match, and the positions FindSearchHits gives for marking a page. SearchTerms turns
// the typed query into the words FindSearchHits looks for.
std::vector<std::string> Paths(const std::vector<SearchHit>& hits) {
  std::vector<std::string> paths;
  for (const SearchHit& hit : hits) paths.push_back(hit.path.toStdString());
  return paths;
}

class HelpSearchTest : public ::testing::Test {
 protected:
  // Runs anew for each TEST_F, so no test sees pages another one added. The first two pages name
  // each other's title in their text, which makes a search for either title find both and leaves
  // the order to the ranking.
  HelpSearchTest() {
    index.add("/open.html", {"OpenFile", "Opens a file. The handle it returns closes with CloseFile."});
    index.add("/close.html", {"CloseFile", "Closes a file opened with OpenFile."});
    index.add("/cafe.html", {"", "The caf\u00E9 example: r\u00E9sum\u00E9 of every handle, \"quoted\" AND NEAR, and more words to read."});
    // The title word "Handles" is not "handle"; this page leads that search through the four times
    // its text has the word.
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
  // A page must hold all words of the query: /close.html has "file" but not "opens", so "OPENS
  // file" leaves it out. "NEAR(handle" is read as the two words near and handle, which /cafe.html
  // alone has together.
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
      {"\u0301*", {}},  // an accent alone is no prefix of everything
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paths(index.search(c.query)), c.paths) << c.query;
}

TEST_F(HelpSearchTest, HitsComeWithTitlesAndMarkedSnippets) {
  const std::vector<SearchHit> hits = index.search("example");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].title.toStdString(), "/cafe.html");  // a page without a title shows its path
  // The literal is split because a hex escape takes in all hex digits that follow, and the "e" of
  // "example" is one.
  EXPECT_TRUE(hits[0].snippet.contains(u"\x02" "example\x03")) << hits[0].snippet.toStdString();
  // Three pages match; the second argument caps the result at two.
  EXPECT_EQ(index.search("handle", 2).size(), 2u);
}

// Ranking where it decides: in the title against in the text, a rare word
// against a common one, a prefix counting every word it covers, and a page
// added after a search.
TEST(HelpSearch, RanksByTitleRarityAndCountOverManyPages) {
  HelpSearchIndex index;
  index.add("/title.html", {"Gamma", "about something else entirely"});
  index.add("/text.html", {"", "gamma gamma gamma, then something else"});
  index.add("/mostly-common.html", {"", "common common common rare filler words"});
  index.add("/mostly-rare.html", {"", "common rare rare rare filler words"});
  // With the two pages above, "common" is on 22 of 26 pages and "rare" on two. Both of those pages
  // hold both words, three to one in opposite proportions, so the rare word has to weigh more for
  // /mostly-rare.html to win.
  for (int i = 0; i < 20; ++i) index.add(QStringLiteral("/p%1.html").arg(i), {"", "common plain page"});
  index.add("/one-prefix.html", {"", "Prefixed word, filler filler filler filler"});
  index.add("/many-prefix.html", {"", "prefix prefixes prefixed, filler filler"});
  struct Case {
    const char* query;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"gamma", {"/title.html", "/text.html"}},
      {"common rare", {"/mostly-rare.html", "/mostly-common.html"}},
      {"prefix*", {"/many-prefix.html", "/one-prefix.html"}},
      {"prefixed filler", {"/one-prefix.html", "/many-prefix.html"}},  // "filler" more often
      {"prefix* gamma", {}},
      {"rare rare", {"/mostly-rare.html", "/mostly-common.html"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Paths(index.search(c.query)), c.paths) << c.query;
  EXPECT_EQ(index.search("common").size(), 22u);
  EXPECT_EQ(index.search("common", 5).size(), 5u);

  // Added after searches have run, and it must still be found, by the whole word and by the
  // prefix.
  index.add("/late.html", {"Gamma rays", "gamma"});
  EXPECT_EQ(Paths(index.search("gamma")), (std::vector<std::string>{"/late.html", "/title.html", "/text.html"}));
  EXPECT_EQ(Paths(index.search("gam*")), (std::vector<std::string>{"/late.html", "/title.html", "/text.html"}));
}

TEST(HelpSearch, SnippetsShowTheRunOfTextWithTheMostWordsFound) {
  HelpSearchIndex index;
  index.add("/long.html",
            {"Long", "one two three four five six seven eight nine ten eleven twelve. The handle is closed by "
                     "CloseFile, which frees the handle and its buffer; thirteen fourteen fifteen sixteen."});
  index.add("/title-only.html", {"Handle buffers", "Nothing of the kind here."});
  struct Case {
    const char* query;
    const char* path;
    const char* snippet;
  };
  // A snippet from the text is twelve words long. "twelve" gets three words of lead-in, while
  // "sixteen" ends the text, so its run reaches back eleven words. An ellipsis stands where text
  // was left out. When the match is in the title alone, the snippet is the title.
  const std::vector<Case> cases = {
      // The one run of twelve words that holds both.
      {"handle buffer", "/long.html",
       "\u2026\x02handle\x03 is closed by CloseFile, which frees the \x02handle\x03 and its \x02"
       "buffer\x03\u2026"},
      {"one", "/long.html", "\x02one\x03 two three four five six seven eight nine ten eleven twelve\u2026"},
      {"sixteen", "/long.html",
       "\u2026CloseFile, which frees the handle and its buffer; thirteen fourteen fifteen \x02sixteen\x03"},
      {"twelve", "/long.html",
       "\u2026nine ten eleven \x02twelve\x03. The handle is closed by CloseFile, which frees\u2026"},
      {"buffer*", "/title-only.html", "Handle \x02"
                                      "buffers\x03"},
  };
  for (const Case& c : cases) {
    const std::vector<SearchHit> hits = index.search(c.query);
    // Looked up by path, since "buffer*" finds both pages.
    const auto hit = std::find_if(hits.begin(), hits.end(), [&](const SearchHit& h) { return h.path == c.path; });
    ASSERT_NE(hit, hits.end()) << c.query;
    EXPECT_EQ(hit->snippet.toStdString(), c.snippet) << c.query;
  }
}

TEST(HelpSearch, MarksTheWordsTheSearchMatched) {
  struct Case {
    const char* query;
    QString text;
    // Start and length in UTF-16 units.
    std::vector<std::pair<qsizetype, qsizetype>> hits;
  };
  // In the third text "cafe" with a separate combining accent is five units long, so the mark
  // covers the accent too. A prefix marks the whole word it begins, as {8, 7} for "handles", and
  // does not match inside "unhandled".
  const std::vector<Case> cases = {
      {"handle", "Handle, handles and HANDLE.", {{0, 6}, {20, 6}}},
      {"handle*", "Handle, handles and unhandled.", {{0, 6}, {8, 7}}},
      {"cafe", QStringLiteral("Caf\u00E9 or cafe\u0301, not cafeteria."), {{0, 4}, {8, 5}}},
      {"opens file", "OpenFile opens a file", {{9, 5}, {17, 4}}},  // OpenFile is one word
      {"", "nothing", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FindSearchHits(c.text, SearchTerms(c.query)), c.hits) << c.query;
  // Terms are lower case without accents, a repeated word is kept once, and the star stays with
  // its word.
  EXPECT_EQ(SearchTerms("Caf\u00E9 caf\u00C9 x* y").join(u' ').toStdString(), "cafe x* y");
}

}  // namespace
}  // namespace kestrel
