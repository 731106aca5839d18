// The help viewer driven through its widgets: the demo's help file, a
// generated one, files with only some of the panes, and hostile sitemaps;
// the page's look and zoom, finding in it, printing, bookmarks, and what the
// window keeps across runs and reopenings.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "help/find_bar.h"
#include "help/help_viewer.h"
#include "help/open_help.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/help_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::SitemapItem;

// An absolute path built from a compile-time macro, so the tests find the file whatever directory
// they are run from.
const std::string kDemo = std::string(KESTREL_SOURCE_DIR) + "/tools/fixtures/demo/DemoLib.chm";

// The tree as the view holds it: names, children in parentheses.
std::string Shape(const QAbstractItemModel* model, const QModelIndex& parent = {}) {
  // Commas stand only between siblings, and an entry's children follow it directly in parentheses.
  // A parent A with children B and C, followed by D, gives "A(B,C),D".
  std::string out;
  for (int row = 0; row < model->rowCount(parent); ++row) {
    const QModelIndex index = model->index(row, 0, parent);
    if (!out.empty()) out += ",";
    out += index.data().toString().toStdString();
    if (model->rowCount(index) > 0) out += "(" + Shape(model, index) + ")";
  }
  return out;
}

// Writes the same notation as the overload for models, so that an expected tree can be compared
// with the one shown as two strings. A change to the format has to be made in both.
std::string Shape(const std::vector<SitemapItem>& items) {
  std::string out;
  for (const SitemapItem& item : items) {
    if (!out.empty()) out += ",";
    out += item.name;
    if (!item.children.empty()) out += "(" + Shape(item.children) + ")";
  }
  return out;
}

// Searches depth first, testing an entry before its children, so the first match in display order
// wins when a name occurs twice. An invalid parent means the top level, and an invalid result
// means no such entry.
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
  // Walks down in a loop instead of recursing, because the hostile sitemaps nest up to twenty
  // thousand levels. The invalid start index is the root, and it is also what an empty model
  // returns.
  QModelIndex index;
  while (model->rowCount(index) > 0) index = model->index(model->rowCount(index) - 1, 0, index);
  return index;
}

// Reads the top level only, which is enough for the flat keyword and result lists.
std::vector<std::string> Rows(const QAbstractItemModel* model) {
  std::vector<std::string> rows;
  for (int row = 0; row < model->rowCount(); ++row) rows.push_back(model->index(row, 0).data().toString().toStdString());
  return rows;
}

// Title and body go in as they are, without escaping, so callers can pass markup and must escape
// whatever they want shown literally.
std::string Page(const std::string& title, const std::string& body) {
  return "<html><head><title>" + title + "</title></head><body>" + body + "</body></html>";
}

// Pages that set their own look: a linked style sheet, an inline one and a
// font tag, and text to find.
fixtures::HelpFileSpec StyledFile() {
  // The tests depend on these very texts. The find test counts four hits for "alpha" in find.html
  // (Alpha, alpha, ALPHA, alpha), two of them in lower case, and the zoom test scales the 16pt of
  // the .note rule.
  fixtures::HelpFileSpec spec;
  const std::string head =
      "<head><title>Styled</title><link rel=\"stylesheet\" type=\"text/css\" href=\"css/help.css\">"
      "<style>.inline { font-weight: bold }</style></head>";
  spec.files = {
      {"styled.html", "<html>" + head +
                          "<body><h1>Heading</h1><p>Body text with <code>Code()</code> inside.</p>"
                          "<p class=\"note\">Note from the sheet</p><p class=\"inline\">Inline rule</p>"
                          "<p><font size=\"1\">Small print</font> and <a href=\"other.html\">another page</a>.</p>"
                          "</body></html>"},
      {"other.html", "<html>" + head + "<body><p class=\"note\">Other note</p></body></html>"},
      {"find.html", Page("Find", "<p>Alpha beta alpha.</p><p>ALPHA gamma alpha!</p>")},
      {"css/help.css", ".note { font-size: 16pt; color: #c00000 }"},
  };
  spec.defaultTopic = "styled.html";
  return spec;
}

void Settle() {
  // Layouts and splitters adjust in posted events, which may post more.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Settings of the test's own, in a folder that goes with it; the folder
// used before comes back afterwards.
class SettingsFolder {
 public:
  // QSettings can set its folder but has no call that returns it, so the folder is worked out from
  // the file name of a probe that is never written. From "<folder>/probe/probe.ini", dropping the
  // file name and then the organisation leaves "<folder>". setPath affects only settings objects
  // created afterwards.
  SettingsFolder() {
    const QSettings probe(QSettings::IniFormat, QSettings::UserScope, "probe", "probe");
    before_ = QFileInfo(QFileInfo(probe.fileName()).path()).path();
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(dir_.path().string()));
  }
  // The body runs before the members are destroyed, so the path no longer points into dir_ by the
  // time that goes. Instances may be nested, as some tests do inside the fixture's own: the inner
  // one puts back the outer one's folder.
  ~SettingsFolder() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, before_); }
  SettingsFolder(const SettingsFolder&) = delete;
  SettingsFolder& operator=(const SettingsFolder&) = delete;

 private:
  test::TempDir dir_;
  QString before_;
};

// The folder and the styled help file are shared by the whole suite, while every test gets a new
// viewer and new settings. Files built by different tests therefore land in one folder and need
// different names.
class HelpViewerTest : public ::testing::Test {
 protected:
  // Without a help compiler both pointers stay null. That is harmless because SetUp then skips
  // each test before its body could dereference them.
  static void SetUpTestSuite() {
    if (!fixtures::WhyNoHelpCompiler().empty()) return;
    dir = new test::TempDir;
    styled = new fs::path(fixtures::BuildHelpFile(StyledFile(), dir->path(), "styled.chm"));
  }
  // Skipping here keeps the test body from running, but the fixture's members, the viewer among
  // them, have already been constructed and are destroyed as usual.
  void SetUp() override {
    if (const std::string why = fixtures::WhyNoHelpCompiler(); !why.empty()) GTEST_SKIP() << why;
  }
  // Also runs when nothing was built, in which case both deletes act on null.
  static void TearDownTestSuite() {
    delete styled;
    styled = nullptr;
    delete dir;
    dir = nullptr;
  }

  // Closes a window that a test left open while the settings still lead into the test's folder.
  // The members are destroyed only after this body.
  ~HelpViewerTest() override { viewer.close(); }

