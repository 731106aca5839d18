// The window program driven through its real widgets: start-up, the library
// list and its selection, the information view, enable/disable, uninstall,
// help and closing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QUrl>
#include <filesystem>
#include <fstream>

#include "app/manager.h"
#include "change/journal.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "tests/support/fault_files.h"
#include "help/help_viewer.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"
#include "ui/colours.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

// Receives what would go to the desktop's default handler.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Kept in order of arrival. Tests count the entries as well as read them, so one URL opened
  // twice would show.
  QList<QUrl> urls;
 public slots:
  // Registered by its name as a string, so it must stay a slot taking one QUrl. A rename still
  // compiles, but the handler is then no longer found at run time.
  void open(const QUrl& url) { urls << url; }
};

// An empty prototype leaves the field at its default instead of setting an empty text. DemoPlain
// is built this way and is listed as ".DemoPlain", with no brackets and no description line.
fixtures::FunctionSpec Fn(const std::string& name, const std::string& prototype) {
  fixtures::FunctionSpec f;
  f.name = name;
  if (!prototype.empty()) f.prototype = prototype;
  return f;
}

// Lays out a small installation under PB with three libraries and two help files. Nothing is
// started here, so a test can still add libraries, leave a journal or start with other arguments
// before the window reads the folder.
class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    fixtures::LibrarySpec demo;
    demo.libs = {"Object"};
    demo.helpFile = "DemoLib.chm";
    // The three shapes a prototype can take: arguments with a description after " - ", arguments
    // alone, and nothing. The order matters, since tests address the resulting information lines
    // by number.
    demo.functions = {Fn("DemoOpen", "(Name$, Flags) - opens"), Fn("DemoClose", "(Handle)"), Fn("DemoPlain", "")};
    fixtures::WriteMainLibrary(home(), "DemoLib", fixtures::BuildLibrary(demo));
    fixtures::LibrarySpec text;
    text.helpFile = "TextLib.txt";
    text.functions = {Fn("TextRun", "()")};
    // These four bytes mark the library as disabled, so the list begins with one library in the
    // other state. Tests that switch a state look for the same bytes at the front of the file.
    text.state = "KCAB";
    fixtures::WriteMainLibrary(home(), "TextLib", fixtures::BuildLibrary(text));
    // A library with nothing but defaults: enabled, without functions and without a help file. It
    // sorts last, which makes it row 2.
    fixtures::WriteMainLibrary(home(), "Zeta", fixtures::BuildLibrary({}));
    fixtures::WriteHelpFile(home(), "TextLib.txt", "plain help\n");
    // A real CHM file from the source tree, because the help tests read pages, a link and a
    // picture out of it. It has to be opened as binary to be copied unchanged.
    std::ifstream chm(std::string(KESTREL_SOURCE_DIR) + "/tools/fixtures/demo/DemoLib.chm", std::ios::binary);
    fixtures::WriteHelpFile(home(), "DemoLib.chm", std::string(std::istreambuf_iterator<char>(chm), {}));
  }
  fs::path home() const { return dir.path() / "PB"; }
  // The trailing slash belongs to the expected text: window title, messages and start folder are
  // compared with exactly this string.
  std::string homeText() const { return home().string() + "/"; }
  void start() { manager.start({homeText()}); }
  MainWindow* window() const { return manager.window(); }
  ReportList* list() const { return window()->libraryList(); }
  // Reads what the widget shows from top to bottom, so a comparison with the result checks the
  // order and the number of rows too.
  std::vector<std::string> column(ReportList* l, int c) const {
    std::vector<std::string> out;
    for (int r = 0; r < l->rowCount(); ++r) out.push_back(l->cellText(r, c));
    return out;
  }
  // Gives an empty name for row -1, so no cell is asked for when nothing is selected.
  std::string selectedName() const {
    const int row = window()->selectedLibrary();
    return row == -1 ? "" : list()->cellText(row, 0);
  }
  // The click goes to the viewport, since an item view takes its mouse input there and
  // visualRect() answers in viewport coordinates. The row has to be scrolled into view for its
  // centre to be hit.
  void clickRow(ReportList* l, int row) {
    const QRect cell = l->visualRect(l->model()->index(row, 0));
    QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, cell.center());
  }

  // The order of these members matters. The paths below are made from dir, and manager is handed
  // files, ui and registry, so it is declared last and destroyed first, while the folder is
  // removed last. All of them exist before the constructor body writes the libraries.
  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  Manager manager{files, ui, registry};
};

