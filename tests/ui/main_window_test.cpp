// The main window on its real widgets, without the program behind it: the
// layout, what the lists and controls show, anchoring, list fitting and
// scrolling, what the window reports of the user's doings, the about text
// and dropped files.
#include <algorithm>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/version.h"
#include "tests/ui/window_test_support.h"
#include "ui/colours.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

using uitest::ClickInWindow;
using uitest::Monospaced;
using uitest::PixelsOf;

// Each test gets its own window, built and shown in SetUp, with no Manager connected to it. A
// signal such as uninstallRequested therefore changes nothing; tests fill the lists themselves and
// watch the signals with a QSignalSpy or a SignalLog.
class MainWindowTest : public ::testing::Test {
 protected:
  // Geometry, focus and painted pixels mean little before the window is on screen, so the set-up
  // waits for exposure and then handles the events still queued. A failed ASSERT here makes gtest
  // skip the test body, but TearDown still runs, so the window has to be created before the first
  // check.
  void SetUp() override {
    window = std::make_unique<MainWindow>(kProgramVersion);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
  }
  // A plain close() would just emit closeRequested and leave the window up, as CloseBoxOnlyAsks
  // shows, so ending a test needs closeForReal(). It runs before the fixture's unique_ptr deletes
  // the window, and must bear being called on a window that a test has closed already.
  void TearDown() override { window->closeForReal(); }

  // The number is the one used in the tables of these tests, for example 7 for Close and 1 for the
  // library list. Callers that can go wrong here check the result for nullptr first, as the layout
  // test does.
  QWidget* gadget(int number) const { return uitest::Gadget(window.get(), number); }
  void fillLibraries(int count) { window->showLibraries(uitest::Libraries(count)); }
  // The point is the middle of the cell in column 0, in the viewport's coordinates, so clicks made
  // with it must go to list->viewport() and not to the list itself. The row has to exist and be
  // scrolled into view for the point to hit it.
  QPoint rowCentre(ReportList* list, int row) const {
    return list->visualRect(list->model()->index(row, 0)).center();
  }

  std::unique_ptr<MainWindow> window;
};