  // A failed ASSERT inside this and the other helpers returns from the helper only, not from the
  // test. The test goes on, so later failures may merely follow from the first one.
  void open(const fs::path& file, const std::string& topic) { open(viewer, file, topic); }
  static void open(HelpViewer& which, const fs::path& file, const std::string& topic) {
    ASSERT_TRUE(which.open(file.string(), topic));
    show(which);
  }
  // Shows the window and waits for the sitemaps, which are read beside the page.
  void show() { show(viewer); }
  // The window has to be active, or key presses and focus checks would not work as for a user.
  // Panes that are ready do not mean that the search index is; search() waits for that separately.
  static void show(HelpViewer& which) {
    which.show();
    which.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&which));
    ASSERT_TRUE(QTest::qWaitFor([&which] { return which.panesReady(); }, uitest::kHangMs));
    Settle();
  }
  // The order matters. An entry below a collapsed parent has no rectangle, so all its ancestors
  // are expanded first, and scrolling then brings the row into the viewport before its position is
  // read. Lists fail the cast and have no ancestors to expand. The click goes to the viewport,
  // since that is the widget which receives mouse events in an item view.
  void click(QAbstractItemView* view, const QModelIndex& index) {
    ASSERT_TRUE(index.isValid());
    for (QModelIndex up = index.parent(); up.isValid(); up = up.parent())
      if (auto* tree = qobject_cast<QTreeView*>(view)) tree->expand(up);
    view->scrollTo(index);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  }
  // A name that is not in the tree gives an invalid index, which fails the assertion in click().
  void clickEntry(const QString& name) { click(viewer.contentsView(), Find(viewer.contentsView()->model(), name)); }
  // The path inside the help file, with a leading slash, as in "/DemoText.html".
  std::string page() const { return viewer.currentPage().toStdString(); }
  QString text() const { return viewer.browser()->toPlainText(); }
  // Empty when no entry is current, because an invalid index yields an empty value.
  std::string selectedEntry() const { return viewer.contentsView()->currentIndex().data().toString().toStdString(); }
  // The index may still be under construction when Return is pressed. Waiting for it, and for the
  // "Preparing" status to go, lets callers read the results straight after the call.
  void search(const QString& words) {
    viewer.searchBox()->setText(words);
    QTest::keyClick(viewer.searchBox(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] { return viewer.searchReady() && !viewer.searchStatus()->text().startsWith("Preparing"); },
                                uitest::kHangMs));
  }
  // Search marks are extra selections laid over the page, not changes to its document. The words
  // come back as the page spells them, not as they were typed.
  std::vector<std::string> marked() const {
    std::vector<std::string> words;
    for (const QTextEdit::ExtraSelection& mark : viewer.browser()->extraSelections())
      words.push_back(mark.cursor.selectedText().toStdString());
    return words;
  }

  // The format of the text on the page (of its last character).
  static QTextCharFormat FormatOf(const HelpViewer& which, const QString& text) {
    // The search ignores case and takes the first hit from the top, so a text passed here should
    // occur first where its format is meant. A missing text is reported, and the test then
    // continues with a default format.
    const QTextCursor found = which.browser()->document()->find(text);
    EXPECT_FALSE(found.isNull()) << text.toStdString();
    return found.charFormat();
  }
  QTextCharFormat formatOf(const QString& text) const { return FormatOf(viewer, text); }
  // The size of the font actually used, in whole pixels. Comparisons of scaled sizes therefore
  // need a tolerance of one pixel.
  int pixels(const QString& text) const { return QFontInfo(formatOf(text).font()).pixelSize(); }
  // The side panes are the splitter's first part and the page its second.
  int paneWidth() const { return viewer.splitter()->sizes().value(0); }
  // Looks the tab up by its label, since a pane's position depends on which panes the file has.
  // When no tab has the name nothing is clicked, and the checks after the call have to notice.
  void clickTab(const QString& name) {
    QTabBar* tabs = viewer.panes()->tabBar();
    for (int i = 0; i < tabs->count(); ++i)
      if (tabs->tabText(i) == name) QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(i).center());
    Settle();
  }
  // A hit of the find bar is the page's own text selection, so this is empty when nothing was
  // found.
  std::string found() const { return viewer.browser()->textCursor().selectedText().toStdString(); }
  std::string findStatus() { return viewer.findBar()->status()->text().toStdString(); }
  // Takes the viewer as a parameter so that a second one, standing for the next run of the
  // program, can be asked as well.
  static std::vector<std::string> bookmarks(HelpViewer& which) {
    std::vector<std::string> names;
    for (int row = 0; row < which.bookmarkList()->count(); ++row)
      names.push_back(which.bookmarkList()->item(row)->text().toStdString());
    return names;
  }

  // Created in SetUpTestSuite and owned by the suite. Null whenever the tests are skipped.
  static test::TempDir* dir;
  static fs::path* styled;
  SettingsFolder settings;  // before the viewer, which reads them
  HelpViewer viewer;
};

test::TempDir* HelpViewerTest::dir = nullptr;
fs::path* HelpViewerTest::styled = nullptr;

