// CHM files compiled by chmcmd, whole and damaged: the names and pages read
// from them, what #SYSTEM names, and the search index over every page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "help/chm_archive.h"
#include "help/help_search.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/help_builder.h"
#include "tools/fixtures/library_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Compiles two CHM files once for the suite and checks what ChmArchive and BuildHelpSearchIndex
// read back from them. The larger comes from a generated spec, so its contents can be compared
// with the bytes that went in; the smaller sets nothing but its files and shows what is found
// without further settings. The tests share both as static paths and leave them unchanged: the
// damage test writes altered copies under another name. Without a help compiler the paths stay
// null, and SetUp skips each test before its body could use them.
constexpr int kPages = 300;

class ChmArchiveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!fixtures::WhyNoHelpCompiler().empty()) return;
    dir = new test::TempDir;
    generated = new fs::path(fixtures::BuildHelpFile(fixtures::GeneratedHelpFile(kPages), dir->path(), "gen.chm"));
    fixtures::HelpFileSpec plain;
    // b.html stands before a.html here, yet the test expects /a.html as the first page, so the
    // order of the spec does not decide it. The link in sub/toc.hhc is relative to that folder,
    // hence the two dots.
    plain.files = {{"b.html", "<p>b</p>"},
                   {"a.html", "<p>a</p>"},
                   {"sub/toc.hhc", fixtures::BuildSitemap({{"A", "../a.html", {}}})},
                   {"keys.hhk", fixtures::BuildSitemap({{"k", "b.html", {}}})}};
    small = new fs::path(fixtures::BuildHelpFile(plain, dir->path(), "small.chm"));
  }
  static void TearDownTestSuite() {
    // Deleting a null pointer does nothing, so this also works after SetUpTestSuite returned
    // early.
    delete generated;
    delete small;
    delete dir;
  }
  void SetUp() override {
    if (const std::string why = fixtures::WhyNoHelpCompiler(); !why.empty()) GTEST_SKIP() << why;
  }

  static test::TempDir* dir;
  static fs::path* generated;
  static fs::path* small;
};

test::TempDir* ChmArchiveTest::dir = nullptr;
fs::path* ChmArchiveTest::generated = nullptr;
fs::path* ChmArchiveTest::small = nullptr;

TEST_F(ChmArchiveTest, ReadsEveryPageAndWhatTheFileNames) {
  const auto archive = ChmArchive::Open(generated->string());
  ASSERT_TRUE(archive);
  // chmcmd points its directory header past the first listing chunk; the
  // pages listed there are found all the same.
  std::vector<QString> pages = archive->pages();
  // Topics 0 to 299 and /unlisted.html make 301.
  EXPECT_EQ(pages.size(), size_t(kPages + 1));
  const fixtures::HelpFileSpec spec = fixtures::GeneratedHelpFile(kPages);
  for (const auto& [name, bytes] : spec.files) {
    const QString path = "/" + QString::fromStdString(name);
    if (path.endsWith(".html")) {
      EXPECT_NE(std::find(pages.begin(), pages.end(), path), pages.end()) << name;
    }
    const auto read = archive->read(path);
    ASSERT_TRUE(read) << name;
    EXPECT_EQ(read->toStdString(), bytes) << name;
  }
  // Lookup ignores case, and find gives back the spelling stored in the file. Index 12 relies on
  // the generated spec listing its topics first and in order.
  EXPECT_EQ(archive->read("/TOPIC12.Html")->toStdString(), spec.files[12].second);
  EXPECT_EQ(archive->find("/topic12.HTML").toStdString(), "/topic12.html");
  EXPECT_FALSE(archive->read("/missing.html"));
  EXPECT_EQ(archive->contentsFile().toStdString(), "/contents.hhc");
  EXPECT_EQ(archive->indexFile().toStdString(), "/keywords.hhk");
  EXPECT_EQ(archive->defaultTopic().toStdString(), "/topic0.html");
  EXPECT_EQ(archive->title().toStdString(), "Generated help");
}

TEST_F(ChmArchiveTest, SitemapsAreFoundWithoutTheirRecord) {
  const auto archive = ChmArchive::Open(small->string());
  ASSERT_TRUE(archive);
  EXPECT_EQ(archive->contentsFile().toStdString(), "/sub/toc.hhc");
  EXPECT_EQ(archive->indexFile().toStdString(), "/keys.hhk");
  EXPECT_EQ(archive->defaultTopic().toStdString(), "/a.html");  // no default topic: the first page
  EXPECT_TRUE(archive->title().isEmpty() || archive->title() == "Help");
}