// Checks one table row per gadget. Geometry is relative to the gadget's parent, which is why each
// row also names that parent: Refresh at {7, 233, 80, 20} is placed within tab page 0, Close at
// {290, 291, 90, 25} within the window.
TEST_F(MainWindowTest, WindowAndGadgetsAreBuiltAsLaidOut) {
  EXPECT_EQ(window->windowTitle(), "Kestrel Manager");
  EXPECT_EQ(window->size(), QSize(382, 319));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

  enum Kind { Panel, List, Frame, Button, CheckBox, Text };
  struct Row {
    int gadget;
    Kind kind;
    QString caption;
    QRect geometry;
    int on;  // -1: the window, otherwise the tab
    bool visible;
    bool enabled;
  };
  const QString explanation =
      "With this feature you can easily install userlibs that come without an installer.\n"
      "Kestrel Manager will analyze the selected file and propose an installation scheme.\n"
      "The file must be a valid ZIP archive or a ZIP compatible installer.";
  // SetUp passes the same kProgramVersion to the window, so the expected text follows a version
  // change without an edit here.
  const QString about = QStringLiteral("Kestrel Manager ") + kProgramVersion;
  const std::vector<Row> rows = {
      {7, Button, "Close", {290, 291, 90, 25}, -1, true, true},
      {9, CheckBox, "Always on top", {3, 293, 88, 20}, -1, true, true},
      {10, Text, about, {91, 291, 195, 28}, -1, true, false},
      {0, Panel, "List|Information|Extra|History", {1, 1, 380, 287}, -1, true, true},
      {1, List, "Name|Status|PB version|Subsystems", {6, 18, 363, 191}, 0, true, true},
      {2, Frame, "Installed User Libraries", {2, 2, 372, 211}, 0, true, true},
      {3, Button, "Refresh", {7, 233, 80, 20}, 0, true, true},
      {4, Button, "En(Dis)able", {206, 233, 80, 20}, 0, false, true},
      {5, Button, "Uninstall", {289, 233, 80, 20}, 0, false, true},
      {6, Frame, "Actions", {2, 217, 372, 42}, 0, true, true},
      {8, List, "", {2, 3, 371, 257}, 1, true, true},
      {11, Text, explanation, {8, 21, 360, 54}, 2, true, true},
      {12, Button, "Install a library ...", {248, 78, 120, 20}, 2, true, true},
      {13, Frame, "Install a library", {3, 4, 370, 101}, 2, true, true},
      {19, List, "Function|Libraries", {7, 125, 361, 56}, 2, true, true},
      {20, Frame, "Function conflicts", {3, 109, 370, 76}, 2, true, true},
      {21, List, "Library|Problem", {7, 204, 361, 52}, 2, true, true},
      {22, Frame, "Problems", {3, 188, 370, 72}, 2, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gadget " + std::to_string(row.gadget));
    QWidget* widget = gadget(row.gadget);
    ASSERT_NE(widget, nullptr);
    QStringList captions;
    // Each kind is first cast to its widget class, which proves the class, and then yields its
    // captions. They are joined with '|' below, so a panel or list is compared as one string. The
    // information list has its header hidden, adds no captions and so matches "".
    switch (row.kind) {
      case Panel: {
        auto* panel = qobject_cast<QTabWidget*>(widget);
        ASSERT_NE(panel, nullptr);
        for (int tab = 0; tab < panel->count(); ++tab) captions << panel->tabText(tab);
        break;
      }
      case List: {
        auto* list = qobject_cast<ReportList*>(widget);
        ASSERT_NE(list, nullptr);
        // The titles the header shows, when it shows.
        if (!list->horizontalHeader()->isHidden())
          for (int column = 0; column < list->columnCount(); ++column)
            captions << list->model()->headerData(column, Qt::Horizontal).toString();
        break;
      }
      case Frame:
        ASSERT_NE(qobject_cast<CaptionFrame*>(widget), nullptr);
        captions << qobject_cast<CaptionFrame*>(widget)->title();
        break;
      case Button:
        ASSERT_NE(qobject_cast<FaceButton*>(widget), nullptr);
        captions << qobject_cast<FaceButton*>(widget)->text();
        break;
      case CheckBox:
        ASSERT_NE(qobject_cast<QCheckBox*>(widget), nullptr);
        captions << qobject_cast<QCheckBox*>(widget)->text();
        break;
      case Text:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        captions << qobject_cast<QLabel*>(widget)->text();
        break;
    }
    EXPECT_EQ(captions.join('|'), row.caption);
    EXPECT_EQ(widget->geometry(), row.geometry);
    // A gadget placed on the wrong page could still have the right rectangle, so the parent is
    // checked on its own: -1 stands for the window, 0 to 2 for the page of that tab.
    QWidget* parent = row.on < 0 ? static_cast<QWidget*>(window.get()) : window->panel()->widget(row.on);
    EXPECT_EQ(widget->parentWidget(), parent);
    // isHidden() tells whether the widget itself was hidden, whatever its page does. isVisible()
    // would not serve: Install a library (12) is on tab 2, which is not up at the start, so it is
    // not visible although nothing has hidden it. Gadgets 4 and 5 are hidden themselves, since no
    // library is selected yet.
    EXPECT_EQ(!widget->isHidden(), row.visible);
    EXPECT_EQ(widget->isEnabled(), row.enabled);
  }
  EXPECT_TRUE(window->closeButton()->isFlat());
  EXPECT_FALSE(window->alwaysOnTopBox()->isChecked());
  // The mask drops the vertical part of the alignment, which this check leaves open.
  EXPECT_EQ(window->aboutText()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The constant breaks its lines with "\r\n", while the label was compared above with a text that
  // has plain "\n". Two breaks make the three lines of the explanation.
  EXPECT_EQ(QString(kExplanationText).count("\r\n"), 2);
  // Before any library the first columns are as wide as their titles, far
  // below a column's width at creation.
  for (int column = 0; column < 3; ++column) EXPECT_LT(window->libraryList()->columnWidth(column), 100);
}

// Follows the focus chain, which is a ring, from the window until it comes back to the window. The
// chain also holds inner widgets such as viewports and labels that never take the keyboard; the
// anchored pattern keeps those named "gadget" plus a number, so "gadget7" gives 7 and other names
// are passed over.
TEST_F(MainWindowTest, KeyboardOrderFollowsCreationOrder) {
  std::vector<int> order;
  const QRegularExpression name("^gadget(\\d+)$");
  for (QWidget* w = window->nextInFocusChain(); w != window.get(); w = w->nextInFocusChain())
    if (const QRegularExpressionMatch match = name.match(w->objectName()); match.hasMatch())
      order.push_back(match.captured(1).toInt());
  EXPECT_EQ(order, (std::vector<int>{7, 9, 10, 0, 1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 19, 20, 21, 22, 23, 24, 25, 26, 27}));
}

// Captions and texts drawn in their colours, as the user sees them.
TEST_F(MainWindowTest, ControlsShowTheirColours) {
  // The colours are looked for in drawn text, and without the window's face the pixel counts say
  // nothing, so the test is skipped rather than failed.
  if (uitest::WindowFaceMissing()) GTEST_SKIP() << uitest::kWindowFaceMissing;
  fillLibraries(2);
  // Uninstall starts hidden, and its red caption is drawn only once the library actions are shown.
  window->showLibraryActions(true);
  struct Row {
    int gadget;
    int tab;
    QColor colour;
    bool shown;
  };
  const std::vector<Row> rows = {
      {2, 0, kCaptionGreen, true},      {6, 0, kCaptionGreen, true},      {13, 2, kCaptionGreen, true},
      {20, 2, kCaptionGreen, true},     {11, 2, kExplanationGrey, true},  {5, 0, kRed, true},
      {12, 2, kBlue, true},             {3, 0, kButtonFace, true},
      // Refresh and Close keep the system's captions.
      {3, 0, kRed, false},              {7, -1, kButtonFace, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gadget " + std::to_string(row.gadget) + " " + row.colour.name().toStdString());
    // A gadget is painted when its page is up, so the tab is changed first. Close has tab -1: it
    // lies on the window itself and shows whichever tab is chosen.
    if (row.tab >= 0) window->setCurrentTab(row.tab);
    uitest::Settle();
    // One pixel of exactly this colour is enough for a row with shown set, and not one may be
    // found for the others. The two rows with shown false prove that Refresh and Close do not take
    // over the colours of their neighbours.
    EXPECT_EQ(PixelsOf(gadget(row.gadget), row.colour) > 0, row.shown);
  }
}

TEST_F(MainWindowTest, ListsBehaveAsReportLists) {
  fillLibraries(4);
  ReportList* list = window->libraryList();
  // The columns end at the list's right border: no horizontal scroll bar.
  const std::vector<std::pair<ReportList*, int>> lists = {
      {window->conflictList(), MainWindow::ExtraTab},
      {window->infoList(), MainWindow::InformationTab},
      {list, MainWindow::ListTab}};
  // The order of the lists matters: the library list comes last, which leaves its tab up for the
  // clicks that follow.
  for (const auto& [each, tab] : lists) {
    window->setCurrentTab(tab);
    uitest::Settle();
    int total = 0;
    for (int column = 0; column < each->columnCount(); ++column) total += each->columnWidth(column);
    EXPECT_EQ(total, each->viewport()->width());
    EXPECT_FALSE(each->horizontalScrollBar()->isVisible());
  }
  EXPECT_TRUE(window->infoList()->horizontalHeader()->isHidden());

  // A click on a title sorts by that column, the disabled libraries first
  // by their status, in list order among themselves; a double-click on a
  // cell edits nothing.
  QWidget* header = list->horizontalHeader()->viewport();
  // Five pixels past the first column's width is inside the title of the second column, Status. Of
  // Lib0 to Lib3 the odd ones are disabled, and "Disabled" sorts before "Enabled", so Lib1 and
  // Lib3 come first.
  QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(list->columnWidth(0) + 5, header->height() / 2));
  EXPECT_EQ(list->cellText(0, 0), "Lib1");
  EXPECT_EQ(list->cellText(1, 0), "Lib3");
  // Sorting by column -1 takes the sorting away and brings back the order in which the libraries
  // were given, Lib0 to Lib3.
  list->model()->sort(-1);
  EXPECT_EQ(list->cellText(0, 0), "Lib0");
  EXPECT_EQ(list->cellText(3, 0), "Lib3");
  uitest::DoubleClick(list->viewport(), rowCentre(list, 1));
  // Qt's default editor for a text cell is a QLineEdit made as a child of the view, so finding
  // none means that no editing began.
  EXPECT_EQ(list->findChild<QLineEdit*>(), nullptr);
  // One whole row at a time, whatever the modifiers.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ShiftModifier, rowCentre(list, 3));
  // The double-click left row 1 as the starting point. A list that allowed ranges would now select
  // rows 1 to 3, three times as many indexes; one whole row gives exactly one index per column.
  EXPECT_EQ(list->selectedRow(), 3);
  EXPECT_EQ(list->selectionModel()->selectedIndexes().size(), list->columnCount());
}

TEST_F(MainWindowTest, ListsDrawRowsInTheirColours) {
  fillLibraries(3);
  ReportList* list = window->libraryList();
  list->setSelectedRow(0);
  // Takes the focus away from the library list before the picture is made, so that row 0 is seen
  // as it looks when selected but without the focus.
  window->infoList()->setFocus();  // the library list keeps showing its selection
  QCoreApplication::processEvents();
  const QImage image = list->viewport()->grab().toImage();
  // Sampled at the right end of each row, where no text is drawn.
  auto rowColour = [&](int row) {
    // Column 3 is the last one, and a point three pixels inside its right edge is clear of the
    // text. All rows are read from the one picture taken above, so a change made after it would
    // not be seen here.
    const QRect rect = list->visualRect(list->model()->index(row, 3));
    return image.pixelColor(rect.right() - 3, rect.center().y());
  };
  EXPECT_EQ(rowColour(0), kGreen);
  EXPECT_EQ(rowColour(1), kPaleYellow);
  EXPECT_EQ(rowColour(2), QApplication::palette().color(QPalette::Base));
  // The status in its colour, on unselected rows.
  if (uitest::WindowFaceMissing()) GTEST_SKIP() << uitest::kWindowFaceMissing;
  // Looks for the colour within the Status cell alone. Row 0 is left out because its selection is
  // drawn in kGreen, which would pass for the green of an enabled status. The row colours above
  // need no text, so they are checked before the skip.
  auto statusShows = [&](int row, const QColor& colour) {
    return PixelsOf(list->viewport(), colour, list->visualRect(list->model()->index(row, 1))) > 0;
  };
  EXPECT_TRUE(statusShows(1, kRed));
  EXPECT_TRUE(statusShows(2, kGreen));
  EXPECT_FALSE(statusShows(2, kRed));
}

// The information view is pale yellow throughout; its selected line is blue
// only while the view has the focus.
TEST_F(MainWindowTest, InformationViewShowsItsSelectionOnlyWithTheFocus) {
  InfoLines lines;
  for (const char* text : {"one", "two", "three"}) lines.add(text, InfoLineKind::Plain);
  window->showInformation(std::move(lines));
  // A widget has the focus only while its window is active, and the blue selection depends on that
  // focus, so the window is made active first.
  QApplication::setActiveWindow(window.get());
  window->setCurrentTab(MainWindow::InformationTab);
  ReportList* list = window->infoList();
  list->setFocus();
  list->setSelectedRow(1);
  uitest::Settle();
  // Sampled at the right end of each line, where no text is drawn, and below the lines.
  auto colourAt = [&](int line) {
    // A new picture is taken on each call, since the same line is sampled once with the focus and
    // once without it.
    const QImage image = list->viewport()->grab().toImage();
    const QRect rect = list->visualRect(list->model()->index(line, 0));
    return image.pixelColor(rect.right() - 3, rect.center().y());
  };
  auto below = [&] {
    const QImage image = list->viewport()->grab().toImage();
    // Three pixels above the bottom edge is below the three lines, so this reads the empty part of
    // the view.
    return image.pixelColor(5, image.height() - 3);
  };
  EXPECT_EQ(colourAt(0), kPaleYellow);
  EXPECT_EQ(colourAt(1), kBlue);
  EXPECT_EQ(below(), kPaleYellow);

  // The check box lies outside the tabs, so it can take the focus while the information view stays
  // up. The selection itself must survive, row 1 still being selected, and just its blue must go.
  window->alwaysOnTopBox()->setFocus();
  uitest::Settle();
  ASSERT_FALSE(list->hasFocus());
  EXPECT_EQ(list->selectedRow(), 1);
  EXPECT_EQ(colourAt(1), kPaleYellow);
}

// How a line of the information view looks comes from what the line is, not
// from its text.
TEST_F(MainWindowTest, InformationLinesLookAsWhatTheyAre) {
  // Several texts occur twice or look like another kind on purpose: "Status : Enabled" is green as
  // EnabledStatus and uncoloured as Plain, and ".NotAFunction()" as Plain is not bold. Code that
  // judged by the text would fail on these rows.
  struct Row {
    std::string text;
    InfoLineKind kind;
    QColor colour;  // drawn in the line; invalid: neither blue, green nor red
    int points;  // of "Courier New"; 0: the window's face
    bool bold;
    bool italic;
  };
  const std::vector<Row> rows = {
      {"Library MyLib", InfoLineKind::Heading, kBlue, 10, true, false},
      {"Status : Enabled", InfoLineKind::EnabledStatus, kGreen, 0, false, false},
      {"Status : Disabled", InfoLineKind::DisabledStatus, kRed, 0, false, false},
      {"Used LIBs : Object", InfoLineKind::Plain, {}, 8, false, false},
      {".MyFunction(Text$)", InfoLineKind::Function, {}, 8, true, false},
      {" 'does something'", InfoLineKind::Description, {}, 8, false, true},
      {"Library", InfoLineKind::Plain, {}, 8, false, false},
      {"Status : Enabled", InfoLineKind::Plain, {}, 8, false, false},
      {".NotAFunction()", InfoLineKind::Plain, {}, 8, false, false},
  };
  InfoLines lines;
  for (const Row& row : rows) lines.add(row.text, row.kind);
  window->showInformation(std::move(lines));
  window->setCurrentTab(MainWindow::InformationTab);
  uitest::Settle();
  ReportList* list = window->infoList();
  QString courier;  // the face "Courier New" is set in
  int regularPixels = 0;
  for (int line = 0; line < static_cast<int>(rows.size()); ++line) {
    const Row& row = rows[line];
    SCOPED_TRACE(std::to_string(line) + " " + row.text);
    EXPECT_EQ(list->cellText(line, 0), row.text);
    const QRect rect = list->visualRect(list->model()->index(line, 0));
    // Each of the three colours must be found in the line exactly when it is the row's own. An
    // invalid QColor equals none of them, so a Plain line must show no blue, green or red at all.
    for (const QColor& colour : {kBlue, kGreen, kRed})
      EXPECT_EQ(PixelsOf(list->viewport(), colour, rect) > 0, colour == row.colour) << colour.name().toStdString();
    // Whatever the model leaves unset is filled in from the list's font. A line without a font of
    // its own thus ends up equal to list->font(), which the else branch below relies on.
    const QFont asked = list->model()->index(line, 0).data(Qt::FontRole).value<QFont>().resolve(list->font());
    // The QFont holds what was asked for, QFontInfo the font the system really found. Family and
    // size are checked on the request, and the sameness of the face on the result, so the test
    // also holds where Courier New is not installed.
    const QFontInfo font(asked);
    if (row.points != 0) {
      // Every such line in one face, whichever stands in for Courier New.
      EXPECT_EQ(asked.family(), "Courier New");
      EXPECT_EQ(asked.pointSize(), row.points);
      if (courier.isEmpty()) courier = font.family();
      EXPECT_EQ(font.family(), courier);
      EXPECT_NE(font.family(), QFontInfo(list->font()).family());
      // Keeps the pixel size of the first 8 point line, "Used LIBs : Object", for the comparison
      // with the 10 point heading after the loop.
      if (row.points == 8 && regularPixels == 0) regularPixels = font.pixelSize();
    } else {
      EXPECT_EQ(asked, list->font());
    }
    EXPECT_EQ(Monospaced(asked), row.points != 0);
    EXPECT_EQ(font.bold(), row.bold);
    EXPECT_EQ(font.italic(), row.italic);
  }
  // The headings stand out by their size too.
  EXPECT_GT(QFontInfo(list->model()->index(0, 0).data(Qt::FontRole).value<QFont>()).pixelSize(), regularPixels);
}

TEST_F(MainWindowTest, AnchoredGadgetsFollowTheWindowEdges) {
  struct Row {
    int gadget;
    // Gives the rectangle expected from the starting one and the window's gain in width and
    // height, negative when it shrinks. The lambdas below capture nothing, which is what lets them
    // convert to a plain function pointer.
    QRect (*expected)(QRect start, int dw, int dh);
  };
  const std::vector<Row> rows = {
      // stretches with the window
      {0, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, dh); }},
      {1, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, dh); }},
      // the conflicts and problems lists share what the window gains in height
      {19, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, std::max(0, dh) / 2); }},
      {20, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, std::max(0, dh) / 2); }},
      {21, [](QRect r, int dw, int dh) { return r.adjusted(0, std::max(0, dh) / 2, dw, dh); }},
      {22, [](QRect r, int dw, int dh) { return r.adjusted(0, std::max(0, dh) / 2, dw, dh); }},
      // bottom right: same size, same distances to the right and bottom sides
      {7, [](QRect r, int dw, int dh) { return r.translated(dw, dh); }},
      {5, [](QRect r, int dw, int dh) { return r.translated(dw, dh); }},
      // left and bottom: same size, follows the bottom side
      {9, [](QRect r, int, int dh) { return r.translated(0, dh); }},
      {3, [](QRect r, int, int dh) { return r.translated(0, dh); }},
      // top right and top stretching
      {12, [](QRect r, int dw, int) { return r.translated(dw, 0); }},
      {13, [](QRect r, int dw, int) { return r.adjusted(0, 0, dw, 0); }},
      {6, [](QRect r, int dw, int dh) { return r.translated(0, dh).adjusted(0, 0, dw, 0); }},
      // not anchored
      {10, [](QRect r, int, int) { return r; }},
  };
  // The anchoring itself, below the least size the window keeps too.
  window->setMinimumSize(0, 0);
  std::vector<QRect> start;
  for (const Row& row : rows) start.push_back(gadget(row.gadget)->geometry());
  // One size is larger and one smaller than the 382 by 319 at creation. At 500 by 420, dw is 118
  // and dh 101: Close moves from (290, 291) to (408, 392). The conflicts list grows by 101 / 2 =
  // 50 and the problems list by the other 51. At 350 by 300, dh is -19; the conflicts list keeps
  // its height and the problems list alone gives up the 19.
  for (QSize size : {QSize(500, 420), QSize(350, 300)}) {
    // The geometry is read straight after resize(), without a turn of the event loop, so the
    // anchoring has to be done within the resize itself.
    window->resize(size);
    const int dw = size.width() - 382;
    const int dh = size.height() - 319;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("gadget " + std::to_string(rows[i].gadget) + " at " + std::to_string(size.width()));
      EXPECT_EQ(gadget(rows[i].gadget)->geometry(), rows[i].expected(start[i], dw, dh));
    }
  }
  // Smaller than the layout allows: the stretching gadgets collapse rather
  // than turn inside out.
  window->resize(12, 12);
  EXPECT_EQ(window->libraryList()->size(), QSize(0, 0));
  // Back at the first size each gadget must have its first rectangle again. The collapse before it
  // must therefore not spoil the distances that the anchoring works from.
  window->resize(382, 319);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(gadget(rows[i].gadget)->geometry(), start[i]);
}