TEST_F(HelpViewerTest, TheDemoFileWithContentsIndexAndSearch) {
  // This test runs through one session, and each step starts from the page and pane the one before
  // left.
  open(kDemo, "DemoOpen.html");
  EXPECT_EQ(viewer.shownPanes(), (QStringList{"Contents", "Index", "Search", "Bookmarks"}));
  EXPECT_FALSE(viewer.windowIcon().pixmap(32).isNull());  // the program's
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
  // The click on the heading opened no page and so left no trace in the history, which holds
  // DemoOpen, DemoText, DemoClose. One step back from DemoClose is DemoText. The keys are tried
  // once from the tree and once from the page, as both must pass them on.
  QTest::keyClick(viewer.contentsView(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(page(), "/DemoText.html");
  QTest::keyClick(viewer.browser(), Qt::Key_Right, Qt::AltModifier);
  EXPECT_EQ(page(), "/DemoClose.html");

  // The index: the filter finds a keyword; one of several topics is chosen.
  viewer.panes()->setCurrentIndex(1);
  // Typed in capitals to show that the filter ignores case.
  QTest::keyClicks(viewer.indexFilter(), "HAND");
  EXPECT_EQ(Rows(viewer.indexView()->model()), std::vector<std::string>{"handle"});
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  // The keyword leads to two topics, so Return opens a menu instead of a page. The menu is a child
  // of the viewer and does not block, which is why the test can go on and read its actions.
  auto* topics = viewer.findChild<QMenu*>();
  ASSERT_TRUE(topics);
  ASSERT_EQ(topics->actions().size(), 2);
  EXPECT_EQ(topics->actions()[1]->text().toStdString(), "DemoText");
  topics->actions()[1]->trigger();
  // Triggering an action from code leaves the menu open, unlike a user's click, and an open popup
  // would take the keys that follow.
  topics->close();
  EXPECT_EQ(page(), "/DemoText.html");
  viewer.indexFilter()->clear();
  QTest::keyClicks(viewer.indexFilter(), "demo");
  // With several keywords left the first one is current at once, so Return would work without
  // moving. The focus stays in the filter while Down moves the row in the list.
  EXPECT_EQ(viewer.indexView()->currentIndex().data().toString().toStdString(), "DemoClose");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Down);  // moves through the keywords shown
  EXPECT_EQ(viewer.indexView()->currentIndex().data().toString().toStdString(), "DemoOpen");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  EXPECT_EQ(page(), "/DemoOpen.html");

  // Ctrl+Shift+F goes to the search; it finds a page the contents do not list.
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  // Contents, Index and Search are all shown for this file, so the search is the third tab.
  EXPECT_EQ(viewer.panes()->currentIndex(), 2);
  EXPECT_TRUE(viewer.searchBox()->hasFocus());
  search("Release");
  ASSERT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Version history"});
  EXPECT_EQ(viewer.searchStatus()->text().toStdString(), "1 topic found");
  click(viewer.searchResults(), viewer.searchResults()->model()->index(0, 0));
  EXPECT_EQ(page(), "/history.html");
  // The search was for "Release" and the mark is "release": matching ignores case, and the mark
  // covers the page's own spelling.
  EXPECT_EQ(marked(), std::vector<std::string>{"release"});
  EXPECT_FALSE(viewer.contentsView()->currentIndex().isValid());  // a page outside the contents
  clickEntry("DemoLib");
  EXPECT_EQ(page(), "/index.html");
  EXPECT_TRUE(marked().empty());  // marks stay with the page found
  search("nowhere");
  // A search without hits also has to clear the list of the search before it.
  EXPECT_EQ(viewer.searchResults()->count(), 0);
  EXPECT_EQ(viewer.searchStatus()->text().toStdString(), "No topics found");
}

TEST_F(HelpViewerTest, AGeneratedFileOfManyPages) {
  const fixtures::HelpFileSpec spec = fixtures::GeneratedHelpFile(200);
  const fs::path file = fixtures::BuildHelpFile(spec, dir->path(), "generated.chm");
  // The page is up before the sitemaps are read and the index is built.
  ASSERT_TRUE(viewer.open(file.string(), "topic0.html"));
  // No events are processed between open() and these checks, so they see the page loaded while the
  // background work cannot have been reported as finished yet.
  EXPECT_TRUE(text().contains("Topic 0 explains word0"));
  EXPECT_FALSE(viewer.panesReady());
  EXPECT_FALSE(viewer.searchReady());
  show();

  // Twenty topics to a chapter: topic 157 belongs to chapter 157 / 20 = 7. The targets stay empty
  // because Shape compares only names and nesting.
  std::vector<SitemapItem> chapters;
  for (int i = 0; i < 200; ++i) {
    if (i % 20 == 0) chapters.push_back({"Chapter " + std::to_string(i / 20), "", {}});
    chapters.back().children.push_back({"Topic " + std::to_string(i), "", {}});
  }
  EXPECT_EQ(Shape(viewer.contentsView()->model()), Shape(chapters));
  EXPECT_EQ(selectedEntry(), "Chapter 0");  // the first entry of the page
  // The entry sits in a collapsed chapter, which click() opens first.
  clickEntry("Topic 157");
  EXPECT_EQ(page(), "/topic157.html");
  EXPECT_EQ(selectedEntry(), "Topic 157");

  // This keyword has one topic, so Return goes to the page without a menu in between.
  QTest::keyClicks(viewer.indexFilter(), "keyword42");
  QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
  EXPECT_EQ(page(), "/topic42.html");

  search("hiddenword");
  ASSERT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Unlisted"});
  QTest::keyClick(viewer.searchResults(), Qt::Key_Return);
  EXPECT_EQ(page(), "/unlisted.html");
  EXPECT_EQ(marked(), std::vector<std::string>{"hiddenword"});
  // Several words narrow the search: a page has to contain all of them.
  search("word7 common");
  EXPECT_EQ(Rows(viewer.searchResults()->model()), std::vector<std::string>{"Topic 7"});
  // A star at the end of a word matches every word that begins that way.
  search("topic*");
  EXPECT_EQ(viewer.searchResults()->count(), 200);

  // Opening the same file again keeps its panes and its index.
  ASSERT_TRUE(viewer.open(file.string(), "topic3.html"));
  // Checked without waiting: the index must still be there, not quickly rebuilt. The 200 results
  // are those of the "topic*" search above, as the viewer was not closed in between. After a close
  // it would start with an empty list.
  EXPECT_TRUE(viewer.searchReady());
  EXPECT_EQ(viewer.searchResults()->count(), 200);
  EXPECT_EQ(selectedEntry(), "Topic 3");
}

TEST_F(HelpViewerTest, OnlyPanesWithSomethingInThemAreShown) {
  // Contents and index files share one format, so this one entry serves as either in the cases
  // below.
  const std::string toc = fixtures::BuildSitemap({{"A", "a.html", {}}});
  // With declared set, the help file names its sitemaps; otherwise they are merely stored in it
  // and the viewer has to find them by itself.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> sitemaps;
    bool declared;
    QStringList panes;
  };
  const std::vector<Case> cases = {
      {"neither sitemap", {}, false, {"Search", "Bookmarks"}},
      {"contents only", {{"toc.hhc", toc}}, true, {"Contents", "Search", "Bookmarks"}},
      {"index only, not named in the file", {{"keys.hhk", toc}}, false, {"Index", "Search", "Bookmarks"}},
      {"empty sitemaps", {{"toc.hhc", "<html><body><ul></ul></body></html>"}, {"keys.hhk", "<ul><li></ul>"}}, true,
       {"Search", "Bookmarks"}},
  };
  // Numbers the files, so each case opens a different one in the same viewer. Panes thus have to
  // disappear and come back as the cases change.
  int n = 0;
  for (const Case& c : cases) {
    fixtures::HelpFileSpec spec;
    // The page opened is b.html, which no sitemap lists, so showing it cannot depend on the panes.
    spec.files = {{"a.html", Page("A", "<p>Page a</p>")}, {"b.html", Page("B", "<p>Page b</p>")}};
    for (const auto& sitemap : c.sitemaps) {
      spec.files.push_back(sitemap);
      // The conditional expression yields the field itself, so the name is assigned to
      // contentsFile or indexFile according to the suffix.
      if (c.declared) (sitemap.first.ends_with(".hhc") ? spec.contentsFile : spec.indexFile) = sitemap.first;
    }
    open(fixtures::BuildHelpFile(spec, dir->path(), "panes" + std::to_string(n++) + ".chm"), "b.html");
    EXPECT_EQ(page(), "/b.html") << c.what;
    EXPECT_EQ(text().toStdString(), "Page b") << c.what;
    EXPECT_EQ(viewer.shownPanes(), c.panes) << c.what;
  }
}

