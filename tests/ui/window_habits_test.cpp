// The window program as a user meets it over time: resizing, maximising and
// restoring with lists that need a scroll bar, selecting with Ctrl and the
// keyboard, clicking through static texts, the texts in their boxes, the look
// of the coloured buttons, and lists that scroll and draw as native ones do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "app/manager.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tests/ui/window_test_support.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

void Settle() {
  // Scroll bars are shown and hidden in queued calls, which may queue more.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

int ColumnsWidth(const ReportList* list) {
  int total = 0;
  for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
  return total;
}

// The columns end exactly at the right border of the client area, no
// horizontal scroll bar shows, and the vertical one shows just when the rows
// do not fit.
void ExpectFitted(const ReportList* list) {
  EXPECT_EQ(ColumnsWidth(list), list->viewport()->width());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  EXPECT_EQ(list->verticalScrollBar()->isVisible(), list->verticalHeader()->length() > list->viewport()->height());
}

// The whole rectangle of a row, all columns.
QRect RowRect(const ReportList* list, int row) {
  return list->visualRect(list->model()->index(row, 0))
      .united(list->visualRect(list->model()->index(row, list->columnCount() - 1)));
}

class WindowHabitsTest : public ::testing::Test {
 protected:
  // Libraries "Lib00", "Lib01", ... in the main folder.
  void writeLibraries(int count) {
    for (int i = 0; i < count; ++i) {
      const std::string name = (i < 10 ? "Lib0" : "Lib") + std::to_string(i);
      fixtures::WriteMainLibrary(home(), name, fixtures::BuildLibrary({}));
    }
  }
  void start() {
    manager.start({home().string() + "/"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    Settle();
  }
  fs::path home() const { return dir.path() / "PB"; }
  MainWindow* window() const { return manager.window(); }
  ReportList* list() const { return window()->libraryList(); }
  int selected() const { return window()->selectedLibrary(); }
  // A click that goes through the window's own hit testing.
  void clickInWindow(QWidget* on, QPoint local, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(window()->windowHandle(), Qt::LeftButton, modifiers, on->mapTo(window(), local));
    Settle();
  }
  void clickRow(int row, Qt::KeyboardModifiers modifiers = {}) {
    clickInWindow(list()->viewport(), list()->visualRect(list()->model()->index(row, 0)).center(), modifiers);
  }
  void key(int key) {
    QTest::keyClick(list(), static_cast<Qt::Key>(key));
    Settle();
  }
  bool buttonsShown() const {
    return window()->enableButton()->isVisible() && window()->uninstallButton()->isVisible();
  }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  Manager manager{files, ui, registry};
};

TEST_F(WindowHabitsTest, LastColumnEndsAtTheBorderThroughSizesAndStates) {
  writeLibraries(12);  // a scroll bar at the normal size, none when larger
  start();
  MainWindow* w = window();
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"at start", [] {}},
      {"maximised", [w] { w->showMaximized(); }},
      {"restored", [w] { w->showNormal(); }},
      {"700 x 500", [w] { w->resize(700, 500); }},
      {"382 x 600", [w] { w->resize(382, 600); }},
      {"back to 382 x 319", [w] { w->resize(382, 319); }},
      {"maximised again", [w] { w->showMaximized(); }},
      {"restored again", [w] { w->showNormal(); }},
      {"refreshed", [this] { manager.refreshCatalogue(Manager::Selection::Keep); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    Settle();
    ExpectFitted(list());
    EXPECT_EQ(list()->horizontalHeader()->length(), list()->viewport()->width());
  }
  // The normal size needs the vertical scroll bar, 382 x 600 does not: both
  // ways were taken above.
  w->resize(382, 319);
  Settle();
  EXPECT_TRUE(list()->verticalScrollBar()->isVisible());
}

// Releasing a dragged column divider fits the last column again, whichever
// way the divider went.
TEST_F(WindowHabitsTest, DraggedDividerRefitsTheLastColumn) {
  writeLibraries(12);
  start();
  QWidget* header = list()->horizontalHeader()->viewport();
  for (int by : {-20, 30}) {
    SCOPED_TRACE(by);
    const int first = list()->columnWidth(0);
    const QPoint divider(list()->horizontalHeader()->sectionViewportPosition(1) - 1, header->height() / 2);
    QTest::mousePress(header, Qt::LeftButton, {}, divider);
    QTest::mouseMove(header, divider + QPoint(by, 0));
    QTest::mouseRelease(header, Qt::LeftButton, {}, divider + QPoint(by, 0));
    Settle();
    EXPECT_EQ(list()->columnWidth(0), first + by);
    if (by < 0) {
      ExpectFitted(list());
    } else {
      // Wider than the list: the last column keeps its width (and one
      // pixel), and the horizontal scroll bar shows the rest.
      EXPECT_GT(ColumnsWidth(list()), list()->viewport()->width());
      EXPECT_TRUE(list()->horizontalScrollBar()->isVisible());
    }
  }
}

TEST_F(WindowHabitsTest, InformationListFitsALongAndThenAShortLibrary) {
  fixtures::WriteMainLibrary(home(), "Alpha", fixtures::BuildLibrary({}));
  fixtures::LibrarySpec longSpec;
  longSpec.libs = {"Object"};
  longSpec.helpFile = "Long.chm";
  for (int i = 0; i < 5; ++i) {
    fixtures::FunctionSpec function;
    function.name = "LongFunction" + std::to_string(i);
    longSpec.functions.push_back(function);
  }
  fixtures::WriteMainLibrary(home(), "Long", fixtures::BuildLibrary(longSpec));
  start();
  ReportList* info = window()->infoList();
  // The view of the library chosen on the list tab, as the tab opens.
  auto show = [&](int row, Qt::KeyboardModifiers modifiers = {}) {
    window()->panel()->setCurrentIndex(0);
    clickRow(row, modifiers);
    window()->panel()->setCurrentIndex(1);
    Settle();
  };
  struct Step {
    int row;
    Qt::KeyboardModifiers modifiers;
    const char* first;
    bool scrolls;
  };
  const std::vector<Step> steps = {
      {1, {}, "Library Long", true},
      {0, {}, "Library Alpha", false},
      {1, {}, "Library Long", true},
      // Nothing selected: the one line that says so is not sized again.
      {1, Qt::ControlModifier, "No library selected", false},
  };
  for (const Step& step : steps) {
    show(step.row, step.modifiers);
    SCOPED_TRACE(step.first);
    ASSERT_EQ(info->cellText(0, 0), step.first);
    if (step.scrolls) {
      ASSERT_EQ(info->rowCount(), 21);
    }
    ExpectFitted(info);
    EXPECT_EQ(info->verticalScrollBar()->isVisible(), step.scrolls);
  }
}

// A line wider than the information list keeps its horizontal scroll bar
// when the window changes size: fitting never cuts the contents off.
TEST_F(WindowHabitsTest, ALineWiderThanTheListStaysReachable) {
  fixtures::LibrarySpec wide;
  fixtures::FunctionSpec function;
  function.name = "Wide";
  function.prototype = "(" + std::string(120, 'x') + ")";
  wide.functions = {function};
  fixtures::WriteMainLibrary(home(), "Wide", fixtures::BuildLibrary(wide));
  start();
  ReportList* info = window()->infoList();
  window()->panel()->setCurrentIndex(1);
  Settle();
  const int contents = info->columnWidth(0);  // sized to the long line
  ASSERT_GT(contents, info->viewport()->width());
  for (QSize size : {QSize(382, 319), QSize(420, 330), QSize(382, 319)}) {
    SCOPED_TRACE(size.width());
    window()->resize(size);
    Settle();
    EXPECT_GE(info->columnWidth(0), contents);
    EXPECT_TRUE(info->horizontalScrollBar()->isVisible());
  }
}

TEST_F(WindowHabitsTest, CtrlClickFollowsTheSelectionTheUserEndsWith) {
  writeLibraries(3);
  start();
  clickRow(1);
  ASSERT_EQ(selected(), 1);
  ASSERT_TRUE(buttonsShown());

  clickRow(1, Qt::ControlModifier);
  EXPECT_EQ(selected(), -1);
  EXPECT_FALSE(window()->enableButton()->isVisible());
  EXPECT_FALSE(window()->uninstallButton()->isVisible());

  clickRow(2, Qt::ControlModifier);
  EXPECT_EQ(selected(), 2);
  EXPECT_TRUE(buttonsShown());
}

TEST_F(WindowHabitsTest, ClicksGoThroughTheAboutText) {
  writeLibraries(40);
  start();
  // Grown by the program, not by the user: the text stays, over the list.
  window()->resize(382, 600);
  Settle();
  QLabel* about = window()->aboutText();
  ASSERT_TRUE(about->isVisible());
  const QPoint centre = about->geometry().center();
  const QPoint inList = list()->viewport()->mapFrom(window(), centre);
  const int row = list()->rowAt(inList.y());
  ASSERT_GT(row, 0);  // a row lies below the text

  clickInWindow(window(), centre);
  EXPECT_EQ(selected(), row);
  EXPECT_TRUE(buttonsShown());
}

// Every caption and text of the main window and of the install dialog, with
// the captions the program gives later, fits its box at the size laid out,
// in the face it was laid out for.
TEST_F(WindowHabitsTest, TextsFitTheirBoxes) {
  writeLibraries(1);
  start();
  if (uitest::WindowFaceMissing()) GTEST_SKIP() << uitest::kWindowFaceMissing;
  ASSERT_EQ(QFontInfo(window()->font()).family(), "MS Sans Serif");
  InstallDialog dialog(window(), {"Lib -> PureLibraries\\UserLibraries\\"});
  struct Row {
    int gadget;
    QStringList texts;  // empty: the gadget's own
  };
  const std::vector<Row> rows = {
      {7, {"Close", "Closing..."}},
      {9, {}},
      {10, {}},
      {2, {}},
      {3, {}},
      {4, {"En(Dis)able", "Enable", "Disable"}},
      {5, {}},
      {6, {}},
      {11, {}},
      {12, {}},
      {13, {}},
      {20, {}},
      {15, {}},
      {16, {}},
      {17, {}},
      {18, {"Continue", "Installing ...", "Installed", "Install error"}},
  };
  for (const Row& row : rows) {
    QWidget* widget = uitest::Gadget(window(), row.gadget);
    ASSERT_NE(widget, nullptr);
    const QFontMetrics metrics(widget->font());
    QStringList texts = row.texts;
    QRect box = widget->rect();
    int flags = Qt::TextSingleLine;
    if (auto* button = qobject_cast<QPushButton*>(widget)) {
      if (texts.isEmpty()) texts << button->text();
      box = box.adjusted(3, 2, -3, -2);  // inside the edge
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      texts << check->text();
      QStyleOptionButton option;
      option.initFrom(check);
      box = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
    } else if (auto* frame = qobject_cast<QGroupBox*>(widget)) {
      texts << frame->title();
      box = QRect(8, 0, widget->width() - 16, 10000);  // the caption's line is the frame's own
    } else if (auto* label = qobject_cast<QLabel*>(widget)) {
      texts << label->text();
      if (label->wordWrap()) flags = Qt::TextWordWrap;
    }
    for (const QString& text : texts) {
      SCOPED_TRACE("gadget " + std::to_string(row.gadget) + " '" + text.toStdString() + "'");
      const QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 10000), flags, text);
      EXPECT_LE(needed.width(), box.width());
      EXPECT_LE(needed.height(), box.height());
    }
  }
  // The explanation: its three sentences in its 360 x 54 box at the normal size.
  window()->panel()->setCurrentIndex(2);
  Settle();
  QLabel* explanation = window()->explanationText();
  EXPECT_EQ(explanation->size(), QSize(360, 54));
  EXPECT_LE(explanation->heightForWidth(360), 54);
  EXPECT_EQ(explanation->text().count('\n'), 2);
}

TEST_F(WindowHabitsTest, KeyboardMovesTheSelectionLikeANativeList) {
  writeLibraries(40);
  start();
  list()->setFocus();
  ASSERT_EQ(selected(), 0);
  const int page = list()->viewport()->height() / list()->rowHeight(0);  // whole rows in view

  key(Qt::Key_End);
  EXPECT_EQ(selected(), 39);
  EXPECT_TRUE(list()->viewport()->rect().contains(RowRect(list(), 39)));
  key(Qt::Key_Home);
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(list()->rowAt(0), 0);
  // Page Down goes to the last whole row in view, then a page further.
  key(Qt::Key_PageDown);
  EXPECT_EQ(selected(), page - 1);
  key(Qt::Key_PageDown);
  EXPECT_EQ(selected(), 2 * page - 2);
  EXPECT_TRUE(list()->viewport()->rect().contains(RowRect(list(), selected())));
  // Page Up goes to the first whole row in view, then a page further up.
  const int top = list()->rowAt(0);
  key(Qt::Key_PageUp);
  EXPECT_EQ(selected(), top);
  key(Qt::Key_PageUp);
  EXPECT_EQ(selected(), std::max(0, top - page + 1));
  EXPECT_TRUE(buttonsShown());

  // Left and Right move nothing that could be seen.
  const int before = selected();
  for (int k : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Left}) {
    key(k);
    EXPECT_EQ(selected(), before);
    EXPECT_EQ(list()->currentIndex().column(), 0);
    EXPECT_EQ(list()->horizontalScrollBar()->value(), 0);
  }

  // With the selection taken away the current row keeps a focus rectangle,
  // and Down goes on from it.
  clickRow(before, Qt::ControlModifier);
  ASSERT_EQ(selected(), -1);
  const QImage image = list()->viewport()->grab().toImage();
  const QRect rect = RowRect(list(), before);
  const QColor ink = list()->viewport()->palette().color(QPalette::Text);
  int dots = 0;
  for (int x = rect.left(); x <= rect.right(); ++x) dots += image.pixelColor(x, rect.top()) == ink;
  EXPECT_GT(dots, rect.width() / 3);
  key(Qt::Key_Down);
  EXPECT_EQ(selected(), before + 1);
  EXPECT_TRUE(buttonsShown());
}

