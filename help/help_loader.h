// The viewer's loading thread: it reads a help file's sitemaps and builds its
// search index away from the window, on an archive it opens itself, so that
// the page is up at once and the window never waits for a large file.
#pragma once

#include <QHash>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "help/sitemap.h"

class QThread;

namespace kestrel {

class HelpSearchIndex;

// What the loading thread reads for the viewer. It hands the sitemaps over
// as soon as they are read, and the search index when it is built.
struct HelpLoadJob {
  std::atomic<bool> cancel{false};
  std::atomic<int> done{0};
  std::atomic<int> total{0};
  Sitemap contents;
  Sitemap keywords;
  QHash<QString, int> contentsByPage;  // HelpPathKey -> first contents entry
  std::unique_ptr<HelpSearchIndex> index;
};

// Which file to read, and where its sitemaps lie in it.
struct HelpLoadRequest {
  std::string hostPath;
  QString contentsFile;
  QString indexFile;
  QString contentsFolder;
  QString fileName;
  bool search = false;  // whether to build the search index too
};

// The thread that fills job, not started yet. sitemapsRead is called on it
// once the sitemaps are in job; indexProgress as pages are indexed, with
// job's done and total set. It ends early once job is cancelled.
std::unique_ptr<QThread> MakeHelpLoader(std::shared_ptr<HelpLoadJob> job, HelpLoadRequest request,
                                        std::function<void()> sitemapsRead, std::function<void()> indexProgress);

}  // namespace kestrel