TEST_F(HelpViewerTest, HostileSitemapsNeitherCrashNorHang) {
  // None of the lists is closed, so each entry becomes a child of the one before and the tree is
  // as deep as it has entries.
  std::string deep = "<html><body>";
  for (int i = 0; i < 20000; ++i)
    deep += "<ul><li><object type=\"text/sitemap\"><param name=\"Name\" value=\"L" + std::to_string(i) +
            "\"><param name=\"Local\" value=\"a.html\"></object>";
  // The names are used again at the end of the test, where each target is followed and the
  // resulting page checked.
  std::vector<SitemapItem> missing = {{"missing", "missing.html", {}},
                                      {"other file", "ms-its:Other.chm::/a.html", {}},
                                      {"script", "javascript:alert(1)", {}},
                                      {"host file", "../../../../../etc/passwd", {}},
                                      {"fragment only", "#top", {}},
                                      {"drive", "C:\\Windows\\win.ini", {}}};
  std::vector<SitemapItem> many;
  for (int i = 0; i < 20000; ++i) many.push_back({"Entry " + std::to_string(i), "p" + std::to_string(i) + ".html", {}});
  // A single name of 1,048,576 characters, put last so that the click on the last entry hits it.
  many.push_back({std::string(1 << 20, 'N'), "a.html", {}});
  std::string garbage;
  // A fixed seed makes the garbage the same on every run, so a failure can be repeated. The
  // unsigned arithmetic wraps by definition. The choice uses the upper bits because the low bits
  // of such a generator repeat quickly.
  uint32_t seed = 7;
  for (int i = 0; i < 200000; ++i) {
    seed = seed * 1664525 + 1013904223;
    static const std::string pieces[] = {"<ul>", "<li>", "</ul>", "<object type=\"text/sitemap\">", "</object>",
                                         "<param name=\"Name\" value=\"x", "<param name=\"Local\" value=\"a.html\">",
                                         "\">", std::string(1, '\0'), "&#xFFFFFFFF;", "<!--", "\xff\xfe", "<script>"};
    // The 13 is the number of pieces above and has to change along with them.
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
    // Broken markup may leave no entry at all, which is an acceptable outcome; there is then
    // nothing to click.
    if (contents->rowCount() == 0) continue;
    click(viewer.contentsView(), contents->index(0, 0));
    // For the nested lists this expands every one of the twenty thousand levels on the way down,
    // which tests the view as well as the parser.
    click(viewer.contentsView(), Last(contents));
    EXPECT_FALSE(text().isEmpty());
    // A single letter keeps many keywords in the filtered list. Return may open a page or a menu
    // depending on the keyword, so a menu is closed only if there is one.
    QTest::keyClicks(viewer.indexFilter(), "e");
    QTest::keyClick(viewer.indexFilter(), Qt::Key_Return);
    if (auto* topics = viewer.findChild<QMenu*>()) topics->close();
    viewer.indexFilter()->clear();
  }

  // Where the missing targets lead.
  open(dir->path() / "hostile1.chm", "a.html");
  // File number 1 is the second case, the one built from the entries in missing.
  clickEntry("missing");
  EXPECT_TRUE(text().startsWith("This page is not in the help file")) << text().toStdString();
  for (const char* elsewhere : {"other file", "script", "fragment only", "drive"}) {
    clickEntry(elsewhere);  // not followed: the page stays
    EXPECT_EQ(page(), "/missing.html") << elsewhere;
  }
  // The steps upward stop at the root of the help file, so "../../../../../etc/passwd" becomes
  // "/etc/passwd" inside it. There is no such page there, and the viewer says so instead of
  // reading from the disk.
  clickEntry("host file");
  EXPECT_EQ(page(), "/etc/passwd");
  EXPECT_TRUE(text().startsWith("This page is not in the help file"));
}

TEST_F(HelpViewerTest, PagesAreSetAsTheirMarkupAndStyleSheetsSay) {
  open(*styled, "styled.html");
  // The body text is the measure for everything below, so the checks hold whatever font and size
  // the machine uses.
  const QTextCharFormat body = formatOf("Body text");
  const QFontMetricsF bodyMetrics(body.font());
  const QFont heading = formatOf("Heading").font();
  EXPECT_TRUE(QFontInfo(heading).bold());
  // One and a half times the body size in whole numbers: a body of 13 pixels asks for at least 13
  // * 3 / 2 = 19.
  EXPECT_GE(QFontInfo(heading).pixelSize(), QFontInfo(body.font()).pixelSize() * 3 / 2);
  EXPECT_GT(QFontMetricsF(heading).xHeight(), bodyMetrics.xHeight() * 1.4);
  // Code is set in a fixed face no larger than the text around it.
  const QFont code = formatOf("Code()").font();
  EXPECT_TRUE(uitest::Monospaced(code));
  EXPECT_FALSE(uitest::Monospaced(body.font()));
  EXPECT_LE(QFontInfo(code).pixelSize(), QFontInfo(body.font()).pixelSize());
  // Fixed-width faces often look larger than others at the same nominal size, so the drawn height
  // is compared too. The five percent allow for differences between fonts.
  EXPECT_LE(QFontMetricsF(code).xHeight(), bodyMetrics.xHeight() * 1.05);
  EXPECT_LE(QFontMetricsF(code).height(), bodyMetrics.height() * 1.05);
  // The page's own style sheets, linked and inline, and its font tags.
  EXPECT_EQ(formatOf("Note from the sheet").fontPointSize(), 16);
  EXPECT_EQ(formatOf("Note from the sheet").foreground().color(), QColor("#c00000"));
  EXPECT_TRUE(QFontInfo(formatOf("Inline rule").font()).bold());
  // The font tag gives a relative size, so only the order of the two can be checked.
  EXPECT_LT(pixels("Small print"), pixels("Body text"));
}

