// help_bench [--pages N] [--rounds R] [--search-pages N,M,...] [--fts5 OPTIONS]...
// [--fts5-snippets]: the help viewer on a generated help file of N pages
// (2,000), compiled with chmcmd.
//
// Opening: the time from a fresh process's first instruction after the
// application object to the first painted page, for the whole viewer
// (contents, index and search panes) against showing the same page alone:
// in a bare page area, from the same file; and in the viewer, from a help
// file of that one page (the viewer as it was before it had panes, plus the
// search). Alternating, R rounds each (15), medians. Then the first against
// the bare page area in one warm process, where the viewer already showed
// another file; and when the contents and index are filled in.
// Search: the time to build the index in the background, the longest the
// window's event loop stalled meanwhile; then, on files of 2,000 and 10,000
// pages (--search-pages), the time to build the index of every page and of
// each of a set of queries once it is built, min / median / max of R runs,
// and the worst query. Each is paired, in turns, with SQLite FTS5 over the
// same text (for the index alone, also the memory it takes): the library the
// search would otherwise use, tuned for prefixes. --fts5 gives its table
// options instead ("" as the search once had it; "none" for no comparison),
// once for each table; --fts5-snippets lets FTS5 make the snippets too.
#include <QApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "bench/support/harness.h"
#include "help/chm_archive.h"
#include "help/help_search.h"
#include "help/help_viewer.h"
#include "tools/fixtures/help_builder.h"
#include "ui/application.h"

namespace {

using namespace kestrel;
namespace fs = std::filesystem;
using bench::Median;
using bench::Spread;
using bench::SpreadOf;

const QSize kPageArea(620, 560);

// Runs the event loop until widget has been painted once.
void WaitForPaint(QWidget* widget) {
  struct Watch : QObject {
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) painted = true;
      return false;
    }
  } watch;
  widget->installEventFilter(&watch);
  // The paint is over when the call that delivered it returns.
  while (!watch.painted) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  widget->removeEventFilter(&watch);
}

