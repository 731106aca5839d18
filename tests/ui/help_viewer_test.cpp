// The help viewer driven through its widgets: the demo's help file, a
// generated one, files with only some of the panes, and hostile sitemaps.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QTabWidget>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "help/help_viewer.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/help_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::SitemapItem;

const std::string kDemo = std::string(KESTREL_SOURCE_DIR) + "/tools/fixtures/demo/DemoLib.chm";

// The tree as the view holds it: names, children in parentheses.
std::string Shape(const QAbstractItemModel* model, const QModelIndex& parent = {}) {
  std::string out;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (!out.empty()) out += ",";
    out += index.data().toString().toStdString();
    if (model->rowCount(index) > 0) out += "(" + Shape(model, index) + ")";
  }
  return out;
}

std::string Shape(const std::vector<SitemapItem>& items) {
  std::string out;
  for (const SitemapItem& item : items) {
    if (!out.empty()) out += ",";
    out += item.name;
    if (!item.children.empty()) out += "(" + Shape(item.children) + ")";
  }
  return out;
}

QModelIndex Find(const QAbstractItemModel* model, const QString& name, const QModelIndex& parent = {}) {
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (index.data().toString().trimmed() == name) return index;
    if (const QModelIndex inner = Find(model, name, index); inner.isValid()) return inner;
  }
  return {};
}

// The entry a user reaches by always opening the last item.
QModelIndex Last(const QAbstractItemModel* model) {
  QModelIndex index;
  while (model->rowCount(index) > 0) index = model->index(model->rowCount(index) - 1, 0, index);
  return index;
}

std::vector<std::string> Rows(const QAbstractItemModel* model) {
  std::vector<std::string> rows;
  for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->index(row, 0).data().toString().toStdString());
  return rows;
}

std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

class HelpViewerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir = new test::TempDir; }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  ~HelpViewerTest() override { viewer.close(); }

  void open(const fs::path& file, const std::string& topic) {
    ASSERT_TRUE(viewer.open(file.string(), topic));
    show();
  }
  // Shows the window and waits for the sitemaps, which are read beside the page.
  void show() {
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    ASSERT_TRUE(QTest::qWaitFor([this] { return viewer.panesReady(); }, 60000));
  }
  void click(QAbstractItemView* view, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
      if (auto* tree = qobject_cast<QTreeView*>(view)) tree->expand(up);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }
  void clickEntry(const QString& name) { click(viewer.contentsView(), Find(viewer.contentsView()->model(), name)); }
  std::string page() const { return viewer.currentPage().toStdString(); }
  QString text() const { return viewer.browser()->toPlainText(); }
  std::string selectedEntry() const { return viewer.contentsView()->currentIndex().data().toString().toStdString(); }
  void search(const QString& words) {
    viewer.searchBox()->setText(words);
    QTest::keyClick(viewer.searchBox(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return viewer.searchReady() && !viewer.searchStatus()->text().startsWith("Preparing"); }, 60000));
  }
  std::vector<std::string> marked() const {
    std::vector<std::string> words;
    for (const QTextEdit::ExtraSelection& mark : viewer.browser()->extraSelections())
      words.push_back(mark.cursor.selectedText().toStdString());
    return words;
  }

  static test::TempDir* dir;
  HelpViewer viewer;
};

test::TempDir* HelpViewerTest::dir = nullptr;