TEST_F(ManagerTest, StartsOnTheFolderAndSelectsTheFirstLibrary) {
  start();
  EXPECT_EQ(window()->windowTitle().toStdString(), "Kestrel Manager - " + homeText());
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "TextLib", "Zeta"}));
  EXPECT_EQ(column(list(), 1), (std::vector<std::string>{"Enabled", "Disabled", "Enabled"}));
  EXPECT_EQ(list()->cellText(0, 2), "Version 4");
  EXPECT_EQ(selectedName(), "DemoLib");
  EXPECT_TRUE(window()->enableButton()->isVisible());
  EXPECT_EQ(window()->enableButton()->text(), "Disable");
  // The button has the colour of what it would do, the row that of the present state. An enabled
  // library therefore has a red "Disable" button on a green row, and a disabled one the reverse.
  EXPECT_EQ(window()->enableButton()->palette().color(QPalette::ButtonText), kRed);
  EXPECT_EQ(list()->selectedRowBackground(), kGreen);
  EXPECT_EQ(window()->infoList()->cellText(0, 0), "Library DemoLib");
  EXPECT_TRUE(window()->refreshButton()->isVisible());
  // Columns fit their contents and the last one runs to the right border.
  QCoreApplication::processEvents();
  // Added up over all four columns and compared for equality: a smaller sum would leave a gap at
  // the right border, a larger one would need sideways scrolling.
  int widths = 0;
  for (int c = 0; c < 4; ++c) widths += list()->columnWidth(c);
  EXPECT_EQ(widths, list()->viewport()->width());
  // The contents alone are not enough; the first column must also be wide enough for its heading.
  EXPECT_GE(list()->columnWidth(0), list()->horizontalHeader()->sectionSizeHint(0));
}

TEST_F(ManagerTest, NoInstallationFoundLeavesTheListEmpty) {
  manager.start({});  // the scratch prefix has no registry files
  // With no folder found, the title keeps its separator and simply ends after it.
  EXPECT_EQ(window()->windowTitle().toStdString(), "Kestrel Manager - ");
  EXPECT_EQ(list()->rowCount(), 0);
  EXPECT_FALSE(window()->enableButton()->isVisible());
  EXPECT_FALSE(window()->uninstallButton()->isVisible());
}

TEST_F(ManagerTest, ActionButtonsFollowTheSelection) {
  start();
  // Row 1 is TextLib, the one library that starts out disabled.
  clickRow(list(), 1);
  EXPECT_EQ(window()->enableButton()->text(), "Enable");
  EXPECT_EQ(window()->enableButton()->palette().color(QPalette::ButtonText), kGreen);
  EXPECT_EQ(list()->selectedRowBackground(), kRed);

  // Empty space below the rows: no selection, no buttons.
  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(20, list()->viewport()->height() - 3));
  EXPECT_EQ(window()->selectedLibrary(), -1);
  EXPECT_FALSE(window()->enableButton()->isVisible());
  EXPECT_FALSE(window()->uninstallButton()->isVisible());

  // Selecting a row again has to bring the hidden buttons back with the text for that row, not
  // just leave the last one standing.
  clickRow(list(), 0);
  EXPECT_TRUE(window()->uninstallButton()->isVisible());
  EXPECT_EQ(window()->enableButton()->text(), "Disable");
}

TEST_F(ManagerTest, RefreshKeepsOrResetsTheSelection) {
  start();
  // Row 2 is Zeta. A selection other than row 0 is needed here, since Keep and Reset would give
  // the same result on the first row.
  clickRow(list(), 2);
  manager.refreshCatalogue(Manager::Selection::Keep);
  EXPECT_EQ(selectedName(), "Zeta");
  window()->refreshButton()->click();  // resets
  EXPECT_EQ(selectedName(), "DemoLib");

  clickRow(list(), 2);
  // Removed behind the program's back, so the name that Keep looks for is no longer there.
  fs::remove(home() / "PureLibraries" / "UserLibraries" / "Zeta");
  manager.refreshCatalogue(Manager::Selection::Keep);
  // The selection is dropped and does not slide to a neighbour, so a following click on Uninstall
  // cannot hit a library the user did not choose.
  EXPECT_EQ(window()->selectedLibrary(), -1);
  // Nothing to act on: the actions go, as when the user clears the selection.
  EXPECT_FALSE(window()->enableButton()->isVisible());
  EXPECT_FALSE(window()->uninstallButton()->isVisible());
  EXPECT_EQ(window()->enableButton()->text(), "Disable");  // unchanged

  QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(20, list()->viewport()->height() - 3));
  manager.refreshCatalogue(Manager::Selection::Keep);  // nothing selected: row 0
  EXPECT_EQ(selectedName(), "DemoLib");

  // An emptied folder empties the list and leaves the rest as it was.
  fs::remove_all(home() / "PureLibraries");
  manager.refreshCatalogue(Manager::Selection::Reset);
  EXPECT_EQ(list()->rowCount(), 0);
  EXPECT_TRUE(window()->enableButton()->isVisible());
  EXPECT_EQ(window()->infoList()->cellText(0, 0), "Library DemoLib");
}