TEST_F(MainWindowTest, LastColumnFillsOrKeepsItsWidthWithAScrollBar) {
  ReportList* list = window->libraryList();
  // The width is taken at the creation size, before any resize, because the comparison below is
  // with that state.
  const int lastWidth = list->columnWidth(3);
  // Narrower than the columns: the last column keeps its width plus one and
  // the horizontal scroll bar shows.
  window->resize(300, 319);
  QCoreApplication::processEvents();
  EXPECT_EQ(list->columnWidth(3), lastWidth + 1);
  EXPECT_TRUE(list->horizontalScrollBar()->isVisible());
  // Wider again: the last column fills the list.
  window->resize(450, 319);
  QCoreApplication::processEvents();
  int total = 0;
  for (int column = 0; column < 4; ++column) total += list->columnWidth(column);
  // The four columns together match the viewport exactly; one pixel more would bring the scroll
  // bar back.
  EXPECT_EQ(total, list->viewport()->width());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, ScrollRowToTopBringsTheRowToTheTop) {
  fillLibraries(200);
  ReportList* list = window->libraryList();
  list->scrollRowToTop(120);
  // rowAt(0) is the row at the viewport's top edge, so it names the row the list is scrolled to.
  EXPECT_EQ(list->rowAt(0), 120);
  list->scrollRowToTop(0);
  EXPECT_EQ(list->rowAt(0), 0);
  // Past the last page: the last page, the last row in view.
  list->scrollRowToTop(199);
  // Row 199 cannot reach the top, since no rows follow to fill the page. The scroll bar counts in
  // rows, so its maximum is also the number of the first row on the last page.
  EXPECT_EQ(list->rowAt(0), list->verticalScrollBar()->maximum());
  EXPECT_TRUE(list->viewport()->rect().contains(list->visualRect(list->model()->index(199, 0))));
  // Nothing happens for an empty list.
  window->conflictList()->scrollRowToTop(3);
  EXPECT_EQ(window->conflictList()->verticalScrollBar()->value(), 0);
}

