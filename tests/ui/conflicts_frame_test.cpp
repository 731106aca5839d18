// The "Function conflicts" and "Problems" frames of the "Extra" tab on the
// real window, and the window program's start with an archive to install.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "app/manager.h"
#include "common/version.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"
#include "ui/colours.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

std::vector<std::string> Rows(ReportList* list) {
  std::vector<std::string> rows;
  for (int row = 0; row < list->rowCount(); ++row) rows.push_back(list->cellText(row, 0) + "\t" + list->cellText(row, 1));
  return rows;
}

class ConflictsFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MainWindow>(kProgramVersion);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->setCurrentTab(MainWindow::ExtraTab);
    QCoreApplication::processEvents();
  }
  void TearDown() override { window->closeForReal(); }
  std::unique_ptr<MainWindow> window;
};

TEST_F(ConflictsFrameTest, StripedRowsBelowTheInstallFrame) {
  // Tall enough for three rows: the list shares what the window gains.
  window->resize(window->width(), window->height() + 60);
  QCoreApplication::processEvents();
  ReportList* list = window->conflictList();
  QWidget* page = window->panel()->widget(MainWindow::ExtraTab);
  // In the empty part of the tab: below the install frame, inside the page.
  EXPECT_GT(window->conflictsFrame()->geometry().top(), window->installFrame()->geometry().bottom());
  EXPECT_LE(window->conflictsFrame()->geometry().bottom(), page->height() - 1);
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(list->showGrid());

  test::TempDir dir;
  test::WriteClashingInstallation(dir.path());
  HostFileSystem files;
  test::ScriptedInteraction ui;
  const Installation installation(dir.path().string() + "/");
  window->showFunctionConflicts(files, installation,
                                std::make_shared<const Catalogue>(ReadCatalogue(files, ui, installation)));
  ASSERT_GE(list->rowCount(), 3);
  list->setSelectedRow(0);
  window->installButton()->setFocus();  // the list keeps showing its selection
  QCoreApplication::processEvents();
  const QImage image = list->viewport()->grab().toImage();
  // Sampled left of the name, in the cell's margin.
  auto rowColour = [&](int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    return image.pixelColor(rect.left() + 1, rect.center().y());
  };
  EXPECT_EQ(rowColour(0), kBlue);
  EXPECT_EQ(rowColour(1), kPaleYellow);
  EXPECT_EQ(rowColour(2), QApplication::palette().color(QPalette::Base));
}

// Runs action on the install dialog once it is up, from inside its own loop.
void WhenDialogShows(const std::function<void(InstallDialog*)>& action) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, action] {
    if (auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      action(dialog);
    }
  });
  timer->start();
}

class ConflictsInTheProgram : public ::testing::Test {
 protected:
  // The registry names C:\PureBasic\, the Wine prefix's drive C; it is read
  // as the registry view is made.
  std::string MakePrefix() {
    const fs::path prefix = dir.path() / "prefix";
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(home());
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
    std::ofstream(prefix / "system.reg")
        << "WINE REGISTRY Version 2\n\n"
           "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\PureBasic_is1] 0\n"
           "\"InstallLocation\"=\"C:\\\\PureBasic\\\\\"\n";
    return prefix.string();
  }
  fs::path home() const { return dir.path() / "prefix" / "drive_c" / "PureBasic"; }
  ReportList* libraries() const { return manager.window()->libraryList(); }

  test::TempDir dir;
  const std::string prefix = MakePrefix();
  HostFileSystem files{prefix};
  test::ScriptedInteraction ui;
  Registry registry{prefix};
  Manager manager{files, ui, registry};
};

TEST_F(ConflictsInTheProgram, TheListFollowsTheCatalogue) {
  const std::vector<std::string> expected = test::WriteClashingInstallation(home());
  manager.start({});
  ASSERT_EQ(manager.installation().home(), "C:\\PureBasic\\");
  // Filled as the tab is shown, and from then on with every refresh.
  EXPECT_EQ(manager.window()->conflictList()->rowCount(), 0);
  manager.window()->panel()->setCurrentIndex(MainWindow::ExtraTab);
  EXPECT_EQ(Rows(manager.window()->conflictList()), expected);
  // Columns fitted to their contents; the last one reaches at least the list's right border.
  QCoreApplication::processEvents();
  ReportList* list = manager.window()->conflictList();
  EXPECT_GE(list->columnWidth(0) + list->columnWidth(1), list->viewport()->width());
  EXPECT_GE(list->columnWidth(0), list->horizontalHeader()->sectionSizeHint(0));
  for (int row = 0; row < list->rowCount(); ++row)
    EXPECT_LT(list->fontMetrics().horizontalAdvance(QString::fromStdString(list->cellText(row, 1))),
              list->columnWidth(1));

  // Enabling Gamma, once its clashes were told and accepted, refreshes the
  // catalogue, and the list with it.
  for (int row = 0; row < libraries()->rowCount(); ++row)
    if (libraries()->cellText(row, 0) == "Gamma") libraries()->setSelectedRow(row);
  ui.yesNoAnswers = {true};
  manager.window()->enableButton()->click();
  EXPECT_EQ(Rows(manager.window()->conflictList()), (std::vector<std::string>{
                                       "Foo\tAlpha (Enabled), Beta (Enabled), Gamma (Enabled)",
                                       expected[1],
                                       expected[2],
                                       "Tool2\tDelta (Enabled), Gamma (Enabled)",
                                   }));

  fs::remove(home() / "PureLibraries" / "UserLibraries" / "Alpha");
  fs::remove(home() / "PureLibraries" / "UserLibraries" / "Delta");
  manager.window()->refreshButton()->click();
  EXPECT_EQ(Rows(manager.window()->conflictList()), std::vector<std::string>{"Foo\tBeta (Enabled), Gamma (Enabled)"});

  // A refresh on another tab leaves the list to be brought up to date as the tab is shown.
  manager.window()->panel()->setCurrentIndex(MainWindow::ListTab);
  fs::remove(home() / "PureLibraries" / "UserLibraries" / "Beta");
  manager.window()->refreshButton()->click();
  EXPECT_EQ(manager.window()->conflictList()->rowCount(), 1);
  manager.window()->panel()->setCurrentIndex(MainWindow::ExtraTab);
  EXPECT_EQ(manager.window()->conflictList()->rowCount(), 0);
}