TEST_F(ManagerTest, InformationViewIsRebuiltOnlyForAnotherLibrary) {
  // Too long to show whole, whatever the window's size.
  fixtures::LibrarySpec longer;
  // A function without a description takes two lines, its call and a blank one, so sixty of them
  // give 120 lines besides the heading lines.
  for (int i = 0; i < 60; ++i) longer.functions.push_back(Fn("Long" + std::to_string(i), "()"));
  // The name sorts between DemoLib and TextLib, which makes LongLib row 1 in this test.
  fixtures::WriteMainLibrary(home(), "LongLib", fixtures::BuildLibrary(longer));
  start();
  ReportList* info = window()->infoList();
  window()->panel()->setCurrentIndex(1);
  EXPECT_EQ(column(info, 0), (std::vector<std::string>{"Library DemoLib", "", "Status : Enabled", "",
                                                        "Used LIBs : Object", "Help file : DemoLib.chm", "",
                                                        "PB Version : Version 4", "", "Available functions :", "",
                                                        ".DemoOpen(Name$, Flags)", " 'opens'", "",
                                                        ".DemoClose(Handle)", "", ".DemoPlain", ""}));
  // Back on the list and here again, the view is as the user left it.
  info->scrollRowToTop(info->rowCount() - 1);
  // The line at the top edge of the viewport stands for the scroll position, independent of
  // pixels.
  const int top = info->rowAt(0);
  // If the view had not scrolled, the comparison after the change of tabs would hold even for a
  // view that was built anew.
  ASSERT_GT(top, 0);
  window()->panel()->setCurrentIndex(MainWindow::ListTab);
  window()->panel()->setCurrentIndex(MainWindow::InformationTab);
  EXPECT_EQ(info->rowAt(0), top);
  // Another library's view is built anew and shows its first line, also
  // when it is too long to show whole.
  window()->panel()->setCurrentIndex(MainWindow::ListTab);
  clickRow(list(), 1);
  window()->panel()->setCurrentIndex(MainWindow::InformationTab);
  uitest::Settle();
  EXPECT_EQ(info->cellText(0, 0), "Library LongLib");
  ASSERT_GT(info->rowCount() * info->rowHeight(0), info->viewport()->height()) << "the view shows whole";
  EXPECT_EQ(info->rowAt(0), 0);

  // Cleared from code and not by a click, so the view is asked for directly afterwards.
  list()->setSelectedRow(-1);
  manager.showLibraryInfo();
  EXPECT_EQ(column(info, 0), (std::vector<std::string>{"No library selected"}));
  list()->setSelectedRow(0);
  manager.showLibraryInfo();
  EXPECT_EQ(info->cellText(0, 0), "Library DemoLib");
}

TEST_F(ManagerTest, EnableDisableAndUninstallThroughTheButtons) {
  start();
  window()->enableButton()->click();  // DemoLib is enabled: disable
  // Only the first row may change. TextLib was disabled from the start and Zeta stays enabled.
  EXPECT_EQ(column(list(), 1), (std::vector<std::string>{"Disabled", "Disabled", "Enabled"}));
  EXPECT_EQ(selectedName(), "DemoLib");
  EXPECT_EQ(window()->enableButton()->text(), "Enable");
  EXPECT_EQ(manager.librariesChanged(), true);
  // The same button now does the opposite, because the first click also renewed its action for the
  // row still selected.
  window()->enableButton()->click();
  EXPECT_EQ(list()->cellText(0, 1), "Enabled");

  clickRow(list(), 2);
  window()->uninstallButton()->click();  // unscripted: No
  EXPECT_EQ(ui.shown.back().title, "Uninstall Zeta");
  // The question alone removes nothing; all three rows are still there after a No.
  EXPECT_EQ(list()->rowCount(), 3);
  ui.yesNoAnswers = {true};
  window()->uninstallButton()->click();
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "TextLib"}));
  // The row that was selected is gone, and no other library takes its place as the selected one.
  EXPECT_EQ(window()->selectedLibrary(), -1);
}