TEST_F(HelpViewerTest, ZoomScalesEverySizeOnThePageAndIsRemembered) {
  open(*styled, "styled.html");
  // Measured at 100 %, where a viewer with empty settings starts; the steps below compare against
  // these sizes.
  const int body = pixels("Body text"), heading = pixels("Heading");
  // Sent straight to the viewport, where the page receives its wheel events. A delta of 120 is one
  // notch of an ordinary wheel.
  auto wheel = [this](int delta, Qt::KeyboardModifiers modifiers) {
    QWidget* page = viewer.browser()->viewport();
    const QPointF at = page->rect().center();
    QWheelEvent event(at, page->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
    QApplication::sendEvent(page, &event);
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    int zoom;
  };
  // Each step starts at the zoom the one before left, so the order cannot be changed. The half
  // notches add up: 60 + 60 = 120 makes one step, from 110 to 125. A single event of -240 makes
  // two, from 125 over 110 to 100.
  const std::vector<Step> steps = {
      {"Ctrl+Plus", [this] { QTest::keyClick(viewer.browser(), Qt::Key_Plus, Qt::ControlModifier); }, 110},
      {"Ctrl+=", [this] { QTest::keyClick(viewer.browser(), Qt::Key_Equal, Qt::ControlModifier); }, 125},
      {"Ctrl+Minus", [this] { QTest::keyClick(viewer.browser(), Qt::Key_Minus, Qt::ControlModifier); }, 110},
      {"Ctrl+0", [this] { QTest::keyClick(viewer.browser(), Qt::Key_0, Qt::ControlModifier); }, 100},
      {"Ctrl+wheel up a notch", [&] { wheel(120, Qt::ControlModifier); }, 110},
      {"two half notches", [&] { wheel(60, Qt::ControlModifier), wheel(60, Qt::ControlModifier); }, 125},
      {"wheel without Ctrl", [&] { wheel(-120, {}); }, 125},
      {"Ctrl+wheel down two notches", [&] { wheel(-240, Qt::ControlModifier); }, 100},
      {"the toolbar's larger button, twice",
       [this] {
         // The button has no accessor, so it is recognised by the start of its tooltip.
         for (QToolButton* button : viewer.findChildren<QToolButton*>())
           if (button->toolTip().startsWith("Larger")) button->click(), button->click();
       },
       125},
      {"Ctrl+Plus past the largest", [this] {
         // Far more presses than there are steps; the zoom has to stop at the last one.
         for (int i = 0; i < 20; ++i) QTest::keyClick(viewer.browser(), Qt::Key_Plus, Qt::ControlModifier);
       }, HelpViewer::ZoomSteps().back()},
      {"Ctrl+Minus to 150 %", [this] {
         for (int i = 0; i < 4; ++i) QTest::keyClick(viewer.browser(), Qt::Key_Minus, Qt::ControlModifier);
       }, 150},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(viewer.browser()->zoom(), step.zoom);
    // Every size scales alike, those the page gives itself too.
    EXPECT_NEAR(pixels("Body text"), body * step.zoom / 100.0, 1.0);
    // Pixel sizes are whole numbers, hence the tolerance. The point size below is not rounded and
    // has to match exactly.
    EXPECT_NEAR(pixels("Heading"), heading * step.zoom / 100.0, 1.0);
    EXPECT_DOUBLE_EQ(formatOf("Note from the sheet").fontPointSize(), 16 * step.zoom / 100.0);
  }
  // Other pages and the way back keep it.
  emit viewer.browser()->anchorClicked(QUrl("other.html"));
  // The sheet's 16pt at the 150 % of the last step make 24.
  EXPECT_DOUBLE_EQ(formatOf("Other note").fontPointSize(), 24);
  viewer.browser()->backward();
  EXPECT_DOUBLE_EQ(formatOf("Note from the sheet").fontPointSize(), 24);
  // Closed before the next viewer is made, since that one reads the settings when it is
  // constructed. Both use the fixture's folder.
  viewer.close();

  HelpViewer restarted;
  open(restarted, *styled, "other.html");
  EXPECT_EQ(restarted.browser()->zoom(), 150);
  EXPECT_DOUBLE_EQ(FormatOf(restarted, "Other note").fontPointSize(), 24);
}

TEST_F(HelpViewerTest, FindBarStepsThroughThePageAndLeavesThePanesAlone) {
  open(*styled, "find.html");
  // Taken before the bar appears, to show later that neither the bar nor the search takes width
  // from or gives it to the panes.
  const int width = paneWidth();
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier);
  Settle();
  ASSERT_TRUE(viewer.findBar()->isVisible());
  EXPECT_TRUE(viewer.findBar()->field()->hasFocus());
  EXPECT_EQ(paneWidth(), width);

  QLineEdit* field = viewer.findBar()->field();
  QTest::keyClicks(field, "alpha");
  struct Step {
    const char* what;
    std::function<void()> act;
    std::string found;
    std::string status;
  };
  // The steps build on each other. Of the four hits Alpha, alpha, ALPHA, alpha, matching case
  // keeps the second and the fourth. The bar stood on the fourth, which becomes "2 of 2", and the
  // next Enter wraps to "1 of 2". Switching case off again stays on ALPHA and merely renumbers it
  // from "1 of 1" to "3 of 4". The last step appends to the field, making "ALPHAx".
  const std::vector<Step> steps = {
      {"typed", [] {}, "Alpha", "1 of 4"},
      {"Enter", [&] { QTest::keyClick(field, Qt::Key_Return); }, "alpha", "2 of 4"},
      {"F3", [&] { QTest::keyClick(field, Qt::Key_F3); }, "ALPHA", "3 of 4"},
      {"Shift+Enter", [&] { QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier); }, "alpha", "2 of 4"},
      {"next button, twice", [this] { viewer.findBar()->nextButton()->click(), viewer.findBar()->nextButton()->click(); },
       "alpha", "4 of 4"},
      {"past the last", [&] { QTest::keyClick(field, Qt::Key_Return); }, "Alpha", "1 of 4, from the top"},
      {"before the first", [this] { viewer.findBar()->previousButton()->click(); }, "alpha", "4 of 4, from the bottom"},
      {"match case", [this] { viewer.findBar()->matchCase()->click(); }, "alpha", "2 of 2"},
      {"match case, Enter", [&] { QTest::keyClick(field, Qt::Key_Return); }, "alpha", "1 of 2, from the top"},
      {"upper case typed", [&] { field->selectAll(), QTest::keyClicks(field, "ALPHA"); }, "ALPHA", "1 of 1"},
      {"case no longer matched", [this] { viewer.findBar()->matchCase()->click(); }, "ALPHA", "3 of 4"},
      {"nothing like it", [&] { QTest::keyClicks(field, "x"); }, "", "Not found"},
  };
  // The first step does nothing: typing alone has to have found the first hit already.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(found(), step.found);
    EXPECT_EQ(findStatus(), step.status);
  }
  // Escape ends finding, not the viewer; the page takes the keys again.
  QTest::keyClick(field, Qt::Key_Escape);
  EXPECT_TRUE(viewer.isVisible());
  EXPECT_FALSE(viewer.findBar()->isVisible());
  EXPECT_TRUE(viewer.browser()->hasFocus());

  // A selection on the page is what Ctrl+F looks for.
  QTextCursor gamma = viewer.browser()->document()->find("gamma");
  viewer.browser()->setTextCursor(gamma);
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(field->text().toStdString(), "gamma");
  // The text taken over is itself selected, so typing replaces it.
  EXPECT_EQ(field->selectedText().toStdString(), "gamma");

  // The full-text search has its own key; neither widens the side pane.
  QTest::keyClick(field, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  Settle();
  EXPECT_EQ(viewer.panes()->tabText(viewer.panes()->currentIndex()).toStdString(), "Search");
  EXPECT_TRUE(viewer.searchBox()->hasFocus());
  EXPECT_EQ(paneWidth(), width);
}

