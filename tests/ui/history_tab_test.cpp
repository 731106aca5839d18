// The "History" tab: the recorded changes newest first, what an undone change
// says, the Undo button and what it asks, the list following every change,
// and a record that cannot be trusted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/manager.h"
#include "common/version.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "maintenance/enable.h"
#include "platform/files/host_files.h"
#include "record/recording.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"
#include "ui/colours.h"
#include "ui/history_model.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

// Dates shown in UTC, whatever the machine's zone; the zone before comes back.
class UtcDates {
 public:
  // getenv points into the environment itself, so the old zone is copied into before_ ahead of the
  // setenv that replaces it. tzset then makes the C library read the new zone.
  UtcDates() {
    if (const char* zone = std::getenv("TZ")) before_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // An unset TZ and an empty one are different settings, and the optional keeps them apart: with
  // no value the variable is removed, otherwise it is set back as it stood. Without the last tzset
  // the C library would go on with UTC.
  ~UtcDates() {
    if (before_)
      ::setenv("TZ", before_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

constexpr int64_t kNewYear = 1767225600;  // 2026-01-01 00:00 UTC

RecordedChange Change(int64_t number, RecordedAction action, std::vector<std::string> names) {
  RecordedChange change;
  change.number = number;
  // The minute shown equals the number: change 2 gets 1767225600 + 120 and reads 2026-01-01 00:02,
  // so an expected time tells which change a row holds.
  change.time = kNewYear + 60 * number;
  change.action = action;
  change.names = std::move(names);
  return change;
}

std::vector<std::vector<std::string>> Rows(ReportList* list) {
  std::vector<std::vector<std::string>> rows;
  for (int row = 0; row < list->rowCount(); ++row)
    rows.push_back({list->cellText(row, 0), list->cellText(row, 1), list->cellText(row, 2)});
  return rows;
}

class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MainWindow>(kProgramVersion);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->panel()->setCurrentIndex(MainWindow::HistoryTab);
    uitest::Settle();
  }
  void TearDown() override { window->closeForReal(); }

  ReportList* list() const { return window->historyList(); }
  // A cell's rectangle is in the viewport's coordinates, so the click goes to the viewport and not
  // to the list itself. The row has to exist, as an invalid index has no rectangle to aim at.
  void clickRow(int row) {
    QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, list()->visualRect(list()->model()->index(row, 0)).center());
  }
  // As the record gives them: oldest first. The install was undone by the third.
  static std::vector<RecordedChange> Three() {
    // The install and its undo point at each other by change number, not by position: undoneBy is
    // 3 and undoes is 1, while in the vector they stand at 2 and 0.
    RecordedChange install = Change(1, RecordedAction::Install, {"ChartLib", "ChartLibExtra"});
    install.archive = "ChartLib.zip";
    install.undoneBy = 3;
    RecordedChange undo = Change(3, RecordedAction::Undo, {"ChartLib", "ChartLibExtra"});
    undo.undoes = 1;
    return {install, Change(2, RecordedAction::Disable, {"DemoLib"}), undo};
  }

  // Declared ahead of the window, so it is built before it and destroyed after it: UTC holds for
  // the window's whole life.
  UtcDates utc;
  std::unique_ptr<MainWindow> window;
};

TEST_F(HistoryWindowTest, TheTabIsLaidOutAsTheListTab) {
  EXPECT_EQ(window->panel()->tabText(MainWindow::HistoryTab), "History");
  QWidget* page = window->panel()->widget(MainWindow::HistoryTab);
  struct Row {
    int gadget;
    QRect geometry;
  };
  for (const Row& row : std::vector<Row>{{23, {6, 18, 363, 191}},
                                         {25, {2, 2, 372, 211}},
                                         {26, {289, 233, 80, 20}},
                                         {27, {2, 217, 372, 42}}}) {
    SCOPED_TRACE(row.gadget);
    QWidget* gadget = uitest::Gadget(window.get(), row.gadget);
    ASSERT_NE(gadget, nullptr);
    EXPECT_EQ(gadget->geometry(), row.geometry);
    EXPECT_EQ(gadget->parentWidget(), page);
  }
  EXPECT_EQ(window->undoButton()->text(), "Undo");
  EXPECT_EQ(window->historyFrame()->title(), "Recorded changes");
  EXPECT_EQ(Rows(list()).size(), 0u);
  // Grown, the list takes the room and Undo keeps to the corner.
  window->resize(window->width() + 100, window->height() + 80);
  uitest::Settle();
  // The window grew by 100 by 80. The list takes it all as size, 363 + 100 and 191 + 80, while
  // Undo keeps its 80 by 20 and moves from 289, 233 to 389, 313. The frame round it moves down by
  // 80 and widens by 100.
  EXPECT_EQ(list()->geometry(), QRect(6, 18, 463, 271));
  EXPECT_EQ(window->undoButton()->geometry(), QRect(389, 313, 80, 20));
  EXPECT_EQ(window->historyActionsFrame()->geometry(), QRect(2, 297, 472, 42));
}

TEST_F(HistoryWindowTest, ChangesShowNewestFirstAndAnUndoneOneSaysSo) {
  // Handed over oldest first, so the list has to turn the order round: change 3 comes out in row 0
  // and change 1 in row 2.
  window->showChanges(Three());
  EXPECT_EQ(Rows(list()), (std::vector<std::vector<std::string>>{
                              {"2026-01-01 00:03", "undo", "ChartLib, ChartLibExtra"},
                              {"2026-01-01 00:02", "disable", "DemoLib"},
                              {"2026-01-01 00:01", "install (undone)", "ChartLib, ChartLibExtra"},
                          }));
  QAbstractItemModel* model = list()->model();
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(row);
    // Grey besides the words, on every cell of the undone one only.
    const QVariant colour = model->index(row, 2).data(Qt::ForegroundRole);
    // A cell without a colour of its own returns an invalid variant, which is turned into an
    // invalid QColor so that both cases fit one comparison. Row 2 holds change 1, the one with
    // undoneBy set.
    EXPECT_EQ(colour.isValid() ? colour.value<QColor>() : QColor(), row == 2 ? kUndoneGrey : QColor());
    EXPECT_EQ(model->headerData(row, Qt::Vertical, Qt::AccessibleTextRole).toString().toStdString(),
              "Change " + std::to_string(3 - row));
  }
  EXPECT_EQ(model->index(2, 2).data(Qt::ToolTipRole).toString(), "From ChartLib.zip");
  // The last column reaches the list's border.
  uitest::Settle();
  int widths = 0;
  for (int column = 0; column < 3; ++column) widths += list()->columnWidth(column);
  EXPECT_EQ(widths, list()->viewport()->width());
}

