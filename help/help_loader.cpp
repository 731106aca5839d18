// The help viewer's loading thread: sitemaps first, then the search index.
#include "help/help_loader.h"

#include <QThread>
#include <optional>

#include "help/chm_archive.h"
#include "help/help_search.h"

namespace kestrel {

// Returns a thread whose body opens its own archive, parses both sitemaps into the shared job,
// maps pages to contents entries and then builds the index. The lambda shares ownership of the
// job, so the job lives until both sides have let go. A job cancelled during the page loop still
// calls sitemapsRead, so the receiver has to check that the job is the one it wants.
std::unique_ptr<QThread> MakeHelpLoader(std::shared_ptr<HelpLoadJob> job, HelpLoadRequest request,
                                        std::function<void()> sitemapsRead, std::function<void()> indexProgress) {
  return std::unique_ptr<QThread>(QThread::create([job, request = std::move(request),
                                                   sitemapsRead = std::move(sitemapsRead),
                                                   indexProgress = std::move(indexProgress)] {
    const auto archive = ChmArchive::Open(request.hostPath);
    if (!archive) return;
    auto parse = [&archive](const QString& file) {
      const auto bytes = file.isEmpty() ? std::nullopt : archive->read(file);
      return bytes ? ParseSitemap(*bytes) : Sitemap{};
    };
    job->contents = parse(request.contentsFile);
    if (job->cancel) return;
    job->keywords = parse(request.indexFile);
    for (size_t i = 0; i < job->contents.entries.size() && !job->cancel; ++i) {
      const SitemapEntry& e = job->contents.entries[i];
      if (e.topics.empty()) continue;
      const QString target = SitemapTarget(e.topics.front().local, request.contentsFolder, request.fileName);
      if (target.isEmpty()) continue;
      const QString key = HelpPathKey(target);
      // If entries 3 and 9 lead to the same page, 3 is kept.
      if (!job->contentsByPage.contains(key)) job->contentsByPage.insert(key, static_cast<int>(i));
    }
    sitemapsRead();
    // From here on the receiver may have moved contents, keywords and contentsByPage out of the
    // job, so the code below leaves them alone.
    if (!request.search || job->cancel) return;
    job->index = BuildHelpSearchIndex(*archive, job->cancel, [&job, &indexProgress](int done, int total) {
      job->done = done;
      job->total = total;
      indexProgress();
    });
  }));
}

}  // namespace kestrel