TEST_F(WindowHabitsTest, ListsScrollByWholeRows) {
  writeLibraries(40);
  start();
  QScrollBar* vertical = list()->verticalScrollBar();
  vertical->setValue(vertical->maximum());
  Settle();
  const int top = list()->rowAt(0);
  EXPECT_EQ(list()->rowViewportPosition(top), 0);
  EXPECT_TRUE(list()->viewport()->rect().contains(RowRect(list(), 39)));

  vertical->setValue(0);
  list()->scrollRowToTop(38);
  Settle();
  EXPECT_EQ(list()->rowViewportPosition(list()->rowAt(0)), 0);
  EXPECT_TRUE(list()->viewport()->rect().contains(RowRect(list(), 39)));

  // So does the selected row that a refresh brings to the top.
  clickRow(list()->rowAt(0) + 1);
  manager.refreshCatalogue(Manager::Selection::Keep);
  Settle();
  EXPECT_EQ(list()->rowViewportPosition(list()->rowAt(0)), 0);
  EXPECT_TRUE(list()->viewport()->rect().contains(RowRect(list(), selected())));
}

TEST_F(WindowHabitsTest, GridLinesContinueBelowTheLastRow) {
  writeLibraries(3);
  start();
  ReportList* l = list();
  const QImage image = l->viewport()->grab().toImage();
  const QRect first = l->visualRect(l->model()->index(0, 0));
  const int x = first.right() + 1;  // the line between the first two columns
  const QColor grid = image.pixelColor(x, first.center().y());
  const int below = RowRect(l, 2).bottom() + 1 + 2 * l->rowHeight(0);
  ASSERT_LT(below + 2, image.height());
  EXPECT_NE(grid, image.pixelColor(x + 3, below + 3));
  EXPECT_EQ(image.pixelColor(x, below + 3), grid);
  // Row lines at the row pitch below the rows.
  EXPECT_EQ(image.pixelColor(x + 3, below), grid);
  EXPECT_NE(image.pixelColor(x + 3, below - 1), grid);
}

TEST_F(WindowHabitsTest, ColouredButtonsHaveAFlatGreyFace) {
  writeLibraries(1);
  start();
  for (QPushButton* button :
       {window()->refreshButton(), window()->enableButton(), window()->uninstallButton(), window()->installButton()}) {
    SCOPED_TRACE(button->text().toStdString());
    const QImage image = button->grab().toImage();
    // A strip inside the edge, left of the caption.
    for (int y = 3; y < button->height() - 3; ++y)
      for (int x = 3; x < 6; ++x) ASSERT_EQ(image.pixelColor(x, y), QColor(212, 212, 212)) << x << "," << y;
  }
}

}  // namespace
}  // namespace kestrel