TEST_F(HelpViewerTest, CtrlPPrintsThePageToPdf) {
  open(*styled, "styled.html");
  // Zoomed away from 100 % first, so the last check can tell whether printing left the zoom alone.
  QTest::keyClick(viewer.browser(), Qt::Key_Plus, Qt::ControlModifier);
  const fs::path pdf = dir->path() / "printed.pdf";
  viewer.printer()->setOutputFormat(QPrinter::PdfFormat);
  viewer.printer()->setOutputFileName(QString::fromStdString(pdf.string()));
  bool asked = false;
  // The print dialog is modal and runs its own event loop inside the key press below. The timer
  // therefore has to be set up beforehand: it fires within that loop and accepts the dialog, and
  // only then does keyClick return.
  QTimer::singleShot(0, [&asked] {
    auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
    asked = dialog != nullptr;
    if (dialog) dialog->accept();
  });
  QTest::keyClick(viewer.browser(), Qt::Key_P, Qt::ControlModifier);
  EXPECT_TRUE(asked);
  // The file is read only after keyClick has returned, when the dialog is closed and the printing
  // done.
  const std::string printed = test::TempDir::ReadHost(pdf);
  EXPECT_TRUE(printed.starts_with("%PDF")) << printed.substr(0, 16);
  EXPECT_NE(printed.find("/Count 1"), std::string::npos);  // one page
  EXPECT_EQ(viewer.browser()->zoom(), 110);  // the window's zoom is left as it was
}

TEST_F(HelpViewerTest, BookmarksAreAddedRemovedFollowedAndKept) {
  open(kDemo, "DemoOpen.html");
  clickTab("Bookmarks");
  // With no name asked for, the bookmark takes the title of the page shown.
  viewer.addBookmarkButton()->click();
  clickEntry("DemoText");
  QTest::keyClick(viewer.browser(), Qt::Key_D, Qt::ControlModifier);
  QTest::keyClick(viewer.browser(), Qt::Key_D, Qt::ControlModifier);  // once is enough
  clickEntry("DemoClose");
  viewer.addBookmarkButton()->click();
  // Bookmarks keep the order in which they were added, which is neither alphabetical nor that of
  // the contents.
  EXPECT_EQ(bookmarks(viewer), (std::vector<std::string>{"DemoOpen", "DemoText", "DemoClose"}));
  click(viewer.bookmarkList(), viewer.bookmarkList()->model()->index(0, 0));
  EXPECT_EQ(page(), "/DemoOpen.html");
  // Removes the row made current by the click above, not the bookmark of whichever page is shown.
  viewer.removeBookmarkButton()->click();
  EXPECT_EQ(bookmarks(viewer), (std::vector<std::string>{"DemoText", "DemoClose"}));

  // Another file has bookmarks of its own.
  open(*styled, "find.html");
  EXPECT_TRUE(bookmarks(viewer).empty());
  viewer.addBookmarkButton()->click();
  EXPECT_EQ(bookmarks(viewer), std::vector<std::string>{"Find"});
  viewer.close();

  HelpViewer restarted;
  open(restarted, kDemo, "index.html");
  EXPECT_EQ(bookmarks(restarted), (std::vector<std::string>{"DemoText", "DemoClose"}));
  // A click follows a bookmark above; here it is activation, as by Enter or a double click. Row 1
  // is DemoClose since DemoOpen was removed.
  restarted.bookmarkList()->setCurrentRow(1);
  emit restarted.bookmarkList()->itemActivated(restarted.bookmarkList()->currentItem());
  EXPECT_EQ(restarted.currentPage().toStdString(), "/DemoClose.html");
  open(restarted, *styled, "styled.html");
  EXPECT_EQ(bookmarks(restarted), std::vector<std::string>{"Find"});
}