// One measurement in this process: the viewer, or the page alone.
long long OpenOnce(const std::string& mode, const std::string& file, const std::string& topic) {
  QElapsedTimer clock;
  clock.start();
  if (mode == "viewer" || mode == "panes") {
    HelpViewer viewer;
    viewer.open(file, topic);
    viewer.show();
    WaitForPaint(viewer.browser()->viewport());
    if (mode == "panes") {
      while (!viewer.panesReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      viewer.contentsView()->viewport()->update();
      WaitForPaint(viewer.contentsView()->viewport());
    }
    return clock.nsecsElapsed() / 1000;
  }
  const auto archive = ChmArchive::Open(file);
  ChmBrowser page;
  page.setArchive(archive.get());
  page.setOpenLinks(false);
  page.resize(kPageArea);
  page.setSource(QUrl(QString::fromStdString("chm:/" + topic)));
  page.show();
  WaitForPaint(page.viewport());
  return clock.nsecsElapsed() / 1000;
}

// The heap in use, to tell what an index takes.
size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// SQLite FTS5 over the pages, ranked as our index ranks (BM25, titles ten
// times the text), built in one transaction and merged into one segment.
class Fts5Search {
 public:
  Fts5Search(const std::string& options, bool snippets) : snippets_(snippets) {
    sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    const std::string create = "CREATE VIRTUAL TABLE page USING fts5(title, body, path UNINDEXED,"
                               " tokenize = 'unicode61 remove_diacritics 2'" +
                               (options.empty() ? std::string() : ", " + options) +
                               ");"
                               "INSERT INTO page(page, rank) VALUES('rank', 'bm25(10.0, 1.0)');"
                               "BEGIN;";
    Check(sqlite3_exec(db_, create.c_str(), nullptr, nullptr, nullptr));
    Check(sqlite3_prepare_v2(db_, "INSERT INTO page(title, body, path) VALUES(?1, ?2, ?3)", -1, &insert_, nullptr));
  }
  ~Fts5Search() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }

  void add(const QString& path, const PageText& page) {
    const QByteArray title = page.title.toUtf8(), body = page.text.toUtf8(), where = path.toUtf8();
    sqlite3_bind_text(insert_, 1, title.constData(), static_cast<int>(title.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, body.constData(), static_cast<int>(body.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 3, where.constData(), static_cast<int>(where.size()), SQLITE_STATIC);
    if (sqlite3_step(insert_) != SQLITE_DONE) Check(SQLITE_ERROR);
    sqlite3_reset(insert_);
  }

  void finish() {
    Check(sqlite3_exec(db_, "INSERT INTO page(page) VALUES('optimize'); COMMIT;", nullptr, nullptr, nullptr));
  }

  // As HelpSearchIndex::search: every word quoted, so that none is syntax.
  // Without FTS5's snippets, the hits in each page's text are found as the
  // viewer finds them, for a snippet of one's own.
  size_t search(const QString& query, int limit = 500) {
    const QStringList terms = SearchTerms(query);
    QStringList phrases;
    for (const QString& term : terms)
      phrases << (term.endsWith(u'*') ? u'"' + term.chopped(1) + QStringLiteral("\"*") : u'"' + term + u'"');
    if (phrases.isEmpty()) return 0;
    const QByteArray match = phrases.join(u' ').toUtf8();
    sqlite3_stmt* select = nullptr;
    Check(sqlite3_prepare_v2(db_,
                             snippets_ ? "SELECT path, title, snippet(page, -1, char(2), char(3), '\u2026', 12)"
                                         " FROM page WHERE page MATCH ?1 ORDER BY rank LIMIT ?2"
                                       : "SELECT path, title, body FROM page WHERE page MATCH ?1"
                                         " ORDER BY rank LIMIT ?2",
                             -1, &select, nullptr));
    sqlite3_bind_text(select, 1, match.constData(), static_cast<int>(match.size()), SQLITE_STATIC);
    sqlite3_bind_int(select, 2, limit);
    std::vector<SearchHit> hits;
    int step;
    while ((step = sqlite3_step(select)) == SQLITE_ROW) {
      const auto column = [select](int c) {
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(select, c)),
                                 sqlite3_column_bytes(select, c));
      };
      hits.push_back({column(0), column(1), column(2)});
      if (!snippets_) marks_ += FindSearchHits(hits.back().snippet, terms).size();
    }
    sqlite3_finalize(select);
    if (step != SQLITE_DONE) Check(step);
    return hits.size();
  }

 private:
  void Check(int result) {
    if (result == SQLITE_OK) return;
    std::fprintf(stderr, "FTS5: %s\n", sqlite3_errmsg(db_));
    std::exit(1);
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  bool snippets_;
  size_t marks_ = 0;  // kept, so that finding them is not optimised away
};

// The index of a file of `pages` pages, then the queries against it; each
// paired with FTS5 under the options given.
void SearchBench(const fs::path& folder, int pages, int rounds, const std::vector<std::string>& fts5Options,
                 bool fts5Snippets) {
  QElapsedTimer clock;
  clock.start();
  const fs::path file = fixtures::BuildHelpFile(fixtures::GeneratedHelpFile(pages), folder,
                                                "search" + std::to_string(pages) + ".chm");
  std::printf("\nsearch, a help file of %d pages (compiled in %.1f s), min / median / max of %d rounds:\n", pages + 1,
              double(clock.elapsed()) / 1000, rounds);
  std::atomic<bool> cancel = false;
  std::vector<double> builds;
  std::unique_ptr<HelpSearchIndex> index;
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    t.start();
    index = BuildHelpSearchIndex(file.string(), cancel);
    builds.push_back(double(t.nsecsElapsed()) / 1e6);
  }
  const Spread build = SpreadOf(builds);
  std::printf("  index of %d pages built from the file in %7.1f / %7.1f / %7.1f ms\n", index->pageCount(), build.min,
              build.median, build.max);

  // The index alone, from the pages' text, ours and FTS5's in turns.
  std::vector<std::pair<QString, PageText>> texts;
  const auto archive = ChmArchive::Open(file.string());
  for (const QString& path : archive->pages())
    if (const auto bytes = archive->read(path)) texts.emplace_back(path, ExtractPageText(*bytes));
  struct Engine {
    std::string name;
    std::function<size_t(const QString&)> search;
    std::vector<double> builds;
    size_t heap = 0;
    const char* worst = nullptr;
    Spread worstSpread{};
  };
  std::vector<Engine> engines(1 + fts5Options.size());
  engines[0].name = "ours";
  for (size_t e = 0; e < fts5Options.size(); ++e)
    engines[e + 1].name = "FTS5 " + (fts5Options[e].empty() ? std::string("as before") : fts5Options[e]) +
                          (fts5Snippets ? ", snippet()" : "");
  std::vector<std::unique_ptr<Fts5Search>> fts5(fts5Options.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t e = 0; e < engines.size(); ++e) {
      if (e == 0) index.reset(); else fts5[e - 1].reset();
      const size_t heap = HeapInUse();
      QElapsedTimer t;
      t.start();
      if (e == 0) {
        index = std::make_unique<HelpSearchIndex>();
        for (const auto& [path, text] : texts) index->add(path, text);
        index->finish();
      } else {
        fts5[e - 1] = std::make_unique<Fts5Search>(fts5Options[e - 1], fts5Snippets);
        for (const auto& [path, text] : texts) fts5[e - 1]->add(path, text);
        fts5[e - 1]->finish();
      }
      engines[e].builds.push_back(double(t.nsecsElapsed()) / 1e6);
      engines[e].heap = HeapInUse() - heap;
    }
  }
  engines[0].search = [&index](const QString& query) { return index->search(query).size(); };
  for (size_t e = 1; e < engines.size(); ++e)
    engines[e].search = [engine = fts5[e - 1].get()](const QString& query) { return engine->search(query); };
  for (const Engine& engine : engines) {
    const Spread spread = SpreadOf(engine.builds);
    std::printf("  index alone, %-34s %7.1f / %7.1f / %7.1f ms, %5.1f MiB\n", engine.name.c_str(), spread.min,
                spread.median, spread.max, double(engine.heap) / (1 << 20));
  }

  const std::vector<std::pair<const char*, const char*>> queries = {
      {"common", "a word on every page"},
      {"word1234", "a word on one page"},
      {"term42", "a word on some pages"},
      {"term1 term2 term3", "three words together"},
      {"term1*", "a prefix of 1,111 words, every page"},
      {"t*", "a letter: nearly every word"},
      {"topic*", "a prefix in every title"},
      {"common term1* t*", "a word and two prefixes"},
      {"hiddenword", "the page outside the contents"},
      {"nowhere", "nothing"},
  };
  for (const auto& [query, what] : queries) {
    std::vector<std::vector<double>> times(engines.size());
    std::vector<size_t> hits(engines.size());
    for (int r = 0; r < rounds; ++r) {
      for (size_t e = 0; e < engines.size(); ++e) {
        QElapsedTimer t;
        t.start();
        hits[e] = engines[e].search(query);
        times[e].push_back(double(t.nsecsElapsed()) / 1e6);
      }
    }
    for (size_t e = 0; e < engines.size(); ++e) {
      const Spread spread = SpreadOf(times[e]);
      if (e == 0) {
        std::printf("  %-20s %-36s %4zu hits  %7.2f / %7.2f / %7.2f ms\n", query, what, hits[e], spread.min,
                    spread.median, spread.max);
      } else {
        std::printf("    %-55s %4zu hits  %7.2f / %7.2f / %7.2f ms\n", engines[e].name.c_str(), hits[e], spread.min,
                    spread.median, spread.max);
      }
      Engine& engine = engines[e];
      if (!engine.worst || spread.median > engine.worstSpread.median) engine.worst = query, engine.worstSpread = spread;
    }
  }
  for (const Engine& engine : engines)
    std::printf("  worst query at %d pages, %s: \"%s\", %.2f / %.2f / %.2f ms\n", pages + 1, engine.name.c_str(),
                engine.worst, engine.worstSpread.min, engine.worstSpread.median, engine.worstSpread.max);
}

