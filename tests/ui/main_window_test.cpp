// The main window on its real widgets: gadgets, colours, cell styling, fonts,
// anchoring, list fitting and scrolling, gadget events, the about text and
// dropped files.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDropEvent>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ui/colours.h"
#include "ui/fonts.h"
#include "ui/gadgets.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"

namespace kestrel::ui {
namespace {

QColor C(int r, int g, int b) { return QColor(r, g, b); }

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadFonts();
    window.reset(OpenMainWindow("1.16.39"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window->closeForReal();
    window.reset();
  }

  void fillLibraries(int rows) {
    auto catalogue = std::make_shared<Catalogue>();
    for (int row = 0; row < rows; ++row) {
      LibraryEntry entry;
      entry.path = "C:\\PB\\PureLibraries\\UserLibraries\\Lib" + std::to_string(row);
      entry.status = row % 2 ? "Disabled" : "Enabled";
      entry.pbVersion = "4.00";
      catalogue->entries.push_back(entry);
    }
    window->libraryModel()->setCatalogue(catalogue);
  }

  // Gadget events recorded as (gadget, type).
  std::vector<std::pair<int, int>> events(const QSignalSpy& spy) {
    std::vector<std::pair<int, int>> out;
    for (const QList<QVariant>& args : spy) out.emplace_back(args.at(0).toInt(), args.at(1).toInt());
    return out;
  }

  // A click that goes through the window's own hit testing.
  void clickInWindow(QWidget* on, QPoint local, Qt::MouseButton button = Qt::LeftButton) {
    QTest::mouseClick(window->windowHandle(), button, {}, on->mapTo(window.get(), local));
  }

  std::unique_ptr<MainWindow> window;
};

TEST_F(MainWindowTest, WindowAndGadgetsAreBuiltAsLaidOut) {
  EXPECT_EQ(window->windowTitle(), "Kestrel Manager");
  EXPECT_EQ(window->size(), QSize(382, 319));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(WindowWidget(WindowMain), window.get());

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
  const std::vector<Row> rows = {
      {7, Button, "Close", {290, 291, 90, 25}, -1, true, true},
      {9, CheckBox, "Always on top", {3, 293, 88, 20}, -1, true, true},
      {10, Text, "Kestrel Manager 1.16.39", {91, 291, 195, 28}, -1, true, false},
      {0, Panel, "List|Information|Extra", {1, 1, 380, 287}, -1, true, true},
      {1, List, "", {6, 18, 363, 191}, 0, true, true},
      {2, Frame, "Installed User Libraries", {2, 2, 372, 211}, 0, true, true},
      {3, Button, "Refresh", {7, 233, 80, 20}, 0, true, true},
      {4, Button, "En(Dis)able", {206, 233, 80, 20}, 0, false, true},
      {5, Button, "Uninstall", {289, 233, 80, 20}, 0, false, true},
      {6, Frame, "Actions", {2, 217, 372, 42}, 0, true, true},
      {8, List, "", {2, 3, 371, 257}, 1, true, true},
      {11, Text, explanation, {8, 21, 360, 54}, 2, true, true},
      {12, Button, "Install a library ...", {248, 78, 120, 20}, 2, true, true},
      {13, Frame, "Install a library", {3, 4, 370, 101}, 2, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gadget " + std::to_string(row.gadget));
    QWidget* widget = GadgetWidget(row.gadget);
    ASSERT_NE(widget, nullptr);
    QString caption;
    switch (row.kind) {
      case Panel: {
        auto* panel = qobject_cast<QTabWidget*>(widget);
        ASSERT_NE(panel, nullptr);
        QStringList tabs;
        for (int tab = 0; tab < panel->count(); ++tab) tabs << panel->tabText(tab);
        caption = tabs.join('|');
        break;
      }
      case List:
        ASSERT_NE(qobject_cast<ReportList*>(widget), nullptr);
        break;
      case Frame:
        ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
        caption = qobject_cast<QGroupBox*>(widget)->title();
        break;
      case Button:
        ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
        caption = qobject_cast<QPushButton*>(widget)->text();
        break;
      case CheckBox:
        ASSERT_NE(qobject_cast<QCheckBox*>(widget), nullptr);
        caption = qobject_cast<QCheckBox*>(widget)->text();
        break;
      case Text:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        caption = qobject_cast<QLabel*>(widget)->text();
        break;
    }
    EXPECT_EQ(caption, row.caption);
    EXPECT_EQ(widget->geometry(), row.geometry);
    QWidget* parent = row.on < 0 ? static_cast<QWidget*>(window.get()) : window->panel()->widget(row.on);
    EXPECT_EQ(widget->parentWidget(), parent);
    EXPECT_EQ(!widget->isHidden(), row.visible);
    EXPECT_EQ(widget->isEnabled(), row.enabled);
  }
  EXPECT_TRUE(window->button(GadgetClose)->isFlat());
  EXPECT_FALSE(window->alwaysOnTopBox()->isChecked());
  EXPECT_EQ(window->aboutText()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_TRUE(window->explanationText()->wordWrap());
  EXPECT_EQ(QString(kExplanationText).count("\r\n"), 2);
}

TEST_F(MainWindowTest, KeyboardOrderFollowsCreationOrder) {
  std::vector<int> order;
  QWidget* start = window.get();
  for (QWidget* w = start->nextInFocusChain(); w != start; w = w->nextInFocusChain()) {
    const int number = GadgetNumber(w);
    if (number >= 0) order.push_back(number);
  }
  EXPECT_EQ(order, (std::vector<int>{7, 9, 10, 0, 1, 2, 3, 4, 5, 6, 8, 11, 12, 13, 19, 20}));
}

TEST_F(MainWindowTest, GadgetsCarryTheirColours) {
  struct Row {
    int gadget;
    QPalette::ColorRole role;
    QColor expected;
  };
  const QPalette system = QApplication::palette();
  const std::vector<Row> rows = {
      {2, QPalette::WindowText, C(0, 111, 55)},       {6, QPalette::WindowText, C(0, 111, 55)},
      {13, QPalette::WindowText, C(0, 111, 55)},      {11, QPalette::WindowText, C(55, 55, 55)},
      {3, QPalette::ButtonText, system.color(QPalette::ButtonText)},
      {3, QPalette::Button, C(212, 212, 212)},        {4, QPalette::ButtonText, system.color(QPalette::ButtonText)},
      {4, QPalette::Button, C(212, 212, 212)},        {5, QPalette::ButtonText, C(255, 0, 0)},
      {5, QPalette::Button, C(212, 212, 212)},        {12, QPalette::ButtonText, C(0, 0, 255)},
      {12, QPalette::Button, C(212, 212, 212)},       {7, QPalette::Button, system.color(QPalette::Button)},
      {9, QPalette::WindowText, system.color(QPalette::WindowText)},
      {10, QPalette::WindowText, system.color(QPalette::WindowText)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gadget " + std::to_string(row.gadget) + " role " + std::to_string(row.role));
    EXPECT_EQ(GadgetWidget(row.gadget)->palette().color(QPalette::Active, row.role), row.expected);
  }
  EXPECT_EQ(window->libraryList()->viewport()->palette().color(QPalette::Base), system.color(QPalette::Base));
  EXPECT_EQ(window->infoList()->viewport()->palette().color(QPalette::Base), C(255, 255, 223));
  EXPECT_EQ(window->libraryList()->selectedRowBackground(), C(0, 128, 64));
  EXPECT_EQ(window->infoList()->selectedRowBackground(), C(0, 0, 255));
}

TEST_F(MainWindowTest, ListsHaveTheirSettings) {
  ReportList* library = window->libraryList();
  ReportList* info = window->infoList();
  QStringList titles;
  for (int column = 0; column < library->columnCount(); ++column)
    titles << library->model()->headerData(column, Qt::Horizontal).toString();
  EXPECT_EQ(titles, QStringList({"Name", "Status", "PB version", "Subsystems"}));
  EXPECT_FALSE(library->horizontalHeader()->isHidden());
  EXPECT_FALSE(library->horizontalHeader()->sectionsClickable());
  EXPECT_FALSE(library->isSortingEnabled());
  EXPECT_TRUE(library->showGrid());
  EXPECT_TRUE(library->showSelectionAlways());

  EXPECT_EQ(info->columnCount(), 1);
  EXPECT_TRUE(info->horizontalHeader()->isHidden());
  EXPECT_FALSE(info->showGrid());
  EXPECT_FALSE(info->showSelectionAlways());

  for (ReportList* list : {library, info}) {
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(list->frameShadow(), QFrame::Sunken);
    // The columns end at the list's right border: no horizontal scroll bar.
    int total = 0;
    for (int column = 0; column < list->columnCount(); ++column) total += list->columnWidth(column);
    EXPECT_EQ(total, list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
  }
  // The first columns are as wide as their titles, far below their width at creation.
  for (int column = 0; column < 3; ++column) EXPECT_LT(library->columnWidth(column), 100);
}

// How a cell looks comes from what it shows, not from its text.
TEST_F(MainWindowTest, CellsTakeTheirLookFromTheirData) {
  fillLibraries(4);
  const QAbstractItemModel* libraries = window->libraryModel();
  const QColor yellow = C(255, 255, 223), red = C(255, 0, 0), green = C(0, 128, 64), blue = C(0, 0, 255);
  auto look = [](const QAbstractItemModel* model, int row, int column, int role) {
    return model->index(row, column).data(role);
  };
  EXPECT_EQ(look(libraries, 0, 1, Qt::ForegroundRole).value<QColor>(), green);
  EXPECT_EQ(look(libraries, 1, 1, Qt::ForegroundRole).value<QColor>(), red);
  EXPECT_FALSE(look(libraries, 0, 0, Qt::ForegroundRole).isValid());
  EXPECT_FALSE(look(libraries, 0, 3, Qt::BackgroundRole).isValid());
  EXPECT_EQ(look(libraries, 1, 0, Qt::BackgroundRole).value<QColor>(), yellow);
  EXPECT_EQ(look(libraries, 3, 3, Qt::BackgroundRole).value<QColor>(), yellow);

  struct Row {
    std::string line;
    InfoLineKind kind;
    QColor text;  // invalid: the list's
    int font;     // -1: the list's
  };
  const std::vector<Row> rows = {
      {"Library MyLib", InfoLineKind::Heading, blue, FontHeadingBold},
      {"Status : Enabled", InfoLineKind::EnabledStatus, green, -1},
      {"Status : Disabled", InfoLineKind::DisabledStatus, red, -1},
      {".MyFunction(Text$)", InfoLineKind::Function, {}, FontBold},
      {" 'does something", InfoLineKind::Description, {}, FontItalic},
      // The kind decides, whatever the text says.
      {"Library", InfoLineKind::Plain, {}, FontRegular},
      {".Status : Enabled", InfoLineKind::Plain, {}, FontRegular},
  };
  InfoLines lines;
  for (const Row& row : rows) lines.add(row.line, row.kind);
  window->infoModel()->setLines(std::move(lines));
  const QAbstractItemModel* info = window->infoModel();
  for (int line = 0; line < static_cast<int>(rows.size()); ++line) {
    SCOPED_TRACE(rows[line].line);
    EXPECT_EQ(look(info, line, 0, Qt::DisplayRole).toString().toStdString(), rows[line].line);
    EXPECT_EQ(look(info, line, 0, Qt::ForegroundRole).value<QColor>(), rows[line].text);
    const QVariant font = look(info, line, 0, Qt::FontRole);
    if (rows[line].font < 0) {
      EXPECT_FALSE(font.isValid());
    } else {
      EXPECT_EQ(font.value<QFont>(), Font(rows[line].font));
    }
  }
}

TEST_F(MainWindowTest, ListsDrawRowsInTheirColours) {
  fillLibraries(3);
  ReportList* list = window->libraryList();
  list->setSelectedRow(0);
  window->infoList()->setFocus();  // the library list keeps showing its selection
  QCoreApplication::processEvents();
  const QImage image = list->viewport()->grab().toImage();
  // Sampled at the right end of each row, where no text is drawn.
  auto rowColour = [&](int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 3));
    return image.pixelColor(rect.right() - 3, rect.center().y());
  };
  EXPECT_EQ(rowColour(0), C(0, 128, 64));
  EXPECT_EQ(rowColour(1), C(255, 255, 223));
  EXPECT_EQ(rowColour(2), QApplication::palette().color(QPalette::Base));
}

TEST(Fonts, FourCourierFonts) {
  LoadFonts();
  struct Row {
    int number;
    int points;
    bool bold;
    bool italic;
  };
  for (const Row& row : {Row{0, 8, false, false}, Row{1, 8, true, false}, Row{2, 8, false, true}, Row{3, 10, true, false}}) {
    SCOPED_TRACE(row.number);
    const QFont& font = Font(row.number);
    EXPECT_EQ(font.family(), "Courier New");
    EXPECT_EQ(QFontInfo(font).family(), "Liberation Mono");
    EXPECT_EQ(font.pointSize(), row.points);
    EXPECT_EQ(font.bold(), row.bold);
    EXPECT_EQ(font.italic(), row.italic);
  }
}

TEST_F(MainWindowTest, AnchoredGadgetsFollowTheWindowEdges) {
  struct Row {
    int gadget;
    QRect (*expected)(QRect start, int dw, int dh);
  };
  const std::vector<Row> rows = {
      // all four locks: stretches by the change
      {0, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, dh); }},
      {1, [](QRect r, int dw, int dh) { return r.adjusted(0, 0, dw, dh); }},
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
  std::vector<QRect> start;
  for (const Row& row : rows) start.push_back(GadgetWidget(row.gadget)->geometry());
  for (QSize size : {QSize(500, 420), QSize(350, 300)}) {
    window->resize(size);
    const int dw = size.width() - 382;
    const int dh = size.height() - 319;
    for (size_t i = 0; i < rows.size(); ++i) {
      SCOPED_TRACE("gadget " + std::to_string(rows[i].gadget) + " at " + std::to_string(size.width()));
      EXPECT_EQ(GadgetWidget(rows[i].gadget)->geometry(), rows[i].expected(start[i], dw, dh));
    }
  }
}

TEST_F(MainWindowTest, LastColumnFillsOrKeepsItsWidthWithAScrollBar) {
  ReportList* list = window->libraryList();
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
  EXPECT_EQ(total, list->viewport()->width());
  EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, ScrollRowToTopBringsTheRowToTheTop) {
  fillLibraries(200);
  ReportList* list = window->libraryList();
  list->scrollRowToTop(120);
  EXPECT_EQ(list->rowAt(0), 120);
  list->scrollRowToTop(0);
  EXPECT_EQ(list->rowAt(0), 0);
  // Nothing happens for an empty list.
  window->infoList()->scrollRowToTop(3);
  EXPECT_EQ(window->infoList()->verticalScrollBar()->value(), 0);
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
  list->scrollRowToTop(50);
  window->showNormal();
  QCoreApplication::processEvents();
  EXPECT_EQ(list->rowAt(0), 0);
}

TEST_F(MainWindowTest, GadgetsReportTheirEvents) {
  fillLibraries(3);
  QSignalSpy spy(window.get(), &MainWindow::gadgetEvent);
  ReportList* list = window->libraryList();
  const QPoint row1 = list->visualRect(list->model()->index(1, 0)).center();
  const QPoint empty(20, list->viewport()->height() - 5);

  // Programmatic selection and tab changes stay silent.
  window->setSelectedRow(1, 0);
  window->setCurrentTab(2);
  window->setCurrentTab(0);
  EXPECT_TRUE(spy.isEmpty());

  // Clicks pass through the frame that surrounds the list.
  clickInWindow(list->viewport(), row1);
  EXPECT_EQ(window->selectedRow(1), 1);
  clickInWindow(list->viewport(), empty);
  EXPECT_EQ(window->selectedRow(1), -1);
  clickInWindow(list->viewport(), row1, Qt::RightButton);
  EXPECT_EQ(window->selectedRow(1), 1);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1);
  QTest::keyClick(list, Qt::Key_Down);
  EXPECT_EQ(window->cellText(1, window->selectedRow(1), 0), "Lib2");
  QTest::keyClick(list, Qt::Key_Return);
  clickInWindow(window->button(3), {5, 5});
  clickInWindow(window->alwaysOnTopBox(), {5, 10});
  window->panel()->tabBar()->setCurrentIndex(1);
  const std::vector<std::pair<int, int>> expected = {
      {1, EventLeftClick}, {1, EventLeftClick},       {1, EventRightClick}, {1, EventLeftDoubleClick},
      {1, EventLeftClick}, {1, EventLeftDoubleClick}, {3, EventLeftClick},  {9, EventLeftClick},
      {0, EventLeftClick}};
  EXPECT_EQ(events(spy), expected);
  EXPECT_TRUE(window->alwaysOnTopBox()->isChecked());
}

TEST_F(MainWindowTest, CloseBoxOnlyAsks) {
  QSignalSpy asked(window.get(), &MainWindow::closeRequested);
  window->close();
  EXPECT_EQ(asked.count(), 1);
  EXPECT_TRUE(window->isVisible());
  window->closeForReal();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, AboutTextStaysThroughMaximizeAndProgrammaticResize) {
  window->showMaximized();
  QCoreApplication::processEvents();
  window->showNormal();
  QCoreApplication::processEvents();
  window->resize(420, 340);
  QCoreApplication::processEvents();
  EXPECT_TRUE(window->aboutText()->isVisible());
  // It lies above the panel that has grown below it (later siblings are drawn on top).
  const QObjectList& stack = window->children();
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
  window->resize(382, 319);
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->aboutText()->isVisible());
}

TEST_F(MainWindowTest, TakesOneDroppedFileOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString archive = dir.filePath("Foo.zip");
  const QString other = dir.filePath("Bar.zip");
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
  const QPoint at = window->libraryList()->mapTo(window.get(), QPoint(20, 20));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QMimeData data;
    row.fill(data);
    QSignalSpy dropped(window.get(), &MainWindow::archiveDropped);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), row.taken);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(window.get(), &drop);
    EXPECT_EQ(drop.isAccepted(), row.taken);
    ASSERT_EQ(dropped.count(), row.taken ? 1 : 0);
    if (row.taken) {
      EXPECT_EQ(dropped.at(0).at(0).toString(), archive);
    }
  }
}

}  // namespace
}  // namespace kestrel::ui