TEST_F(HelpViewerTest, OpensBesideTheWindowItWasOpenedFromTheFirstTime) {
  // The area without taskbars and the like, which is where a window may be placed.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const int third = screen.width() / 3;
  struct Case {
    const char* what;
    QRect owner;
    bool parented;  // else the active window
    bool beside;  // else it covers what it must of the owner, and no more
  };
  // The expectations assume a certain screen width. Beside an owner of a third, the other two
  // thirds have to hold the viewer's 480 and its frame. The owner in the middle leaves half the
  // width less 200 on each side, which has to be under 480, so the screen must be narrower than
  // about 1360. QRect::topRight is the last column inside the screen, hence third - 1 to line up
  // the right edges.
  const std::vector<Case> cases = {
      {"owner on the left, parent", {screen.topLeft() + QPoint(0, 30), QSize(third, 300)}, true, true},
      {"owner on the right, active window", {screen.topRight() - QPoint(third - 1, -50), QSize(third, 200)}, false,
       true},
      {"owner in the middle, too little room either side",
       {screen.topLeft() + QPoint(screen.width() / 2 - 200, 40), QSize(400, 300)}, true, false},
      {"owner filling the screen", screen, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs empty settings, or the viewer would go to the place remembered from the case
    // before.
    SettingsFolder fresh;
    QWidget owner;
    owner.setGeometry(c.owner);
    owner.show();
    // In the case without a parent the viewer can only go by the active window, so the owner has
    // to be active before the viewer is made.
    owner.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
    // Declared after the owner, and so destroyed before it. The other way round the owner would
    // delete a child that lives on the stack.
    HelpViewer beside(c.parented ? &owner : nullptr);
    open(beside, kDemo, "DemoOpen.html");
    const QRect placed = beside.frameGeometry(), ownerFrame = owner.frameGeometry();
    EXPECT_TRUE(screen.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                         << placed.height();
    EXPECT_GE(beside.width(), 480);
    // The free width on the roomier side of the owner.
    const int room = std::max(ownerFrame.left() - screen.left(), screen.right() - ownerFrame.right());
    // The width of the window borders, measured on the owner and taken to be the same for the
    // viewer.
    const int frame = ownerFrame.width() - owner.width();
    // The viewer keeps its least width of 480 plus borders and covers what the free side cannot
    // take. On a screen 800 wide, without borders, an owner of 400 in the middle leaves 200, so
    // 480 - 200 = 280 are covered. It can never be more than the owner's own width.
    EXPECT_EQ(placed.intersected(ownerFrame).width(), c.beside ? 0 : std::min(ownerFrame.width(), 480 + frame - room));
    // An owner that fills the screen leaves no choice of height, so the tops are compared only in
    // the other cases.
    if (c.owner != screen) {
      EXPECT_EQ(placed.top(), ownerFrame.top());
    }
    // However narrow, the panes take no more than a third at first.
    EXPECT_LE(beside.splitter()->sizes().value(0),
              std::max(beside.panes()->minimumWidth(), beside.splitter()->width() / 3));
  }
}

// At its first size the panes' tabs show whole and the find bar's count can
// be read; Enter and keypad Enter press a focused button; a place
// remembered over the window it is opened from is given up for one beside
// it; a help file no program of this program's may open says why.
TEST_F(HelpViewerTest, FirstSizeKeysAndPlacesAUserExpects) {
  SettingsFolder fresh;
  open(kDemo, "DemoOpen.html");
  QTabBar* tabs = viewer.panes()->tabBar();
  // The size hint is what the tabs need to show all labels in full; a narrower pane would cut them
  // or add scroll arrows.
  EXPECT_LE(tabs->sizeHint().width(), viewer.panes()->width());
  viewer.findBar()->start();
  Settle();
  QLabel* count = viewer.findBar()->status();
  EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(QStringLiteral("999 of 999")));
  EXPECT_GE(count->width(), count->fontMetrics().horizontalAdvance(QStringLiteral("Not found")));

  // Zoomed to 200 % on a narrow page, lines break between words only.
  for (int i = 0; i < 5; ++i) QTest::keyClick(viewer.browser(), Qt::Key_Plus, Qt::ControlModifier);
  // Large text on a page this narrow makes lines short, so that long words come close to the edge.
  viewer.resize(480, viewer.height());
  Settle();
  // Looks at where each laid-out line after the first starts within its paragraph. A letter or
  // digit on both sides of that position means that a word was split.
  for (QTextBlock block = viewer.browser()->document()->begin(); block.isValid(); block = block.next()) {
    const QString line = block.text();
    for (int i = 1; block.layout() && i < block.layout()->lineCount(); ++i) {
      const int at = block.layout()->lineAt(i).textStart();
      if (at <= 0 || at >= line.size()) continue;
      EXPECT_FALSE(line[at - 1].isLetterOrNumber() && line[at].isLetterOrNumber()) << line.toStdString();
    }
  }
  QTest::keyClick(viewer.browser(), Qt::Key_0, Qt::ControlModifier);

  // The page shows when it has the focus.
  QWidget* page = viewer.browser()->viewport();
  // The first picture needs the focus elsewhere in the same window. The two pictures then differ
  // only in how the page shows its focus.
  viewer.panes()->setFocus();
  Settle();
  const QImage unfocused = page->grab().toImage();
  viewer.browser()->setFocus();
  Settle();
  const QImage focused = page->grab().toImage();
  int marks = 0;
  for (int y = 0; y < focused.height(); ++y)
    for (int x = 0; x < focused.width(); ++x) marks += focused.pixel(x, y) != unfocused.pixel(x, y);
  // A few pixels are enough: the test asks that a difference can be seen, not what it looks like.
  EXPECT_GE(marks, 10);

  QPushButton* add = viewer.addBookmarkButton();
  // The button is on the bookmarks pane, the fourth, and can take the focus only while that pane
  // is shown.
  viewer.panes()->setCurrentIndex(3);
  Settle();
  QSignalSpy pressed(add, &QAbstractButton::clicked);
  for (const auto& [key, modifiers] : {std::pair{Qt::Key_Return, Qt::NoModifier}, std::pair{Qt::Key_Enter, Qt::KeypadModifier}}) {
    add->setFocus();
    QTest::keyClick(add, key, modifiers);
    // Waits, because the click may arrive later than the key. After Return the count is 1, odd,
    // and the key is Return, so both sides are true. After keypad Enter the count has to become 2,
    // even, and both sides are false; until then they differ and the macro keeps trying.
    QTRY_COMPARE(pressed.count() % 2 == 1, key == Qt::Key_Return);
  }
  EXPECT_EQ(pressed.count(), 2);

  // Remembered over the whole owner: placed beside it instead.
  viewer.close();
  QWidget owner;
  owner.setGeometry(200, 150, 300, 200);
  owner.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&owner));
  {
    HelpViewer covering(&owner);
    // From 100,100 to 800,600 this encloses the owner at 200,150 with its 300 by 200. Closing the
    // window stores the place for the next viewer.
    covering.setGeometry(100, 100, 700, 500);
    open(covering, kDemo, "DemoOpen.html");
    covering.close();
  }
  HelpViewer again(&owner);
  open(again, kDemo, "DemoOpen.html");
  EXPECT_FALSE(again.frameGeometry().contains(owner.frameGeometry()));
  again.close();

  const fs::path script = dir->path() / "Help.bat";
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before it is opened below.
  std::ofstream(script) << "echo\n";
  std::unique_ptr<HelpViewer> none;
  // The result is the message for the user, which has to name the file.
  EXPECT_NE(OpenHelpFile(none, script.string(), "x.html").find("Help.bat"), std::string::npos);
}