TEST_F(MainWindowTest, MaximiseAndRestoreReturnScrolledListsHome) {
  fillLibraries(200);
  ReportList* list = window->libraryList();
  list->scrollRowToTop(50);
  window->showMaximized();
  QCoreApplication::processEvents();
  EXPECT_EQ(list->rowAt(0), 0);
  int total = 0;
  for (int column = 0; column < 4; ++column) total += list->columnWidth(column);
  EXPECT_EQ(total, list->viewport()->width());
  // Maximising has already put the list back to row 0, so it is scrolled again; otherwise the
  // check after showNormal() would pass without the restore doing anything.
  list->scrollRowToTop(50);
  window->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(list->rowAt(0), 0);
}

// Every signal the window gives, as "name(argument)", in order.
class SignalLog : public QObject {
 public:
  // The log is the context object of each connection, so Qt drops the connections when it is
  // destroyed and the next row starts with a fresh log. The lambdas keep the bare pointer to the
  // name, which is why the names are string literals.
  explicit SignalLog(MainWindow* window) {
    auto plain = [this](const char* name) { return [this, name] { seen.emplace_back(name); }; };
    auto withRow = [this](const char* name) {
      return [this, name](int row) { seen.push_back(std::string(name) + "(" + std::to_string(row) + ")"); };
    };
    connect(window, &MainWindow::refreshRequested, this, plain("refreshRequested"));
    connect(window, &MainWindow::enableToggled, this, plain("enableToggled"));
    connect(window, &MainWindow::uninstallRequested, this, plain("uninstallRequested"));
    connect(window, &MainWindow::installRequested, this, plain("installRequested"));
    connect(window, &MainWindow::closeClicked, this, plain("closeClicked"));
    connect(window, &MainWindow::closeRequested, this, plain("closeRequested"));
    connect(window, &MainWindow::informationShown, this, plain("informationShown"));
    connect(window, &MainWindow::libraryChosen, this, withRow("libraryChosen"));
    connect(window, &MainWindow::functionActivated, this, withRow("functionActivated"));
  }
  std::vector<std::string> seen;
};