TEST_F(HistoryWindowTest, UndoAsksOnlyForASelectedChange) {
  // The spy counts through the whole test: 1 after the mouse click, 3 after the two keys, and
  // still 3 after the click on the disabled button.
  QSignalSpy asked(window.get(), &MainWindow::undoRequested);
  window->showChanges(Three());
  FaceButton* undo = window->undoButton();
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_EQ(window->selectedChange(), std::nullopt);
  clickRow(1);
  EXPECT_TRUE(undo->isEnabled());
  EXPECT_EQ(window->selectedChange(), std::optional<int64_t>(2));
  uitest::ClickInWindow(undo);
  EXPECT_EQ(asked.count(), 1);

  // From the keyboard: Tab from the list reaches Undo, and Enter or Space press it.
  list()->setFocus();
  QTest::keyClick(list(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), undo);
  QTest::keyClick(undo, Qt::Key_Return);
  QTest::keyClick(undo, Qt::Key_Space);
  EXPECT_EQ(asked.count(), 3);

  // A new list keeps the change selected, wherever its row went.
  std::vector<RecordedChange> more = Three();
  more.push_back(Change(4, RecordedAction::Enable, {"DemoLib"}));
  window->showChanges(more);
  EXPECT_EQ(window->selectedChange(), std::optional<int64_t>(2));
  // Four changes newest first are 4, 3, 2, 1, so change 2 has moved from row 1 to row 2. A
  // selection kept by row would now be on change 3.
  EXPECT_EQ(list()->selectedRow(), 2);
  // One without it leaves nothing selected, nothing to undo.
  more.erase(more.begin() + 1);
  window->showChanges(more);
  EXPECT_EQ(window->selectedChange(), std::nullopt);
  EXPECT_FALSE(undo->isEnabled());
  uitest::ClickInWindow(undo);
  EXPECT_EQ(asked.count(), 3);
}