TEST_F(ChmArchiveTest, DamagedFilesAreRefusedOrReadWithinTheirBounds) {
  const std::string whole = test::TempDir::ReadHost(*small);
  ASSERT_GT(whole.size(), 0x200u);
  // Copies the bytes, so the offset need not be aligned. The offset is not checked, which is why
  // the size is asserted first.
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, whole.data() + at, 4);
    return v;
  };
  // The low half of a 64-bit field; the case with the directory past the end overwrites all eight
  // bytes.
  const size_t directory = u32(0x48);
  const size_t firstChunk = directory + u32(directory + 8);
  struct Case {
    const char* what;
    size_t at;           // where to write, or the length to cut to when bytes is empty
    std::string bytes;
    bool refused;        // known to be no CHM file before chmlib sees it
  };
  // Values with zero bytes state their length, because a plain literal would end at the first
  // zero. Little-endian, 00 00 00 00 01 00 00 00 is 0x100000000, which is 4 GiB. Where refused is
  // false, opening and failing to open both pass.
  const std::vector<Case> cases = {
      {"empty", 0, "", true},
      {"cut in the header", 0x30, "", true},
      {"cut in the directory", firstChunk + 0x40, "", false},
      {"cut in the content", whole.size() - 100, "", false},
      {"directory past the end", 0x48, std::string("\xff\xff\xff\x7f\0\0\0\0", 8), true},
      {"directory of 4 GiB", 0x50, std::string("\0\0\0\0\1\0\0\0", 8), true},
      {"chunks of no size", directory + 0x10, std::string(4, '\0'), true},
      {"chunks of 4 GiB", directory + 0x10, "\xff\xff\xff\xff", true},
      {"free space beyond the chunk", firstChunk + 4, "\xff\xff\xff\x0f", false},
      {"a name longer than the chunk", firstChunk + 0x14, "\xff\xff\x7f", false},
      {"numbers that never end", firstChunk + 0x14, std::string(64, '\xff'), false},
  };
  for (const Case& c : cases) {
    std::string bytes = whole;
    if (c.bytes.empty()) {
      bytes.resize(c.at);
    } else {
      // Replaces as many bytes as it puts in, so everything behind them keeps its offset.
      bytes.replace(c.at, c.bytes.size(), c.bytes);
    }
    const fs::path file = fixtures::WriteHostFile(dir->path() / "damaged.chm", bytes);
    const auto archive = ChmArchive::Open(file.string());
    if (c.refused) {
      EXPECT_FALSE(archive) << c.what;
    }
    if (archive) {
      // The results do not matter: reading each listed name leads the parser through the damaged
      // parts, and the test passes if it comes back.
      for (const QString& name : archive->names()) (void)archive->read(name);
      (void)archive->defaultTopic();
    }
  }
}

TEST_F(ChmArchiveTest, TheSearchIndexHoldsEveryPage) {
  std::atomic<bool> cancel = false;
  std::pair<int, int> last;
  const auto index =
      BuildHelpSearchIndex(generated->string(), cancel, [&](int done, int total) { last = {done, total}; });
  ASSERT_TRUE(index);
  EXPECT_EQ(index->pageCount(), kPages + 1);
  // The last progress report must have reached the total.
  EXPECT_EQ(last, std::make_pair(kPages + 1, kPages + 1));
  const std::vector<SearchHit> hidden = index->search("hiddenword");
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].path.toStdString(), "/unlisted.html");
  EXPECT_EQ(hidden[0].title.toStdString(), "Unlisted");
  EXPECT_EQ(index->search("common").size(), size_t(kPages));
  EXPECT_EQ(index->search("topic 7").front().path.toStdString(), "/topic7.html");

  cancel = true;
  EXPECT_FALSE(BuildHelpSearchIndex(generated->string(), cancel));
  // Reset, so that the next failure comes from the missing file and not from the flag.
  cancel = false;
  EXPECT_FALSE(BuildHelpSearchIndex((dir->path() / "none.chm").string(), cancel));
}

}  // namespace
}  // namespace kestrel
