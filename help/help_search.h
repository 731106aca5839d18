// Full-text search over the pages of a help file: an inverted index in
// memory, built once per opened file, ranked by BM25 with titles counting
// more. Its words are those the viewer marks on the page, by the same rules.
// Not SQLite FTS5: even with prefix indexes it ranks a prefix matching every
// page from the positions of every hit, four times as slow and six times as
// long to build (docs/help.md, bench/help_bench).
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kestrel {

class ChmArchive;

// What a page has to say: its title and its visible text.
struct PageText {
  QString title;
  QString text;
};

// Reads a page with libxml2's HTML parser: the title, and the text outside
// scripts and style sheets.
PageText ExtractPageText(QByteArrayView page);

struct SearchHit {
  QString path;     // inside the help file, "/page.html"
  QString title;    // the page's title, or its path when it has none
  QString snippet;  // text around the hits, each hit between \x02 and \x03
};

class HelpSearchIndex {
 public:
  HelpSearchIndex();
  ~HelpSearchIndex();
  HelpSearchIndex(const HelpSearchIndex&) = delete;
  HelpSearchIndex& operator=(const HelpSearchIndex&) = delete;

  // Pages are added first; the first search or finish() puts the words in order.
  void add(const QString& path, const PageText& page);
  void finish();
  int pageCount() const;

  // Pages holding every word of the query, best first. Words are matched
  // whole, without regard to case or accents; a word ending in "*" matches
  // as a prefix. Anything else in the query is no operator, only text.
  std::vector<SearchHit> search(const QString& query, int limit = 500);

 private:
  struct Data;
  std::unique_ptr<Data> d_;
};

// Builds the index of every page of the help file at hostPath, with a CHM
// handle of its own so that it can run on a thread of its own. Reports its
// progress now and then; returns nullptr when the file cannot be read or
// cancel was set.
std::unique_ptr<HelpSearchIndex> BuildHelpSearchIndex(const std::string& hostPath, const std::atomic<bool>& cancel,
                                                      const std::function<void(int done, int total)>& progress = {});
// The same over an open file, which is busy meanwhile.
std::unique_ptr<HelpSearchIndex> BuildHelpSearchIndex(const ChmArchive& archive, const std::atomic<bool>& cancel,
                                                      const std::function<void(int done, int total)>& progress = {});

// The words of a query as the index compares them: case and accents folded
// away, "*" kept at the end of a prefix.
QStringList SearchTerms(const QString& query);

// Where words matching the terms stand in a text: start and length of each.
std::vector<std::pair<qsizetype, qsizetype>> FindSearchHits(const QString& text, const QStringList& terms);

}  // namespace kestrel
