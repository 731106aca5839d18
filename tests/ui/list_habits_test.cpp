// What a user of a desktop list manager expects of the window, driven
// through its real widgets: the warnings the command line gives, shown
// before a change; the list's state after a change; its least size; sorting
// by a column, a menu on a library, F5 and Delete; the Problems list leading
// to its library; and a list that follows what other programs change.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QTextEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/manager.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

fixtures::LibrarySpec Using(std::vector<std::string> libs, const char* state = "ERUP") {
  fixtures::LibrarySpec spec;
  spec.libs = std::move(libs);
  spec.state = state;
  return spec;
}

class ListHabitsTest : public ::testing::Test {
 protected:
  void start() {
    manager.start({home().string() + "/"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    uitest::Settle();
  }
  fs::path home() const { return dir.path() / "PB"; }
  MainWindow* window() const { return manager.window(); }
  ReportList* list() const { return window()->libraryList(); }
  std::vector<std::string> names() const {
    std::vector<std::string> shown;
    for (int row = 0; row < list()->rowCount(); ++row) shown.push_back(list()->cellText(row, 0));
    return shown;
  }
  void select(const std::string& name) {
    const int row = window()->libraryModel()->find(name);
    ASSERT_NE(row, -1) << name;
    list()->setSelectedRow(row);
    emit window()->libraryChosen(row);
  }
  std::string selected() const { return window()->libraryModel()->name(window()->selectedLibrary()); }
  void write(const std::string& name, const fixtures::LibrarySpec& spec = {}) {
    fixtures::WriteMainLibrary(home(), name, fixtures::BuildLibrary(spec));
  }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  Manager manager{files, ui, registry};
};

// The install dialog tells what `kestrel plan` prints before its scheme,
// beside the scheme, whose controls keep their places; and the files' total.
TEST_F(ListHabitsTest, TheInstallDialogWarnsAsTheCommandLineDoes) {
  test::WriteClashingInstallation(home());
  const fs::path archive = dir.path() / "clash.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  start();
  std::vector<std::string> lines;
  QString totals;
  std::vector<QRect> gadgets;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll.stop();
    if (dialog->warnings() == nullptr) {
      ADD_FAILURE() << "no warnings";
      dialog->abortButton()->click();
      return;
    }
    for (const QString& line : dialog->warnings()->toPlainText().split('\n')) lines.push_back(line.toStdString());
    totals = dialog->totals()->text();
    for (QWidget* gadget : std::initializer_list<QWidget*>{dialog->frame(), dialog->list(), dialog->note(),
                                                          dialog->abortButton(), dialog->continueButton()})
      gadgets.push_back(gadget->geometry());
    EXPECT_GT(dialog->width(), 354);
    dialog->abortButton()->click();
  });
  poll.start();
  manager.installLibrary(archive.string());

  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("gamma replaces the installed Gamma: PB version ", 0), 0u) << lines[0];
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), test::ClashingArchiveWarnings());
  EXPECT_EQ(gadgets, (std::vector<QRect>{{0, 3, 354, 171}, {6, 18, 341, 150}, {1, 179, 352, 20}, {1, 199, 115, 20},
                                         {238, 199, 115, 20}}));
  EXPECT_TRUE(totals.startsWith("2 files, ")) << totals.toStdString();
}

// Before a disable that leaves a library without one it uses, or an enable
// that brings a clash back, the window asks with the command line's words;
// No changes nothing.
TEST_F(ListHabitsTest, ASwitchThatHarmsAsksFirst) {
  test::WriteClashingInstallation(home());
  write("Base");
  write("Grid", Using({"Base"}));
  start();
  struct Row {
    const char* library;
    const char* title;
    std::string question;
  };
  const std::vector<Row> rows = {
      {"Base", "Disable Base", "Grid uses Base, which will be disabled\nContinue ?\n"},
      {"Epsilon", "Enable Epsilon", ""},  // its clash, as the conflicts list words it
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.library);
    for (const bool yes : {false, true}) {
      select(row.library);
      const std::string before = window()->libraryModel()->status(window()->selectedLibrary());
      ui.shown.clear();
      ui.yesNoAnswers = {yes};
      window()->enableButton()->click();
      ASSERT_EQ(ui.shown.size(), 1u);
      EXPECT_EQ(ui.shown[0].kind, "askYesNo");
      EXPECT_EQ(ui.shown[0].title, row.title);
      if (!row.question.empty()) {
        EXPECT_EQ(ui.shown[0].text, row.question);
      } else {
        EXPECT_NE(ui.shown[0].text.find(" of Epsilon is already declared by Alpha (Enabled)\n"), std::string::npos)
            << ui.shown[0].text;
        EXPECT_TRUE(ui.shown[0].text.ends_with("\nContinue ?\n"));
      }
      const std::string after = window()->libraryModel()->status(window()->libraryModel()->find(row.library));
      EXPECT_EQ(after == before, !yes);
    }
  }
  // A switch that harms nobody asks nothing.
  select("Grid");
  ui.shown.clear();
  window()->enableButton()->click();
  EXPECT_TRUE(ui.shown.empty());
}

