// help_bench [--pages N] [--rounds R] [--search-pages N,M,...]: the help
// viewer on a generated help file of N pages (2,000), compiled with chmcmd.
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
// and the worst query.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "help/chm_archive.h"
#include "help/help_search.h"
#include "help/help_viewer.h"
#include "tools/fixtures/help_builder.h"
#include "ui/application.h"

namespace {

using namespace kestrel;
namespace fs = std::filesystem;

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Spread {
  double min, median, max;
};

Spread SpreadOf(const std::vector<double>& times) {
  return {*std::min_element(times.begin(), times.end()), Median(times), *std::max_element(times.begin(), times.end())};
}

// The index of a file of `pages` pages, then the queries against it.
void SearchBench(const fs::path& folder, int pages, int rounds) {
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
  std::printf("  index of %d pages built in   %7.1f / %7.1f / %7.1f ms\n", index->pageCount(), build.min, build.median,
              build.max);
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
  const char* worst = nullptr;
  Spread worstSpread{};
  for (const auto& [query, what] : queries) {
    std::vector<double> times;
    size_t hits = 0;
    for (int r = 0; r < rounds; ++r) {
      QElapsedTimer t;
      t.start();
      hits = index->search(query).size();
      times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    const Spread spread = SpreadOf(times);
    std::printf("  %-20s %-36s %4zu hits  %7.2f / %7.2f / %7.2f ms\n", query, what, hits, spread.min, spread.median,
                spread.max);
    if (!worst || spread.median > worstSpread.median) worst = query, worstSpread = spread;
  }
  std::printf("  worst query at %d pages: \"%s\", %.2f / %.2f / %.2f ms\n", pages + 1, worst, worstSpread.min,
              worstSpread.median, worstSpread.max);
}

double RunChild(const char* self, const std::string& mode, const std::string& file, const std::string& topic) {
  QProcess child;
  child.start(QString::fromLocal8Bit(self), {"--child", QString::fromStdString(mode), QString::fromStdString(file),
                                             QString::fromStdString(topic)});
  child.waitForFinished(60000);
  return child.readAllStandardOutput().trimmed().toDouble() / 1000.0;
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
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--pages") pages = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--rounds") rounds = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--search-pages") {
      searchPages.clear();
      for (const QString& n : QString::fromLocal8Bit(argv[i + 1]).split(u',', Qt::SkipEmptyParts))
        searchPages.push_back(n.toInt());
    }
  }

  char folder[] = "/tmp/kestrel-help-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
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
  for (int r = 0; r < rounds; ++r) {
    viewerTimes.push_back(RunChild(argv[0], "viewer", file.string(), topic));
    pageTimes.push_back(RunChild(argv[0], "page", file.string(), topic));
    paneTimes.push_back(RunChild(argv[0], "panes", file.string(), topic));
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

  for (int n : searchPages) SearchBench(folder, n, rounds);
  fs::remove_all(folder);
  return 0;
}