TEST_F(ManagerTest, ASwitchByAnotherProgramMeanwhileIsToldNotUndone) {
  start();
  // Another program disables DemoLib after the list was filled: "Disable"
  // would now find every file in the other state.
  const fs::path file = home() / "PureLibraries" / "UserLibraries" / "DemoLib";
  std::string bytes = test::TempDir::ReadHost(file);
  // Replaces four bytes by four, so the rest of the library keeps its position and the file
  // differs in its state alone.
  bytes.replace(0, 4, "KCAB");
  fixtures::WriteHostFile(file, bytes);
  // Confirms that the window still shows the old state. Without this the click below would not be
  // the outdated request the test is about.
  ASSERT_EQ(window()->enableButton()->text(), "Disable");
  window()->enableButton()->click();
  EXPECT_EQ(ui.messageTexts(),
            std::vector<std::string>{"DemoLib was changed by another program meanwhile. The list now shows it as it is."});
  // A plain toggle would have enabled the library here. The file must keep the state the other
  // program gave it.
  EXPECT_EQ(test::TempDir::ReadHost(file).substr(0, 4), "KCAB");
  EXPECT_EQ(list()->cellText(0, 1), "Disabled");
  EXPECT_EQ(window()->enableButton()->text(), "Enable");
}

// The parameter chooses who reads the folder: false leaves it to the window, true hands over a
// ReadAhead begun before it. Both ways must end with the same list and the same notice.
class StartTest : public ManagerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(StartTest, AChangeLeftHalfDoneIsSettledAtStartAndTold) {
  // A staging folder with a journal that never got its commit record: the
  // change is undone before the list is read, whether the window reads it
  // or it was read while the toolkit started.
  struct stat folder {};
  // Device and inode of the folder go into the journal header below. If stat() failed they would
  // both be zero and the journal would not describe this folder, hence the assertion.
  ASSERT_EQ(::stat(home().c_str(), &folder), 0);
  // Written by hand in the order of a real start: the header first, then the folder the
  // installation made. Paths inside the journal use backslashes. No commit file is written, which
  // is what makes this a change to undo.
  fixtures::WriteHostFile(home() / kChangeFolder / kJournalName,
                          HeaderRecord(ChangeKind::Install, {static_cast<uint64_t>(folder.st_dev),
                                                             static_cast<uint64_t>(folder.st_ino)}) +
                              FolderRecord("Examples\\Half\\"));
  fixtures::WriteHostFile(home() / kChangeFolder / ShardName(0) / SlotName(0), "staged");
  // The folder named in the journal has to exist, otherwise its absence at the end would prove
  // nothing.
  fs::create_directories(home() / "Examples" / "Half");
  if (GetParam()) {
    // Given the same command line as the start below. A reading for a different one is not used,
    // and the case would then test the ordinary start again.
    ReadAhead ahead = ReadAhead::Start(ParseCommandLine({homeText()}, files));
    ASSERT_TRUE(ahead.started());
    manager.start({homeText()}, std::move(ahead));
  } else {
    start();
  }
  EXPECT_EQ(window()->windowTitle().toStdString(), "Kestrel Manager - " + homeText());
  EXPECT_FALSE(fs::exists(home() / "~kestrel-change"));
  EXPECT_FALSE(fs::exists(home() / "Examples" / "Half"));
  // Stops here when nothing was shown, since the next lines take the first entry.
  ASSERT_FALSE(ui.shown.empty());
  EXPECT_EQ(ui.shown[0].kind, "notice");
  EXPECT_EQ(ui.shown[0].text, "An interrupted installation into " + homeText() +
                                  " was undone: the installation is as it was before.");
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "TextLib", "Zeta"}));
}

INSTANTIATE_TEST_SUITE_P(ReadAhead, StartTest, ::testing::Bool());

TEST_F(ManagerTest, AReadingForAnotherCommandLineIsPutAside) {
  // The toolkit took an option of its own out of the command line: what was
  // read for the whole line may name another folder.
  test::TempDir other;
  // The other folder is empty, so using this reading by mistake would show up twice: in the home
  // folder and as a list without libraries.
  ReadAhead ahead = ReadAhead::Start(ParseCommandLine({other.path().string() + "/"}, files));
  manager.start({homeText()}, std::move(ahead));
  EXPECT_EQ(manager.installation().home(), homeText());
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "TextLib", "Zeta"}));
}