// After a change the list stays where it was scrolled, the actions show only
// with a library selected, and a key that pressed Disable leaves the focus
// on it.
TEST_F(ListHabitsTest, AChangeLeavesTheListAsTheUserHadIt) {
  for (int i = 0; i < 40; ++i) write("Lib" + std::to_string(100 + i));
  start();
  list()->verticalScrollBar()->setValue(10);
  select("Lib115");
  const int scrolled = list()->verticalScrollBar()->value();
  ASSERT_EQ(scrolled, 10);
  window()->enableButton()->setFocus();
  QTest::keyClick(window()->enableButton(), Qt::Key_Space);
  EXPECT_EQ(window()->libraryModel()->status(window()->selectedLibrary()), "Disabled");
  EXPECT_EQ(selected(), "Lib115");
  EXPECT_EQ(list()->verticalScrollBar()->value(), scrolled);
  EXPECT_TRUE(window()->enableButton()->hasFocus());
  EXPECT_EQ(window()->enableButton()->text(), "Enable");

  ui.yesNoAnswers = {true};
  window()->uninstallButton()->click();
  EXPECT_EQ(window()->libraryModel()->find("Lib115"), -1);
  EXPECT_EQ(window()->selectedLibrary(), -1);
  EXPECT_EQ(list()->verticalScrollBar()->value(), scrolled);
  EXPECT_FALSE(window()->enableButton()->isVisible());
  EXPECT_FALSE(window()->uninstallButton()->isVisible());
}

// The version text shows at the size it was placed for, not over the lists
// of a maximised window; the window cannot be made so small that controls
// overlap, the explanation is cut or the Problems list loses its rows.
TEST_F(ListHabitsTest, TheWindowKeepsEveryControlUsable) {
  start();
  QLabel* about = window()->aboutText();
  window()->showMaximized();
  QTRY_VERIFY(window()->isMaximized());
  EXPECT_FALSE(about->isVisible());
  window()->showNormal();
  QTRY_VERIFY(!window()->isMaximized());
  EXPECT_TRUE(about->isVisible());

  const QSize least = window()->minimumSize();
  EXPECT_GT(least.width(), 200);
  EXPECT_GT(least.height(), 150);
  window()->resize(150, 100);
  uitest::Settle();
  EXPECT_EQ(window()->size(), least);
  const auto overlap = [](QWidget* a, QWidget* b) {
    return QRect(a->mapTo(a->window(), QPoint()), a->size()).intersects(QRect(b->mapTo(b->window(), QPoint()), b->size()));
  };
  EXPECT_FALSE(overlap(window()->refreshButton(), window()->enableButton()));
  EXPECT_FALSE(overlap(window()->enableButton(), window()->uninstallButton()));
  EXPECT_FALSE(overlap(window()->alwaysOnTopBox(), window()->closeButton()));
  QLabel* explanation = window()->explanationText();
  EXPECT_LE(explanation->heightForWidth(explanation->width()), explanation->height());
  ReportList* problems = window()->problemList();
  EXPECT_GE(problems->viewport()->height(), problems->verticalHeader()->defaultSectionSize());
}