TEST_F(MainWindowTest, ReportsWhatTheUserAsksFor) {
  fillLibraries(3);
  window->showLibraryActions(true);
  InfoLines lines;
  lines.add("Library Lib0", InfoLineKind::Heading);
  lines.add(".Run(Text$)", InfoLineKind::Function);
  lines.add(" 'runs'", InfoLineKind::Description);
  window->showInformation(std::move(lines));
  ReportList* libraries = window->libraryList();
  ReportList* info = window->infoList();
  // Three libraries leave the bottom of the list empty, so a point five pixels above its lower
  // edge hits no row and is reported as -1.
  const QPoint besideRows(20, libraries->viewport()->height() - 5);
  // Changes the tab through the tab bar, which counts as the user's choice and is reported.
  // setCurrentTab() is the program's own way and reports nothing, as the second row of the table
  // checks.
  auto tab = [this](int index) { return [this, index] { window->panel()->tabBar()->setCurrentIndex(index); }; };
  // On the information view, with its line selected.
  auto onInfo = [this, info](int line, std::function<void()> act) {
    // Everything is captured by value because the returned function runs long after onInfo has
    // ended. The tab is changed with setCurrentTab(), so that no informationShown gets into the
    // log beside the signal under test.
    return [this, info, line, act] {
      window->setCurrentTab(MainWindow::InformationTab);
      uitest::Settle();
      info->setFocus();
      info->setSelectedRow(line);
      act();
    };
  };
  struct Row {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> seen;
  };
  const std::vector<Row> rows = {
      {"selected by the program", [&] { libraries->setSelectedRow(1); }, {}},
      {"tab changed by the program", [&] { window->setCurrentTab(2); window->setCurrentTab(0); }, {}},
      // Clicks pass through the frame that surrounds the list.
      {"click on a row", [&] { ClickInWindow(libraries->viewport(), rowCentre(libraries, 1)); }, {"libraryChosen(1)"}},
      {"click beside the rows", [&] { ClickInWindow(libraries->viewport(), besideRows); }, {"libraryChosen(-1)"}},
      // It opens the library's menu too, which the user closes.
      {"right click",
       [&] {
         // Queued before the click, because the menu runs its own event loop and the click does
         // not return until the menu is closed; the timer fires inside that loop.
         QTimer::singleShot(0, [] {
           if (QWidget* menu = QApplication::activePopupWidget()) menu->close();
         });
         ClickInWindow(libraries->viewport(), rowCentre(libraries, 2), Qt::RightButton);
       },
       {"libraryChosen(2)"}},
      {"double-click", [&] { uitest::DoubleClick(libraries->viewport(), rowCentre(libraries, 0)); },
       {"libraryChosen(0)"}},
      {"key down", [&] { QTest::keyClick(libraries, Qt::Key_Down); }, {"libraryChosen(1)"}},
      {"key down at the end", [&] { libraries->setSelectedRow(2); QTest::keyClick(libraries, Qt::Key_Down); }, {}},
      {"Enter", [&] { QTest::keyClick(libraries, Qt::Key_Return); }, {"libraryChosen(0)"}},
      {"Refresh", [&] { ClickInWindow(window->refreshButton()); }, {"refreshRequested"}},
      {"Enable", [&] { ClickInWindow(window->enableButton()); }, {"enableToggled"}},
      {"Uninstall", [&] { ClickInWindow(window->uninstallButton()); }, {"uninstallRequested"}},
      {"Close", [&] { ClickInWindow(window->closeButton()); }, {"closeClicked"}},
      {"close box", [&] { window->close(); }, {"closeRequested"}},
      {"Information tab", tab(1), {"informationShown"}},
      {"Extra tab", tab(2), {}},
      {"Install", [&] { window->setCurrentTab(MainWindow::ExtraTab); ClickInWindow(window->installButton()); },
       {"installRequested"}},
      {"List tab", [&] { window->setCurrentTab(MainWindow::ExtraTab); tab(0)(); }, {}},
      {"double-click on a function",
       onInfo(0, [&] { uitest::DoubleClick(info->viewport(), rowCentre(info, 1)); }),
       {"functionActivated(1)"}},
      {"Enter on a function", onInfo(1, [&] { QTest::keyClick(info, Qt::Key_Return); }), {"functionActivated(1)"}},
      {"Enter on a heading", onInfo(0, [&] { QTest::keyClick(info, Qt::Key_Return); }), {}},
      {"double-click on a description",
       onInfo(0, [&] { uitest::DoubleClick(info->viewport(), rowCentre(info, 2)); }), {}},
      {"right double-click on a function",
       onInfo(0, [&] { uitest::DoubleClick(info->viewport(), rowCentre(info, 1), Qt::RightButton); }), {}},
      {"double-click on a function, no library selected", onInfo(0, [&] {
         // The information is still on show, but with no library selected a double-click on its
         // function must report nothing.
         libraries->setSelectedRow(-1);
         uitest::DoubleClick(info->viewport(), rowCentre(info, 1));
       }),
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from the same state: list tab, row 0 selected, focus in the list. That is
    // why "key down" gives libraryChosen(1) and Enter gives libraryChosen(0).
    window->setCurrentTab(MainWindow::ListTab);
    libraries->setSelectedRow(0);
    libraries->setFocus();
    uitest::Settle();
    // Made after the state is set and just before the action, so the log holds the signals of the
    // action and nothing from the preparation.
    SignalLog log(window.get());
    row.act();
    EXPECT_EQ(log.seen, row.seen);
  }
  EXPECT_TRUE(window->isVisible()) << "the close box only asks";
}

TEST_F(MainWindowTest, ChosenTabsTakeTheirPart) {
  // Back on the list tab the list takes the keyboard focus.
  QApplication::setActiveWindow(window.get());
  // The tab is changed on the panel itself, as a user's choice would be, and Install takes the
  // focus in between. The focus then really has to move for the list to have it at the end.
  window->panel()->setCurrentIndex(MainWindow::ExtraTab);
  window->installButton()->setFocus();
  window->panel()->setCurrentIndex(MainWindow::ListTab);
  EXPECT_EQ(QApplication::focusWidget(), window->libraryList());

  ClickInWindow(window->alwaysOnTopBox(), {5, 10});
  EXPECT_TRUE(window->alwaysOnTopBox()->isChecked());
  EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  // Setting window flags on a shown widget hides it in Qt, so the window must have been shown
  // again after the change.
  EXPECT_TRUE(window->isVisible());
  ClickInWindow(window->alwaysOnTopBox(), {5, 10});
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(MainWindowTest, CloseBoxOnlyAsks) {
  QSignalSpy asked(window.get(), &MainWindow::closeRequested);
  window->close();
  EXPECT_EQ(asked.count(), 1);
  EXPECT_TRUE(window->isVisible());
  // closeForReal() closes without asking: the count of closeRequested stays at 1. TearDown calls
  // it once more on the window closed here.
  window->closeForReal();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(asked.count(), 1);
}

TEST_F(MainWindowTest, AboutTextStaysThroughMaximizeAndProgrammaticResize) {
  window->showMaximized();
  QCoreApplication::processEvents();
  window->showNormal();
  QCoreApplication::processEvents();
  // A resize by the program, unlike one from the window system in the next test, must leave the
  // about text on show.
  window->resize(420, 340);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->aboutText()->isVisible());
  // It lies above the panel that has grown below it (later siblings are drawn on top).
  const QObjectList& stack = window->children();
  // Qt draws siblings in the order of children(), the last on top, so the greater index means that
  // the text is not covered by the panel.
  EXPECT_GT(stack.indexOf(window->aboutText()), stack.indexOf(window->panel()));
}

TEST_F(MainWindowTest, AboutTextHiddenByInteractiveResize) {
  QSignalSpy started(window.get(), &MainWindow::interactiveResizeStarted);
  // A resize that comes from the window system, as dragging the border gives.
  window->windowHandle()->resize(420, 340);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(420, 340));
  EXPECT_FALSE(window->aboutText()->isVisible());
  EXPECT_EQ(started.count(), 1);
  // Once hidden this way, the text stays hidden even when the program puts the window back to its
  // first size.
  window->resize(382, 319);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->aboutText()->isVisible());
}