TEST_F(ManagerTest, DoubleClickOnAFunctionLineOpensItsHelpPage) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  // The handler is registered for the whole process. This object is declared after catcher and so
  // destroyed before it, which takes the registration away while the catcher still exists, also
  // when an assertion leaves the test early.
  struct Unset {
    ~Unset() { QDesktopServices::unsetUrlHandler("file"); }
  } unset;
  start();
  window()->panel()->setCurrentIndex(1);
  ReportList* info = window()->infoList();

  // Works out the position at each call, so it stays right if the view has scrolled in between.
  auto lineAt = [info](int line) { return info->visualRect(info->model()->index(line, 0)).center(); };
  uitest::DoubleClick(info->viewport(), lineAt(0));  // a heading: nothing
  EXPECT_EQ(manager.helpViewer(), nullptr);
  QTest::mouseClick(info->viewport(), Qt::LeftButton, {}, lineAt(11));  // a single click does not open
  EXPECT_EQ(manager.helpViewer(), nullptr);
  uitest::DoubleClick(info->viewport(), lineAt(11));  // .DemoOpen(Name$, Flags)
  ASSERT_TRUE(manager.helpViewer());
  // Kept to compare with the viewer after the second page is opened.
  const HelpViewer* viewer = manager.helpViewer();
  EXPECT_TRUE(manager.helpViewer()->isVisible());
  // The page name is the text between the leading dot and the bracket with ".html" added:
  // ".DemoOpen(Name$, Flags)" gives "DemoOpen" and so "/DemoOpen.html".
  EXPECT_EQ(manager.helpViewer()->currentPage(), "/DemoOpen.html");
  EXPECT_TRUE(manager.helpViewer()->browser()->toPlainText().contains("Opens a demo object"));

  // Pictures come from the file too.
  const QVariant picture = manager.helpViewer()->browser()->loadResource(
      QTextDocument::ImageResource, manager.helpViewer()->browser()->source().resolved(QUrl("pics/kestrel.png")));
  // A PNG file begins with the byte 0x89 and these three letters, so the check shows that the
  // picture's own bytes arrived, not an empty result or an error page.
  EXPECT_TRUE(picture.toByteArray().startsWith("\x89PNG"));

  // A link inside the file.
  manager.helpViewer()->browser()->setSource(manager.helpViewer()->browser()->source().resolved(QUrl("DemoClose.html")));
  EXPECT_TRUE(manager.helpViewer()->browser()->toPlainText().contains("Closes it again"));

  // A line without "(" asks for the page ".html".
  ASSERT_EQ(info->cellText(16, 0), ".DemoPlain");
  manager.openLibraryHelp(16);
  EXPECT_EQ(manager.helpViewer()->currentPage(), "/.html");
  EXPECT_EQ(manager.helpViewer(), viewer) << "one viewer, reused";

  // A help file that is no CHM file goes to the desktop's handler.
  clickRow(list(), 1);
  manager.showLibraryInfo();
  // One line earlier than DemoLib's first function: TextLib uses no LIBs, so that heading line is
  // left out and the functions start at 10 instead of 11.
  ASSERT_EQ(info->cellText(10, 0), ".TextRun()");
  manager.openLibraryHelp(10);
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0].toLocalFile().toStdString(), (home() / "Help" / "TextLib.txt").string());
}