TEST_F(HelpViewerTest, RemembersPlacePaneWidthAndZoomAcrossRuns) {
  open(kDemo, "DemoOpen.html");
  const QRect place(40, 30, 700, 500);
  viewer.setGeometry(place);
  Settle();
  // The two sizes and the handle add up to the splitter's full width. With any other total the
  // splitter would spread the difference over both parts, and the panes would not be exactly 300.
  viewer.splitter()->setSizes({300, viewer.splitter()->width() - 300 - viewer.splitter()->handleWidth()});
  QTest::keyClick(viewer.browser(), Qt::Key_Minus, Qt::ControlModifier);
  viewer.close();

  HelpViewer restarted;
  open(restarted, kDemo, "DemoText.html");
  EXPECT_EQ(restarted.geometry(), place);
  EXPECT_EQ(restarted.splitter()->sizes().value(0), 300);
  // One step below 100.
  EXPECT_EQ(restarted.browser()->zoom(), 90);
  // Growing the window widens the page, not the panes.
  restarted.resize(760, 520);
  Settle();
  EXPECT_EQ(restarted.splitter()->sizes().value(0), 300);
}

TEST_F(HelpViewerTest, AReopenedViewerStartsCleanAtThePageAsked) {
  open(kDemo, "DemoOpen.html");
  // Counted before anything is filtered, for comparison with the list after reopening.
  const int keywords = viewer.indexView()->model()->rowCount();
  // From here on the test changes everything a session can leave behind: place, zoom, bookmark,
  // history, filter, find text and search.
  viewer.setGeometry(50, 40, 720, 520);
  QTest::keyClick(viewer.browser(), Qt::Key_Plus, Qt::ControlModifier);
  viewer.addBookmarkButton()->click();
  clickEntry("DemoText");
  clickTab("Index");
  QTest::keyClicks(viewer.indexFilter(), "hand");
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier);
  QTest::keyClicks(viewer.findBar()->field(), "demo");
  QTest::keyClick(viewer.browser(), Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
  search("Release");
  QTest::keyClick(viewer.searchResults(), Qt::Key_Return);
  // Assertions, because the checks after reopening would prove nothing if there were no marks and
  // no other page to clear away.
  ASSERT_EQ(page(), "/history.html");
  ASSERT_FALSE(marked().empty());
  viewer.close();

  // The same viewer object, shown again after a close, so nothing is reset merely by making a new
  // one.
  open(kDemo, "DemoClose.html");
  EXPECT_EQ(page(), "/DemoClose.html");
  EXPECT_TRUE(marked().empty());
  EXPECT_FALSE(viewer.browser()->isBackwardAvailable());
  // The key is tried as well as the state: with an empty history it has to leave the page as it
  // is.
  QTest::keyClick(viewer.browser(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(page(), "/DemoClose.html");
  EXPECT_EQ(viewer.panes()->currentIndex(), 0);
  EXPECT_EQ(selectedEntry(), "DemoClose");
  EXPECT_TRUE(viewer.searchBox()->text().isEmpty());
  EXPECT_EQ(viewer.searchResults()->count(), 0);
  EXPECT_TRUE(viewer.searchStatus()->text().isEmpty());
  EXPECT_TRUE(viewer.indexFilter()->text().isEmpty());
  // The earlier filter had hidden keywords; clearing its text has to bring all of them back.
  EXPECT_EQ(viewer.indexView()->model()->rowCount(), keywords);
  EXPECT_FALSE(viewer.findBar()->isVisible());
  EXPECT_TRUE(viewer.findBar()->field()->text().isEmpty());
  // What the user would keep.
  EXPECT_EQ(viewer.geometry(), QRect(50, 40, 720, 520));
  EXPECT_EQ(viewer.browser()->zoom(), 110);
  EXPECT_EQ(bookmarks(viewer), std::vector<std::string>{"DemoOpen"});

  // Another file, the viewer still open: Back does not lead into the first.
  open(*styled, "styled.html");
  EXPECT_FALSE(viewer.browser()->isBackwardAvailable());
}

TEST_F(HelpViewerTest, PaneTabsTakeTheKeysAndEscapeOrCtrlWCloses) {
  open(kDemo, "DemoOpen.html");
  struct Tab {
    QString name;
    std::function<QWidget*()> input;
  };
  // Contents comes last because it is the pane shown at the start, so every click really changes
  // the tab.
  const std::vector<Tab> tabs = {
      {"Index", [this] { return viewer.indexFilter(); }},
      {"Search", [this] { return viewer.searchBox(); }},
      {"Bookmarks", [this] { return viewer.bookmarkList(); }},
      {"Contents", [this] { return viewer.contentsView(); }},
  };
  for (const Tab& tab : tabs) {
    SCOPED_TRACE(tab.name.toStdString());
    // The focus is put on the page first. Otherwise it could still be in the right place from
    // before, and the check would not show that the click moved it.
    viewer.browser()->setFocus();
    clickTab(tab.name);
    EXPECT_TRUE(tab.input()->hasFocus()) << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "none");
  }
  clickTab("Index");
  // Sent to whatever widget has the focus, as real typing would be, and not to the filter by name.
  QTest::keyClicks(QApplication::focusWidget(), "hand");
  EXPECT_EQ(viewer.indexFilter()->text().toStdString(), "hand");

  struct Close {
    const char* what;
    std::function<QWidget*()> focus;
    QKeySequence keys;
  };
  // Escape in the find bar is not among these, as it only ends finding there; Ctrl+W closes the
  // viewer from the bar too.
  const std::vector<Close> closes = {
      {"Escape on the page", [this] { return viewer.browser(); }, QKeySequence(Qt::Key_Escape)},
      {"Escape in the index filter",
       [this] {
         clickTab("Index");
         return viewer.indexFilter();
       },
       QKeySequence(Qt::Key_Escape)},
      {"Ctrl+W on the page", [this] { return viewer.browser(); }, QKeySequence(Qt::CTRL | Qt::Key_W)},
      {"Ctrl+W in the search box",
       [this] {
         clickTab("Search");
         return viewer.searchBox();
       },
       QKeySequence(Qt::CTRL | Qt::Key_W)},
      {"Ctrl+W in the find bar",
       [this] {
         viewer.findBar()->start();
         return viewer.findBar()->field();
       },
       QKeySequence(Qt::CTRL | Qt::Key_W)},
  };
  for (const Close& c : closes) {
    SCOPED_TRACE(c.what);
    // Each case ends with the viewer closed, so the next has to open it again.
    open(kDemo, "DemoOpen.html");
    // Called only once the window is open, because it may switch the tab or start the find bar. A
    // widget that is hidden could not take the focus.
    QWidget* focus = c.focus();
    focus->setFocus();
    ASSERT_TRUE(focus->hasFocus());
    QTest::keySequence(focus, c.keys);
    EXPECT_FALSE(viewer.isVisible());
  }
}

}  // namespace
}  // namespace kestrel