TEST_F(MainWindowTest, TakesOneDroppedFileOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString archive = dir.filePath("Foo.zip");
  const QString other = dir.filePath("Bar.zip");
  // The files have to exist but stay empty: the drop tells a file from a folder or a web address,
  // and does not look at whether it is a ZIP archive.
  for (const QString& path : {archive, other}) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  struct Row {
    const char* what;
    std::function<void(QMimeData&)> fill;
    bool taken;
  };
  const std::vector<Row> rows = {
      {"one file", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(archive)}); }, true},
      {"two files", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(archive), QUrl::fromLocalFile(other)}); }, false},
      {"a folder", [&](QMimeData& d) { d.setUrls({QUrl::fromLocalFile(dir.path())}); }, false},
      {"a web address", [](QMimeData& d) { d.setUrls({QUrl("https://example.org/Foo.zip")}); }, false},
      {"text", [&](QMimeData& d) { d.setText(QUrl::fromLocalFile(archive).toString()); }, false},
  };
  // A point over the library list, in the window's coordinates, since the events below are sent to
  // the window directly.
  const QPoint at = window->libraryList()->mapTo(window.get(), QPoint(20, 20));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The drag and drop events keep a pointer to this data, so it has to outlive both of them.
    QMimeData data;
    row.fill(data);
    QSignalSpy dropped(window.get(), &MainWindow::archiveDropped);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &enter);
    // The answer is given when the drag enters, so that the pointer can show whether the drop will
    // be taken, and the drop itself must decide the same way. sendEvent() returns after the
    // handler has run, so the result can be read at once.
    EXPECT_EQ(enter.isAccepted(), row.taken);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(drop.isAccepted(), row.taken);
    // ASSERT rather than EXPECT, because reading the first signal below needs one to be there.
    ASSERT_EQ(dropped.count(), row.taken ? 1 : 0);
    if (row.taken) {
      // The signal carries a plain local path, not the file URL that was dropped.
      EXPECT_EQ(dropped.at(0).at(0).toString(), archive);
    }
  }
}

}  // namespace
}  // namespace kestrel::ui