// The help file name comes from the library file: whatever it says, nothing
// outside the help folder opens, even where a file of that name lies.
TEST_F(ManagerTest, AHelpFileNameOpensNothingOutsideTheHelpFolder) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  struct Unset {
    ~Unset() { QDesktopServices::unsetUrlHandler("file"); }
  } unset;
  const fs::path help = home() / "Help";
  struct Case {
    std::string name;
    fs::path lies;  // where the name leads from the help folder
    bool opens;
  };
  // The third and fourth names lead to files inside the help folder and are refused all the same:
  // a step upwards or a drive letter is enough, wherever the path ends. The second goes down
  // first, Help/Help/../../x, and comes out at x in the home folder. The last shows that a plain
  // subfolder is still allowed.
  const std::vector<Case> cases = {
      {"..\\..\\x", dir.path() / "x", false},
      {"Help\\..\\..\\x", home() / "x", false},
      {"..\\Help\\x", help / "x", false},
      {"C:\\x", help / "C:" / "x", false},
      {"Sub\\x", help / "Sub" / "x", true},
  };
  // The host resolves ".." after the folder before it, so that one exists.
  fs::create_directories(help / "Help");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A file really lies at the place, so a refusal cannot be mistaken for a file that was not
    // found.
    fixtures::WriteHostFile(c.lies, "plain text\n");
    fixtures::LibrarySpec spec;
    spec.helpFile = c.name;
    spec.functions = {Fn("Run", "()")};
    // Each round writes over the same library, so the list holds one Escape with the name under
    // test.
    fixtures::WriteMainLibrary(home(), "Escape", fixtures::BuildLibrary(spec));
    // The catcher lives through all rounds; emptied here, its count belongs to this case alone.
    catcher.urls.clear();
    // There is no window before the first start, so only the first round starts the program and
    // the later ones just read the folder again.
    if (window() == nullptr) start();
    manager.refreshCatalogue(Manager::Selection::Reset);
    for (int row = 0; row < list()->rowCount(); ++row)
      if (list()->cellText(row, 0) == "Escape") clickRow(list(), row);
    ASSERT_EQ(selectedName(), "Escape");
    manager.showLibraryInfo();
    ReportList* info = window()->infoList();
    // The line is looked up by its text, not by number. The last case, which must open its file,
    // also proves that this loop reaches the function line.
    for (int line = 0; line < info->rowCount(); ++line)
      if (info->cellText(line, 0) == ".Run()") manager.openLibraryHelp(line);
    EXPECT_EQ(catcher.urls.size(), c.opens ? 1u : 0u);
    // The count above does not end the test when it fails, so the list is checked again before its
    // first entry is read.
    if (c.opens && !catcher.urls.empty()) {
      EXPECT_EQ(catcher.urls[0].toLocalFile().toStdString(), c.lies.string());
    }
  }
}

// The viewer belongs to the program: it goes when the program ends, closed
// first, so it opens where the user left it the next time.
TEST_F(ManagerTest, TheHelpViewerEndsWithTheProgramAndKeepsItsPlace) {
  test::TempDir settings;
  // QSettings can set its base folder but has no call to ask for it. The probe's file lies in a
  // folder named after the organisation, so taking the parent twice leads from
  // base/probe/probe.ini to base, which is what has to be restored.
  const QSettings probe(QSettings::IniFormat, QSettings::UserScope, "probe", "probe");
  const QString before = QFileInfo(QFileInfo(probe.fileName()).path()).path();
  // Points settings made from here on at a scratch folder, so the window position saved by this
  // test does not end up among the user's own.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, QString::fromStdString(settings.path().string()));
  // Declared after the scratch folder, so the old path is back in force before that folder is
  // deleted, however the test ends.
  struct Restore {
    QString folder;
    ~Restore() { QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder); }
  } restore{before};

  const QRect moved(40, 50, 640, 420);
  // Turns null by itself when the viewer is destroyed, which makes its end visible without
  // touching a dangling pointer.
  QPointer<HelpViewer> viewer;
  {
    // A program of its own inside a block, because the fixture's manager lives until after the
    // test body and its end could not be observed here. The fixture's one is not started.
    Manager program{files, ui, registry};
    program.start({homeText()});
    program.window()->panel()->setCurrentIndex(1);
    program.openLibraryHelp(11);  // .DemoOpen(Name$, Flags)
    viewer = program.helpViewer();
    ASSERT_TRUE(viewer && viewer->isVisible());
    // Moved by hand as a user would do it, to a rectangle that is unlikely to be the default.
    viewer->setGeometry(moved);
    QCoreApplication::processEvents();
  }
  EXPECT_TRUE(viewer.isNull());
  // Stands for the next run: a fresh viewer that shares nothing with the first one except the
  // stored settings.
  HelpViewer again;
  ASSERT_TRUE(again.open((home() / "Help" / "DemoLib.chm").string(), "DemoOpen.html"));
  again.show();
  EXPECT_EQ(again.geometry(), moved);
}

TEST_F(ManagerTest, InstallAsksForAnArchiveAndCloseEndsTheProgram) {
  start();
  // No file answer is scripted, so the test looks only at the question: its title, where it starts
  // and what it filters.
  window()->installButton()->click();
  ASSERT_EQ(ui.shown.back().kind, "chooseFile");
  EXPECT_EQ(ui.shown.back().title, "Install library");
  EXPECT_EQ(ui.lastStartFolder, homeText());
  ASSERT_EQ(ui.lastFilters.size(), 2u);
  EXPECT_EQ(ui.lastFilters[0].label, "ZIP archive");
  EXPECT_EQ(ui.lastFilters[0].pattern, "*.zip");
  EXPECT_EQ(ui.lastFilters[1].label, "ZIP compatible installer");
  EXPECT_EQ(ui.lastFilters[1].pattern, "*.exe");

  // Connected before the window is closed, so an emission from inside the close event would be
  // counted and fail the next check.
  QSignalSpy finished(&manager, &Manager::finished);
  window()->close();  // the close box
  EXPECT_EQ(finished.count(), 0) << "after the close event, not inside it";
  QCoreApplication::processEvents();
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(window()->isVisible());
}