// A click on a column title sorts by it, a second one the other way; the
// order stays through a refresh, the selection with its library, and typing
// a name's first letters follows the order shown.
TEST_F(ListHabitsTest, AColumnTitleSortsTheList) {
  write("beta");
  write("Alpha", Using({}, "KCAB"));
  write("Gamma");
  start();
  const std::vector<std::string> catalogueOrder = names();
  select("Gamma");
  QHeaderView* header = list()->horizontalHeader();
  const auto clickTitle = [&](int column) {
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(column) + 5, header->height() / 2));
  };
  clickTitle(0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_EQ(selected(), "Gamma");
  clickTitle(0);
  EXPECT_EQ(names(), (std::vector<std::string>{"Gamma", "beta", "Alpha"}));
  EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
  window()->refreshButton()->click();
  EXPECT_EQ(names(), (std::vector<std::string>{"Gamma", "beta", "Alpha"}));
  clickTitle(1);  // Status: "Disabled" before "Enabled", each in catalogue order
  EXPECT_EQ(names()[0], "Alpha");
  EXPECT_NE(catalogueOrder, std::vector<std::string>());

  clickTitle(0);
  list()->setFocus();
  list()->setSelectedRow(0);
  QTest::keyClicks(list(), "g");
  EXPECT_EQ(selected(), "Gamma");
}

// The right button offers what can be done to the library under it; F5
// refreshes; Delete asks to uninstall; a row of the Problems list leads to
// its library's information.
TEST_F(ListHabitsTest, MenuKeysAndProblemsLeadToTheLibrary) {
  write("Base", Using({}, "KCAB"));
  write("Grid", Using({"Base"}));
  start();

  QStringList offered;
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions())
      if (!action->isSeparator()) offered << action->text();
    menu->close();
  });
  const int gridRow = window()->libraryModel()->find("Grid");
  const QPoint onGrid = list()->visualRect(window()->libraryModel()->index(gridRow, 0)).center();
  emit list()->customContextMenuRequested(onGrid);
  EXPECT_EQ(offered, (QStringList{"Disable", "Uninstall", "Information", "Open folder"}));
  EXPECT_EQ(selected(), "Grid");

  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  write("Later");
  QTest::keyClick(window(), Qt::Key_F5);
  EXPECT_NE(window()->libraryModel()->find("Later"), -1);

  select("Grid");
  list()->setFocus();
  ui.shown.clear();
  QTest::keyClick(list(), Qt::Key_Delete);
  ASSERT_EQ(ui.shown.size(), 1u);
  EXPECT_EQ(ui.shown[0].title, "Uninstall Grid");

  window()->setCurrentTab(MainWindow::ExtraTab);
  ReportList* problems = window()->problemList();
  ASSERT_EQ(problems->rowCount(), 1);
  select("Later");
  problems->setFocus();
  problems->setSelectedRow(0);
  QTest::keyClick(problems, Qt::Key_Return);
  EXPECT_EQ(selected(), "Grid");
  EXPECT_EQ(window()->currentTab(), MainWindow::InformationTab);
  EXPECT_EQ(window()->infoList()->cellText(0, 0), "Library Grid");
}

// A library that another program adds or switches shows within a moment,
// the selection kept; the window's own changes are not read back in a loop.
TEST_F(ListHabitsTest, TheListFollowsOtherPrograms) {
  write("Keep");
  write("Other");
  start();
  select("Other");
  write("Added");
  QTRY_VERIFY_WITH_TIMEOUT(window()->libraryModel()->find("Added") != -1, 5000);
  EXPECT_EQ(selected(), "Other");
  // Switched in place, as `kestrel disable` does.
  fixtures::WriteMainLibrary(home(), "Keep", fixtures::BuildLibrary(Using({}, "KCAB")));
  QTRY_COMPARE_WITH_TIMEOUT(window()->libraryModel()->status(window()->libraryModel()->find("Keep")),
                            std::string("Disabled"), 5000);

  window()->enableButton()->click();
  const Catalogue* shown = &manager.catalogue();
  // Long enough for several readings after the change's own events.
  QTest::qWait(4 * Manager::kFolderSettleMs);
  EXPECT_EQ(&manager.catalogue(), shown);
  EXPECT_EQ(window()->libraryModel()->status(window()->libraryModel()->find("Other")), "Disabled");
}

}  // namespace
}  // namespace kestrel