// The time the child printed, in ms; its output goes to the file out.
double RunChild(const char* self, const std::string& mode, const std::string& file, const std::string& topic,
                const fs::path& out) {
  bench::Run({self, "--child", mode, file, topic}, out);
  std::ifstream printed(out);
  double micros = 0;
  printed >> micros;
  return micros / 1000.0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ui::ConfigureApplication();
  if (argc == 5 && std::string(argv[1]) == "--child") {
    std::cout << OpenOnce(argv[2], argv[3], argv[4]) << std::endl;
    return 0;
  }
  int pages = 2000;
  int rounds = 15;
  std::vector<int> searchPages = {2000, 10000};
  // Prefix indexes of 1 to 6 letters cover every prefix the queries use.
  std::vector<std::string> fts5Options;
  bool fts5Given = false, fts5Snippets = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--fts5-snippets") {
      fts5Snippets = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (std::string(argv[i]) == "--fts5") {
      fts5Given = true;
      if (std::string(argv[i + 1]) != "none") fts5Options.emplace_back(argv[i + 1]);
    }
    if (std::string(argv[i]) == "--pages") pages = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--search-pages") {
      searchPages.clear();
      for (const QString& n : QString::fromLocal8Bit(argv[i + 1]).split(u',', Qt::SkipEmptyParts))
        searchPages.push_back(n.toInt());
    }
    ++i;
  }
  if (!fts5Given) fts5Options = {"prefix='1 2 3 4 5 6'"};

  char folder[] = "/tmp/kestrel-help-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  bench::SetFailureContext("help_bench");
  // The viewers measured keep their settings here, not in the user's.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromLocal8Bit(folder));
  qputenv("XDG_CONFIG_HOME", folder);
  QElapsedTimer clock;
  clock.start();
  const fixtures::HelpFileSpec spec = fixtures::GeneratedHelpFile(pages);
  const fs::path file = fixtures::BuildHelpFile(spec, folder, "bench.chm");
  const fs::path small = fixtures::BuildHelpFile(fixtures::GeneratedHelpFile(3), folder, "small.chm");
  std::printf("help file: %d pages, %.1f KiB, compiled by chmcmd in %.1f s\n", pages + 1,
              double(fs::file_size(file)) / 1024, double(clock.elapsed()) / 1000);
  const std::string topic = "topic" + std::to_string(pages / 2) + ".html";

  // Fresh processes, alternating.
  std::vector<double> viewerTimes, pageTimes, paneTimes;
  const fs::path printed = fs::path(folder) / "child.txt";
  for (int r = 0; r < rounds; ++r) {
    viewerTimes.push_back(RunChild(argv[0], "viewer", file.string(), topic, printed));
    pageTimes.push_back(RunChild(argv[0], "page", file.string(), topic, printed));
    paneTimes.push_back(RunChild(argv[0], "panes", file.string(), topic, printed));
  }
  const double coldViewer = Median(viewerTimes), coldPage = Median(pageTimes);
  std::printf("open, fresh process: viewer %.1f ms, page alone %.1f ms: %.2fx; contents and index filled at %.1f ms\n",
              coldViewer, coldPage, coldViewer / coldPage, Median(paneTimes));

  // One process, warmed up on another file.
  HelpViewer viewer;
  viewer.open(small.string(), "topic0.html");
  viewer.show();
  WaitForPaint(viewer.browser()->viewport());
  ChmBrowser page;
  page.resize(kPageArea);
  page.setOpenLinks(false);
  std::unique_ptr<ChmArchive> pageArchive = ChmArchive::Open(small.string());
  page.setArchive(pageArchive.get());
  page.setSource(QUrl("chm:/topic0.html"));
  page.show();
  WaitForPaint(page.viewport());
  viewerTimes.clear();
  pageTimes.clear();
  paneTimes.clear();
  for (int r = 0; r < rounds; ++r) {
    for (const fs::path& which : {small, file}) {
      const bool measured = which == file;
      QElapsedTimer t;
      t.start();
      viewer.open(which.string(), measured ? topic : "topic0.html");
      viewer.browser()->viewport()->update();
      WaitForPaint(viewer.browser()->viewport());
      if (measured) viewerTimes.push_back(double(t.nsecsElapsed()) / 1e6);
      while (!viewer.panesReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      viewer.contentsView()->viewport()->update();
      WaitForPaint(viewer.contentsView()->viewport());
      if (measured) paneTimes.push_back(double(t.nsecsElapsed()) / 1e6);
      // The page alone is timed with nothing running beside it.
      while (!viewer.searchReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
      t.restart();
      pageArchive = ChmArchive::Open(which.string());
      page.setArchive(pageArchive.get());
      page.setSource(QUrl(QString::fromStdString("chm:/" + (measured ? topic : std::string("topic0.html")))));
      page.viewport()->update();
      WaitForPaint(page.viewport());
      if (measured) pageTimes.push_back(double(t.nsecsElapsed()) / 1e6);
    }
  }
  const double warmViewer = Median(viewerTimes), warmPage = Median(pageTimes);
  std::printf("open, warm process:  viewer %.2f ms, page alone %.2f ms: %.2fx; contents and index filled at %.1f ms\n",
              warmViewer, warmPage, warmViewer / warmPage, Median(paneTimes));

  // The index, built in the background after the last open; the event loop
  // is timed meanwhile by a timer that should fire every 5 ms.
  {
    HelpViewer fresh;
    QElapsedTimer built;
    built.start();
    fresh.open(file.string(), topic);
    fresh.show();
    double worstStall = 0;
    QElapsedTimer beat;
    beat.start();
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      worstStall = std::max(worstStall, double(beat.nsecsElapsed()) / 1e6);
      beat.restart();
    });
    ticker.start(5);
    while (!fresh.searchReady()) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    std::printf("search index: built in %.0f ms after opening; the event loop stalled at most %.1f ms meanwhile\n",
                double(built.nsecsElapsed()) / 1e6, worstStall);
  }

  for (int n : searchPages) SearchBench(folder, n, rounds, fts5Options, fts5Snippets);
  fs::remove_all(folder);
  return 0;
}