TEST_F(ManagerTest, TheCloseButtonEndsTheProgramAtOnce) {
  start();
  QSignalSpy finished(&manager, &Manager::finished);
  window()->closeButton()->click();
  // Counted without processing events, unlike the close box: the button is not inside a close
  // event and can report the end directly.
  EXPECT_EQ(finished.count(), 1);
  EXPECT_FALSE(window()->isVisible());
  // Once only.
  window()->closeButton()->click();
  // click() works on a hidden window's button too, so this really asks a second time.
  EXPECT_EQ(finished.count(), 1);
}

// Runs action on the install dialog once it is up, from inside its own loop.
void WhenDialogShows(const std::function<void(InstallDialog*)>& action) {
  // Made on the heap because it has to outlive this function: the caller goes on to open the
  // dialog, whose loop then drives the timer. For the same reason the action is copied into the
  // lambda below.
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    // The cast gives null while no modal widget is up or while it is another kind of window; the
    // timer then simply tries again.
    if (auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget())) {
      // Stopped before the action runs, since the action may process events and must not be
      // entered a second time. The timer is removed with deleteLater() because this is its own
      // signal.
      timer->stop();
      timer->deleteLater();
      action(dialog);
    }
  });
  timer->start();
}

TEST_F(ManagerTest, InstallFromTheButtonShowsTheSchemeAndTheNewLibrary) {
  start();
  const fs::path archive = dir.path() / "NetLib.zip";
  fixtures::WriteHostFile(archive, fixtures::BuildZip({{.name = "NetLib", .data = fixtures::BuildLibrary({})},
                                                       {.name = "Help/NetLib.chm", .data = "help"}}));
  ui.fileAnswers.push_back(archive.string());
  std::vector<std::string> rows;
  bool mainWindowBlocked = false;
  QSignalSpy finished(&manager, &Manager::finished);
  // Set up before the click, which does not return until the dialog is closed. The captured locals
  // are still alive then, so references are enough.
  WhenDialogShows([&](InstallDialog* dialog) {
    for (int row = 0; row < dialog->list()->rowCount(); ++row) rows.push_back(dialog->list()->cellText(row, 0));
    // The handle is checked first, so that two null handles do not pass for a blocked window.
    mainWindowBlocked = window()->windowHandle() && QGuiApplication::modalWindow() == dialog->windowHandle();
    window()->close();  // ignored while the dialog is open
    QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
  });
  window()->installButton()->click();

  EXPECT_EQ(rows, (std::vector<std::string>{"NetLib -> PureLibraries\\UserLibraries\\", "NetLib.chm -> Help\\"}));
  EXPECT_TRUE(mainWindowBlocked);
  EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{"Installation completed"});
  EXPECT_EQ(manager.librariesChanged(), true);
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "NetLib", "TextLib", "Zeta"}));
  EXPECT_EQ(selectedName(), "DemoLib");  // the selection stays
  EXPECT_TRUE(fs::exists(home() / "Help/NetLib.chm"));
  QCoreApplication::processEvents();
  // Events were processed just before, so a finish that was only queued by the earlier close()
  // would have arrived by now.
  EXPECT_EQ(finished.count(), 0);
  EXPECT_TRUE(window()->isVisible());
}

TEST_F(ManagerTest, DroppedArchiveTakesTheSameRoadAndAbortChangesNothing) {
  start();
  const fs::path archive = dir.path() / "NetLib.zip";
  fixtures::WriteHostFile(archive, fixtures::BuildZip({{.name = "NetLib", .data = fixtures::BuildLibrary({})}}));
  bool shown = false;
  WhenDialogShows([&](InstallDialog* dialog) {
    shown = true;
    QTest::mouseClick(dialog->abortButton(), Qt::LeftButton);
  });
  // Emits the window's signal directly instead of playing a drag, so what is tested is the road
  // from the signal onwards.
  emit window()->archiveDropped(QString::fromStdString(archive.string()));
  // Waits with the event loop running, so the test holds whether the dialog opens inside the emit
  // or after it has returned.
  QTRY_VERIFY(shown);
  QTRY_VERIFY(!manager.installing());
  EXPECT_TRUE(ui.messageTexts().empty());
  EXPECT_FALSE(fs::exists(home() / "PureLibraries/UserLibraries/NetLib"));
  EXPECT_EQ(manager.librariesChanged(), false);

  // A file that holds no library says so, and no dialog opens.
  fixtures::WriteHostFile(dir.path() / "setup.exe", fixtures::ProgramStub());
  manager.installLibrary((dir.path() / "setup.exe").string());
  // Exactly one message: the aborted installation before it added none, and a path given directly
  // asks for no file.
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "ERROR");
  EXPECT_EQ(ui.shown[0].text, "No purebasic userlibrary found in this file !\n\n" + (dir.path() / "setup.exe").string());
  EXPECT_EQ(ui.shown[0].reason, "not a ZIP archive");
}