TEST_F(HelpViewerTest, TheDemoFileWithContentsIndexAndSearch) {
  open(kDemo, "DemoOpen.html");
  EXPECT_EQ(viewer.shownPanes(), (QStringList{"Contents", "Index", "Search"}));
  EXPECT_EQ(Shape(viewer.contentsView()->model()), "DemoLib(Opening and closing(DemoOpen,DemoClose),DemoText)");
  EXPECT_EQ(selectedEntry(), "DemoOpen");  // the contents follow the page shown

  clickEntry("DemoText");
  EXPECT_EQ(page(), "/DemoText.html");
  EXPECT_TRUE(text().contains(QStringLiteral("\u201CCaf\u00E9\u201D"))) << text().toStdString();  // Windows-1252
  clickEntry("Opening and closing");  // a heading: no page of its own
  EXPECT_EQ(page(), "/DemoText.html");

  // A link on the page; the contents follow it; the keys go back and forth.
  emit viewer.browser()->anchorClicked(QUrl("DemoClose.html"));
  EXPECT_EQ(page(), "/DemoClose.html");
  EXPECT_EQ(selectedEntry(), "DemoClose");
  QTest::keyClick(viewer.contentsView(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(page(), "/DemoText.html");
  QTest::keyClick(viewer.browser(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(page(), "/DemoClose.html");

  // The index: the filter finds a keyword; one of several topics is chosen.
  viewer.panes()->setCurrentIndex(1);
  QTest::keyClicks(viewer.indexFilter(), "HAND");
  EXPECT_EQ(Rows(viewer.indexView()->model()), std::vector<std::string>{"handle"});
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  auto* topics = viewer.findChild<QMenu*>();
  ASSERT_TRUE(topics);
  ASSERT_EQ(topics->actions().size(), 2);
  EXPECT_EQ(topics->actions()[1]->text().toStdString(), "DemoText");
  topics->actions()[1]->trigger();
  topics->close();
  EXPECT_EQ(page(), "/DemoText.html");
  viewer.indexFilter()->clear();
  QTest::keyClicks(viewer.indexFilter(), "demo");
  EXPECT_EQ(viewer.indexView()->currentIndex().data().toString().toStdString(), "DemoClose");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Down);  // moves through the keywords shown
  EXPECT_EQ(viewer.indexView()->currentIndex().data().toString().toStdString(), "DemoOpen");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  EXPECT_EQ(page(), "/DemoOpen.html");

  // Ctrl+F goes to the search; it finds a page the contents do not list.
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(viewer.panes()->currentIndex(), 2);
  EXPECT_TRUE(viewer.searchBox()->hasFocus());
  search("Release");
  ASSERT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Version history"});
  EXPECT_EQ(viewer.searchStatus()->text().toStdString(), "1 topic found");
  click(viewer.searchResults(), viewer.searchResults()->model()->index(0, 0));
  EXPECT_EQ(page(), "/history.html");
  EXPECT_EQ(marked(), std::vector<std::string>{"release"});
  EXPECT_FALSE(viewer.contentsView()->currentIndex().isValid());  // a page outside the contents
  clickEntry("DemoLib");
  EXPECT_EQ(page(), "/index.html");
  EXPECT_TRUE(marked().empty());  // marks stay with the page found
  search("nowhere");
  EXPECT_EQ(viewer.searchResults()->count(), 0);
  EXPECT_EQ(viewer.searchStatus()->text().toStdString(), "No topics found");
}

TEST_F(HelpViewerTest, AGeneratedFileOfManyPages) {
  const fixtures::HelpFileSpec spec = fixtures::GeneratedHelpFile(200);
  const fs::path file = fixtures::BuildHelpFile(spec, dir->path(), "generated.chm");
  // The page is up before the sitemaps are read and the index is built.
  ASSERT_TRUE(viewer.open(file.string(), "topic0.html"));
  EXPECT_TRUE(text().contains("Topic 0 explains word0"));
  EXPECT_FALSE(viewer.panesReady());
  EXPECT_FALSE(viewer.searchReady());
  show();

  std::vector<SitemapItem> chapters;
  for (int i = 0; i < 200; ++i) {
    if (i % 20 == 0) chapters.push_back({"Chapter " + std::to_string(i / 20), "", {}});
    chapters.back().children.push_back({"Topic " + std::to_string(i), "", {}});
  }
  EXPECT_EQ(Shape(viewer.contentsView()->model()), Shape(chapters));
  EXPECT_EQ(selectedEntry(), "Chapter 0");  // the first entry of the page
  clickEntry("Topic 157");
  EXPECT_EQ(page(), "/topic157.html");
  EXPECT_EQ(selectedEntry(), "Topic 157");

  QTest::keyClicks(viewer.indexFilter(), "keyword42");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  EXPECT_EQ(page(), "/topic42.html");

  search("hiddenword");
  ASSERT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Unlisted"});
  QTest::keyClick(viewer.searchResults(), Qt::Key_Return);
  EXPECT_EQ(page(), "/unlisted.html");
  EXPECT_EQ(marked(), std::vector<std::string>{"hiddenword"});
  search("word7 common");
  EXPECT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Topic 7"});
  search("topic*");
  EXPECT_EQ(viewer.searchResults()->count(), 200);

  // Opening the same file again keeps its panes and its index.
  ASSERT_TRUE(viewer.open(file.string(), "topic3.html"));
  EXPECT_TRUE(viewer.searchReady());
  EXPECT_EQ(viewer.searchResults()->count(), 200);
  EXPECT_EQ(selectedEntry(), "Topic 3");
}

TEST_F(HelpViewerTest, OnlyPanesWithSomethingInThemAreShown) {
  const std::string toc = fixtures::BuildSitemap({{"A", "a.html", {}}});
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sitemaps;
    bool declared;
    QStringList panes;
  };
  const std::vector<Case> cases = {
      {"neither sitemap", {}, false, {"Search"}},
      {"contents only", {{"toc.hhc", toc}}, true, {"Contents", "Search"}},
      {"index only, not named in the file", {{"keys.hhk", toc}}, false, {"Index", "Search"}},
      {"empty sitemaps", {{"toc.hhc", "<html><body><ul></ul></body></html>"}, {"keys.hhk", "<ul><li></ul>"}}, true,
       {"Search"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    fixtures::HelpFileSpec spec;
    spec.files = {{"a.html", Page("A", "<p>Page a</p>")}, {"b.html", Page("B", "<p>Page b</p>")}};
    for (const auto& sitemap : c.sitemaps) {
      spec.files.push_back(sitemap);
      if (c.declared) (sitemap.first.ends_with(".hhc") ? spec.contentsFile : spec.indexFile) = sitemap.first;
    }
    open(fixtures::BuildHelpFile(spec, dir->path(), "panes" + std::to_string(n++) + ".chm"), "b.html");
    EXPECT_EQ(page(), "/b.html") << c.what;
    EXPECT_EQ(text().toStdString(), "Page b") << c.what;
    EXPECT_EQ(viewer.shownPanes(), c.panes) << c.what;
  }
}

TEST_F(HelpViewerTest, HostileSitemapsNeitherCrashNorHang) {
  std::string deep = "<html><body>";
  for (int i = 0; i < 20000; ++i)
    deep += "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"L" + std::to_string(i) +
            "\"><param name=\"Local\" value=\"a.html\"></object>";
  std::vector<SitemapItem> missing = {{"missing", "missing.html", {}},
                                      {"other file", "ms-its:Other.chm::/a.html", {}},
                                      {"script", "javascript:alert(1)", {}},
                                      {"host file", "../../../../../etc/passwd", {}},
                                      {"fragment only", "#top", {}},
                                      {"drive", "C:\\Windows\\win.ini", {}}};
  std::vector<SitemapItem> many;
  for (int i = 0; i < 20000; ++i) many.push_back({"Entry " + std::to_string(i), "p" + std::to_string(i) + ".html", {}});
  many.push_back({std::string(1 << 20, 'N'), "a.html", {}});
  std::string garbage;
  uint32_t seed = 7;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525 + 1013904223;
    static const std::string pieces[] = {"<ul>", "<li>", "</ul>", "<object type=\"text/sitemap\">", "</object>",
                                         "<param name=\"Name\" value=\"x", "<param name=\"Local\" value=\"a.html\">",
                                         "\">", std::string(1, '\0'), "&#xFFFFFFFF;", "<!--", "\xff\xfe", "<script>"};
    garbage += pieces[(seed >> 16) % 13];
  }
  struct Case {
    const char* what;
    std::string sitemap;
  };
  const std::vector<Case> cases = {
      {"twenty thousand nested lists", deep},
      {"targets that are missing or lead out of the file", fixtures::BuildSitemap(missing)},
      {"twenty thousand entries and a name of a megabyte", fixtures::BuildSitemap(many)},
      {"broken markup", garbage},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::HelpFileSpec spec;
    spec.files = {{"a.html", Page("A", "<p>Page a</p>")}, {"toc.hhc", c.sitemap}, {"keys.hhk", c.sitemap}};
    spec.contentsFile = "toc.hhc";
    spec.indexFile = "keys.hhk";
    spec.storeSitemapsOnly = true;
    open(fixtures::BuildHelpFile(spec, dir->path(), "hostile" + std::to_string(n++) + ".chm"), "a.html");
    EXPECT_EQ(page(), "/a.html");
    QAbstractItemModel* contents = viewer.contentsView()->model();
    if (contents->rowCount() == 0) continue;
    click(viewer.contentsView(), contents->index(0, 0));
    click(viewer.contentsView(), Last(contents));
    EXPECT_FALSE(text().isEmpty());
    QTest::keyClicks(viewer.indexFilter(), "e");
    QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
    if (auto* topics = viewer.findChild<QMenu*>()) topics->close();
    viewer.indexFilter()->clear();
  }

  // Where the missing targets lead.
  open(dir->path() / "hostile1.chm", "a.html");
  clickEntry("missing");
  EXPECT_TRUE(text().startsWith("This page is not in the help file")) << text().toStdString();
  for (const char* elsewhere : {"other file", "script", "fragment only", "drive"}) {
    clickEntry(elsewhere);  // not followed: the page stays
    EXPECT_EQ(page(), "/missing.html") << elsewhere;
  }
  clickEntry("host file");
  EXPECT_EQ(page(), "/etc/passwd");
  EXPECT_TRUE(text().startsWith("This page is not in the help file"));
}

}  // namespace
}  // namespace kestrel