TEST_F(HistoryWindowTest, ARecordThatCannotBeReadIsSaidInPlaceOfTheList) {
  window->showChanges(Three());
  // A row is selected first, so that Undo is enabled and its being disabled below comes from the
  // error and not from a missing selection.
  clickRow(0);
  window->showChanges(Error::Because("the record C:\\PB\\~kestrel-record\\record.db cannot be trusted: damaged"));
  EXPECT_TRUE(list()->isHidden());
  EXPECT_TRUE(window->historyError()->isVisible());
  EXPECT_EQ(window->historyError()->text(),
            "The installation's record could not be read: the record C:\\PB\\~kestrel-record\\record.db cannot be "
            "trusted: damaged");
  EXPECT_FALSE(window->undoButton()->isEnabled());
  window->showChanges(Three());
  EXPECT_TRUE(list()->isVisible());
  EXPECT_TRUE(window->historyError()->isHidden());
  EXPECT_EQ(list()->rowCount(), 3);
}

// The window program over an installation whose changes are recorded, each
// a minute after the one before.
class HistoryTabTest : public ::testing::Test {
 protected:
  // The body runs after every member is constructed, the manager included, so the libraries are on
  // disk only from here on, and the tests call manager.start later. Both are written straight to
  // disk and leave no recorded change.
  HistoryTabTest() {
    fixtures::WriteMainLibrary(home(), "DemoLib", fixtures::BuildLibrary({}));
    fixtures::WriteMainLibrary(home(), "Zeta", fixtures::BuildLibrary({}));
    // The counter goes up before it is used, so the first change is at 00:01 and the next at
    // 00:02. The expected times hold only as long as each recorded change asks for the time once.
    KeepRecords([this] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNewYear + 60 * ++made)); });
  }
  // The function given in the constructor captures this, so it has to be replaced before the
  // fixture is gone. A destructor's body runs before the members are destroyed.
  ~HistoryTabTest() override { KeepRecords({}); }

  fs::path home() const { return dir.path() / "PB"; }
  std::string homeText() const { return home().string() + "/"; }
  // Installs the archive as another program would, without the window.
  void install(const std::string& name, const std::vector<fixtures::ZipEntrySpec>& entries) {
    const fs::path archive = fixtures::WriteHostFile(dir.path() / name, fixtures::BuildZip(entries));
    // A separate interaction keeps whatever the install shows or asks out of ui, whose answers and
    // count of shown messages the tests work with.
    test::ScriptedInteraction quiet;
    const Installation installation(homeText());
    // The result of the analysis is dereferenced at once, so the entries have to make an archive
    // that AnalyseArchive accepts.
    ExtractInstallPlan(files, installation, quiet, *AnalyseArchive(files, archive.string()), archive.string());
  }
  MainWindow* window() const { return manager.window(); }
  void showHistory() {
    window()->panel()->setCurrentIndex(MainWindow::HistoryTab);
    uitest::Settle();
  }
  void selectLibrary(const std::string& name) {
    window()->panel()->setCurrentIndex(MainWindow::ListTab);
    ReportList* libraries = window()->libraryList();
    // find gives -1 for a name it does not know, and no row could then be clicked, so the library
    // must already be in the list.
    const int row = window()->libraryModel()->find(name);
    QTest::mouseClick(libraries->viewport(), Qt::LeftButton, {},
                      libraries->visualRect(libraries->model()->index(row, 0)).center());
  }

  UtcDates utc;
  int made = 0;
  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  // Declared last because it is built from files, ui and registry: they exist before it and
  // outlive it.
  Manager manager{files, ui, registry};
};