// A reinstallation cut short while its files went in place, its commit then
// damaged: no start can check it, so the window asks what to do with it, as
// kestrel recover offers, and settles it while the user watches.
TEST_F(ManagerTest, AChangeNoStartCanCheckIsTheUsersToSettle) {
  // The complete folder, each path with its content and "<dir>" for folders. It serves to rebuild
  // the installation between the two runs and as the expected state at the end.
  const auto before = test::Snapshot(home());
  fixtures::LibrarySpec newer;
  newer.headerText = "DemoLib 2";
  const fs::path archive = fixtures::WriteHostFile(
      dir.path() / "DemoLib2.zip",
      fixtures::BuildZip({{.name = "DemoLib", .data = fixtures::BuildLibrary(newer)},
                          {.name = "Help/DemoLib.chm", .data = "new help"},
                          {.name = "Examples/DemoLib/a.pb", .data = "a"},
                          {.name = "Examples/DemoLib/b.pb", .data = "b"}}));
  const Installation installation(homeText());
  // Runs the installation with a crash at the given step and returns the step at which the commit
  // file was first seen, or 0 if it never appeared.
  const auto cutShort = [&](size_t crashAt) {
    FaultInjectingFileSystem faulty(files);
    size_t committed = 0;
    faulty.onStep = [&](size_t step) {
      if (!committed && fs::exists(home() / kChangeFolder / kCommitName)) committed = step;
    };
    faulty.crashAtStep(crashAt);
    // Separate from the fixture's ui, so that whatever these runs show does not stand before the
    // question the test expects first.
    test::ScriptedInteraction quiet;
    ExtractInstallPlan(faulty, installation, quiet, *AnalyseArchive(faulty, archive.string()), archive.string());
    return committed;
  };
  // A limit far out of reach: this run is only there to learn at which step the commit is written.
  const size_t commit = cutShort(1000000);
  ASSERT_GT(commit, 0u);
  // Taken back, then cut short two files after its commit.
  for (const auto& [name, content] : test::Snapshot(home())) {
    // Takes away what the first run added. The loop goes over a finished snapshot, so deleting is
    // harmless, and a path that went with its parent is simply not there any more.
    if (before.count(name) == 0) fs::remove_all(home() / name);
  }
  for (const auto& [name, content] : before)
    if (content != "<dir>") fixtures::WriteHostFile(home() / name, content);
  cutShort(commit + 4);
  std::string commitBytes = test::TempDir::ReadHost(home() / kChangeFolder / kCommitName);
  // Picks a character that differs from the present one in either case: "1" becomes "2", anything
  // else becomes "1". Length and all other bytes stay, so the record looks whole but does not
  // match.
  commitBytes[8] = commitBytes[8] == '1' ? '2' : '1';
  fixtures::WriteHostFile(home() / kChangeFolder / kCommitName, commitBytes);

  ui.choices = {0};  // Put back
  manager.start({homeText()}, ReadAhead::Start(ParseCommandLine({homeText()}, files)));
  ASSERT_FALSE(ui.shown.empty());
  EXPECT_EQ(ui.shown[0].kind, "choose");
  EXPECT_NE(ui.shown[0].text.find("cannot be checked"), std::string::npos) << ui.shown[0].text;
  // Compares the whole tree: replaced files have their old content, the added examples are gone
  // and no change folder is left behind.
  EXPECT_EQ(test::Snapshot(home()), before);
  EXPECT_EQ(column(list(), 0), (std::vector<std::string>{"DemoLib", "TextLib", "Zeta"}));
  EXPECT_EQ(ui.shown.back().text, "The files it replaced are back in place.");
}

}  // namespace
}  // namespace kestrel

#include "manager_test.moc"
