// Fuzzes the reading of CHM help files: the input is written to a scratch
// file, opened as the viewer opens it, and every name its directory lists is
// looked up and read, as are its sitemaps and its default topic. What the
// reader names must be found again, and what it reads must stay in bounds.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "help/chm_archive.h"
#include "help/help_search.h"
#include "help/sitemap.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kestrel;

namespace {

// Reads enough names to reach every chunk kind without a hostile directory
// of many thousand names taking seconds a run.
constexpr size_t kMaxReads = 200;
// ChmArchive's own bound on one object.
constexpr qsizetype kMaxObjectBytes = 64 * 1024 * 1024;

const std::string& ScratchFile() {
  static const std::string file = (fuzz::ScratchRoot("help_file") / "input.chm").string();
  return file;
}

// A name the archive gives (a sitemap, the default topic) is one it finds again.
void CheckFound(const ChmArchive& archive, const QString& name, const char* what) {
  if (name.isEmpty()) return;
  KESTREL_FUZZ_CHECK(!archive.find(name).isEmpty(), std::string(what) + " not found again: " + name.toStdString());
}

void ReadSitemap(const ChmArchive& archive, const QString& name) {
  if (name.isEmpty()) return;
  const auto bytes = archive.read(name);
  if (!bytes) return;
  const Sitemap map = ParseSitemap(*bytes);
  KESTREL_FUZZ_CHECK(map.entries.size() <= kSitemapMaxEntries, "sitemap beyond its entry limit");
  for (const SitemapEntry& e : map.entries)
    KESTREL_FUZZ_CHECK(e.depth < kSitemapMaxDepth && e.name.size() <= kSitemapMaxName + 1,
                       "sitemap entry beyond its limits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& file = ScratchFile();
  fuzz::WriteFile(file, std::string_view(reinterpret_cast<const char*>(data), size));

  const auto listed = ListChmDirectory(file);
  const auto archive = ChmArchive::Open(file);
  if (!archive) return 0;
  KESTREL_FUZZ_CHECK(listed.has_value(), "opened a file whose directory could not be listed");
  KESTREL_FUZZ_CHECK(archive->names().size() == listed->size(), "names differ from the directory listing");

  size_t reads = 0;
  for (const QString& name : archive->names()) {
    KESTREL_FUZZ_CHECK(!name.isEmpty(), "empty name listed");
    // Paths in the file; the compiler's "::" storage names are not looked up by path.
    if (name.startsWith(u'/'))
      KESTREL_FUZZ_CHECK(archive->find(name).compare(name, Qt::CaseInsensitive) == 0,
                         "listed name found as another: " + name.toStdString());
    if (reads++ < kMaxReads) {
      if (const auto bytes = archive->read(name))
        KESTREL_FUZZ_CHECK(bytes->size() <= kMaxObjectBytes, "object read beyond the bound");
    }
  }

  const std::vector<QString> pages = archive->pages();
  KESTREL_FUZZ_CHECK(archive->hasPages() == !pages.empty(), "hasPages disagrees with pages");
  const QString topic = archive->defaultTopic();
  KESTREL_FUZZ_CHECK(pages.empty() || !topic.isEmpty(), "pages but no default topic");
  CheckFound(*archive, topic, "default topic");
  CheckFound(*archive, archive->contentsFile(), "contents file");
  CheckFound(*archive, archive->indexFile(), "index file");

  ReadSitemap(*archive, archive->contentsFile());
  ReadSitemap(*archive, archive->indexFile());
  if (!topic.isEmpty())
    if (const auto page = archive->read(topic)) (void)ExtractPageText(*page);
  return 0;
}