TEST_F(ConflictsInTheProgram, ProblemsFollowTheCatalogueAndWarnBeforeAnUninstall) {
  const auto write = [&](const std::string& name, std::vector<std::string> libs, bool disabled = false) {
    fixtures::LibrarySpec spec;
    spec.libs = std::move(libs);
    if (disabled) spec.state = "KCAB";
    fixtures::WriteMainLibrary(home(), name, fixtures::BuildLibrary(spec));
  };
  write("Base", {"Object"});
  write("Grid", {"Base", "object"});
  write("Old", {"WindowExtension"}, true);
  fixtures::WriteHostFile(home() / "PureLibraries" / "Object", "stand-in");
  manager.start({});
  ReportList* problems = manager.window()->problemList();
  manager.window()->panel()->setCurrentIndex(MainWindow::ExtraTab);
  EXPECT_EQ(Rows(problems), std::vector<std::string>{"Old\tuses WindowExtension, which is not installed (Old is disabled)"});
  // Red where the library is not there at all.
  EXPECT_EQ(problems->model()->index(0, 1).data(Qt::ForegroundRole).value<QColor>(), kRed);

  // A disable shows its harm in the list.
  const auto select = [&](const std::string& name) {
    for (int row = 0; row < libraries()->rowCount(); ++row)
      if (libraries()->cellText(row, 0) == name) libraries()->setSelectedRow(row);
  };
  select("Base");
  ui.yesNoAnswers = {true};  // Grid uses it
  manager.window()->enableButton()->click();
  EXPECT_EQ(Rows(problems), (std::vector<std::string>{"Grid\tuses Base, which is disabled",
                                                      "Old\tuses WindowExtension, which is not installed (Old is disabled)"}));
  manager.window()->enableButton()->click();

  // The uninstall question ends with what the uninstall would break.
  select("Base");
  ui.yesNoAnswers = {false};
  manager.window()->uninstallButton()->click();
  ASSERT_FALSE(ui.shown.empty());
  const std::string& question = ui.shown.back().text;
  EXPECT_EQ(question.substr(question.find("Continue ?")), "Continue ?\n\nGrid uses Base, which will no longer be installed\n");
}

TEST_F(ConflictsInTheProgram, AFileOnTheCommandLineIsInstalledAfterDiscovery) {
  test::WriteClashingInstallation(home());
  const fs::path archive = dir.path() / "Pack.zip";
  fixtures::WriteHostFile(archive, test::ClashingArchive());
  std::vector<std::string> rows;
  std::string title;
  bool shown = false;
  WhenDialogShows([&](InstallDialog* dialog) {
    shown = true;
    title = manager.window()->windowTitle().toStdString();
    for (int row = 0; row < dialog->list()->rowCount(); ++row) rows.push_back(dialog->list()->cellText(row, 0));
    QTest::mouseClick(dialog->continueButton(), Qt::LeftButton);
  });
  manager.start({archive.string()});
  EXPECT_FALSE(shown);  // not inside start-up
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown && !manager.installing(); }, uitest::kHangMs));
  EXPECT_EQ(title, "Kestrel Manager - C:\\PureBasic\\");
  // gamma takes the place of Gamma: the row says so.
  EXPECT_EQ(rows, (std::vector<std::string>{"NewLib -> PureLibraries\\UserLibraries\\",
                                            "gamma -> PureLibraries\\UserLibraries\\ (replaces)"}));
  EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{"Installation completed"});
  EXPECT_TRUE(fs::exists(home() / "PureLibraries" / "UserLibraries" / "NewLib"));
  // The new library's clashes are in the list now.
  manager.window()->panel()->setCurrentIndex(MainWindow::ExtraTab);
  const std::vector<std::string> now = Rows(manager.window()->conflictList());
  EXPECT_EQ(now.front(), "Foo\tAlpha (Enabled), Beta (Enabled), NewLib (Enabled)");
}

}  // namespace
}  // namespace kestrel