TEST_F(HistoryTabTest, TheListFollowsEveryChangeTheWindowMakesOrFinds) {
  install("NetLib.zip", {{.name = "NetLib", .data = fixtures::BuildLibrary({})}});
  fixtures::LibrarySpec newer;
  newer.headerText = "NetLib 2";
  install("NetLib2.zip", {{.name = "NetLib", .data = fixtures::BuildLibrary(newer)}});
  manager.start({homeText()});
  showHistory();
  ReportList* list = window()->historyList();
  EXPECT_EQ(Rows(list), (std::vector<std::vector<std::string>>{{"2026-01-01 00:02", "reinstall", "NetLib"},
                                                                {"2026-01-01 00:01", "install", "NetLib"}}));

  // Made in the window, on the other tab: there once the tab is back.
  selectLibrary("DemoLib");
  window()->enableButton()->click();
  // The Yes is meant for the uninstall's question. With no answer scripted the question would get
  // No and Zeta would stay.
  ui.yesNoAnswers = {true};
  selectLibrary("Zeta");
  window()->uninstallButton()->click();
  showHistory();
  EXPECT_EQ(Rows(list), (std::vector<std::vector<std::string>>{{"2026-01-01 00:04", "uninstall", "Zeta"},
                                                                {"2026-01-01 00:03", "disable", "DemoLib"},
                                                                {"2026-01-01 00:02", "reinstall", "NetLib"},
                                                                {"2026-01-01 00:01", "install", "NetLib"}}));

  // Made by another program while the tab is shown: there with the next reading.
  test::ScriptedInteraction quiet;
  // Goes round the window but works on the same files and installation, and takes the next tick of
  // the same clock, 00:05.
  ASSERT_EQ(SwitchLibrary(files, manager.installation(), quiet, "DemoLib", LibraryStatus::Enabled),
            SwitchOutcome::Switched);
  manager.refreshCatalogue(Manager::Selection::Keep);
  ASSERT_EQ(list->rowCount(), 5);
  EXPECT_EQ(Rows(list)[0], (std::vector<std::string>{"2026-01-01 00:05", "enable", "DemoLib"}));
}

TEST_F(HistoryTabTest, UndoAsksThroughTheInteractionForTheSelectedChange) {
  install("NetLib.zip", {{.name = "NetLib", .data = fixtures::BuildLibrary({})}});
  manager.start({homeText()});
  showHistory();
  ReportList* list = window()->historyList();
  ASSERT_EQ(list->rowCount(), 1);
  EXPECT_FALSE(window()->undoButton()->isEnabled());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
  ASSERT_TRUE(window()->undoButton()->isEnabled());
  // Both are taken just before the click, so a difference can come only from Undo and not from the
  // install or the start.
  const auto before = test::Snapshot(home());
  const size_t shown = ui.shown.size();
  // Unscripted, a question is answered No: nothing changes either way.
  window()->undoButton()->click();
  EXPECT_GT(ui.shown.size(), shown);
  EXPECT_EQ(test::Snapshot(home()), before);
  EXPECT_EQ(list->rowCount(), 1);
  EXPECT_EQ(manager.librariesChanged(), false);

  // Said yes to, the install is undone: the library leaves the list, and the
  // history shows the undo on top and the install as undone.
  ui.yesNoAnswers = {true};
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
  window()->undoButton()->click();
  uitest::Settle();
  EXPECT_FALSE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "NetLib"));
  EXPECT_EQ(window()->libraryModel()->find("NetLib"), -1);
  // The undo is itself a recorded change. It gets 00:02, which also shows that the refused attempt
  // recorded nothing: had it taken a tick of the clock, this would be 00:03.
  EXPECT_EQ(Rows(list), (std::vector<std::vector<std::string>>{{"2026-01-01 00:02", "undo", "NetLib"},
                                                                {"2026-01-01 00:01", "install (undone)", "NetLib"}}));
}

TEST_F(HistoryTabTest, ReadingNeverWritesAndAnUntrustedRecordIsSaidInTheTab) {
  // No record: an empty list, and none is made.
  manager.start({homeText()});
  showHistory();
  EXPECT_EQ(window()->historyList()->rowCount(), 0);
  EXPECT_TRUE(window()->historyError()->isHidden());
  EXPECT_FALSE(fs::exists(home() / kRecordFolder));

  // Not a record of ours: said, and left as it is.
  fixtures::WriteHostFile(home() / kRecordFolder / kRecordName, std::string(4096, 'x'));
  // Taken after the damaged file is written, so the comparison at the end covers the reading
  // alone.
  const auto before = test::DetailedSnapshot(home());
  manager.refreshCatalogue(Manager::Selection::Keep);
  EXPECT_TRUE(window()->historyList()->isHidden());
  const std::string said = window()->historyError()->text().toStdString();
  EXPECT_TRUE(window()->historyError()->isVisible()) << said;
  EXPECT_EQ(said.rfind("The installation's record could not be read: the record ", 0), 0u) << said;
  EXPECT_NE(said.find("cannot be trusted"), std::string::npos) << said;
  EXPECT_FALSE(window()->undoButton()->isEnabled());
  EXPECT_EQ(test::DetailedSnapshot(home()), before);
}

}  // namespace
}  // namespace kestrel
