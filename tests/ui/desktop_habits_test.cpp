// What a desktop user expects of every window of the program, on the real
// windows: dialogs and boxes with a close box only, which do not stay
// minimised while they wait; boxes wide enough for their titles; Enter on
// the focused button; the program's icon; and the keyboard focus in sight.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/gui_interaction.h"
#include "app/manager.h"
#include "common/version.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "ui/application.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/progress_box.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

const std::vector<std::string> kRows = {"Foo -> PureLibraries\\UserLibraries\\", "Foo.chm -> Help\\"};

// A scrolling question: more lines than a plain box takes.
std::string LongQuestion() {
  std::string text = "The following file(s) will be erased :\n";
  for (int i = 0; i <= GuiInteraction::kPlainBoxLines; ++i) text += "- C:\\PB\\Examples\\Foo\\f" + std::to_string(i) + "\n";
  return text + "Continue ?\n";
}

// Ends whatever modal window is up as the user would: its No, OK or Cancel,
// else its close box.
void EndModal(QWidget* window) {
  if (auto* box = qobject_cast<QMessageBox*>(window)) {
    (box->button(QMessageBox::No) ? box->button(QMessageBox::No) : box->buttons().first())->click();
  } else if (auto* wait = qobject_cast<QProgressDialog*>(window)) {
    wait->cancel();
  } else if (auto* progress = qobject_cast<ProgressBox*>(window)) {
    progress->cancelButton()->click();
  } else if (auto* dialog = qobject_cast<QDialog*>(window)) {
    dialog->reject();
  }
}

// The pixels of a widget, drawn as it is now.
QImage Drawn(QWidget* widget) { return widget->grab().toImage(); }

// How many pixels turned into one of the inks when the widget took the focus:
// the marks of the focus, drawn so that they can be seen.
int PixelsInked(const QImage& before, const QImage& after, const std::vector<QColor>& inks) {
  if (before.size() != after.size()) return 0;
  int count = 0;
  for (int y = 0; y < after.height(); ++y)
    for (int x = 0; x < after.width(); ++x)
      if (before.pixelColor(x, y) != after.pixelColor(x, y))
        for (const QColor& ink : inks)
          if (after.pixelColor(x, y) == ink) {
            ++count;
            break;
          }
  return count;
}

std::vector<QColor> InksOf(QWidget* widget) {
  std::vector<QColor> inks;
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
    inks.push_back(widget->palette().color(QPalette::Active, role));
  if (auto* list = qobject_cast<ReportList*>(widget)) {
    inks.push_back(list->viewport()->palette().color(QPalette::Active, QPalette::Text));
    if (list->selectedRowText().isValid()) inks.push_back(list->selectedRowText());
  }
  return inks;
}

class DesktopHabitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MainWindow>(kProgramVersion);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QApplication::setActiveWindow(window.get());
    gui.setParent(window.get());
  }
  void TearDown() override { window->closeForReal(); }

  // Runs open, which shows a modal window and waits for it; once that is up,
  // whileUp looks at it, and it is ended if still up afterwards.
  static void WhileUp(const std::function<void()>& open, const std::function<void(QWidget*)>& whileUp) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      ASSERT_NE(modal, nullptr);
      EXPECT_TRUE(QTest::qWaitForWindowExposed(modal));
      seen = true;
      QPointer<QWidget> still(modal);
      whileUp(modal);
      if (still && still == QApplication::activeModalWidget()) EndModal(still);
    });
    open();
    EXPECT_TRUE(seen);
  }

  // Each window that asks or tells, opened over the main window.
  struct Opened {
    const char* what;
    std::function<void()> open;
    bool fixedSize;
  };
  std::vector<Opened> everyDialog() {
    return {
        {"install dialog", [this] { InstallDialog(window.get(), kRows).run(); }, true},
        {"message", [this] { gui.message("Information", "Installation completed", MessageIcon::Information); }, true},
        {"message with a reason",
         [this] { gui.message("ERROR", "Could not unzip file Foo.chm", MessageIcon::Error, "No space left on device"); },
         true},
        {"notice", [this] { gui.notice("An interrupted installation was undone."); }, true},
        {"question", [this] { gui.askYesNo("Uninstall Foo", "Continue ?", MessageIcon::Warning); }, true},
        {"long question", [this] { gui.askYesNo("Uninstall Foo", LongQuestion(), MessageIcon::Warning); }, false},
        {"wait", [this] { gui.waitUntil("Waiting for another program", [] { return false; }); }, false},
        {"progress box",
         [this] {
           ProgressBox box(window.get(), "Uninstall Foo", "Deleting the files of Foo ...");
           box.showProgress(0, 10, true);
           QEventLoop loop;
           QObject::connect(&box, &ProgressBox::stopRequested, &loop, &QEventLoop::quit);
           loop.exec();
         },
         true},
    };
  }

  std::unique_ptr<MainWindow> window;
  HostFileSystem files{"/nonexistent"};
  GuiInteraction gui{files};
};

TEST_F(DesktopHabitsTest, DialogsAndBoxesHaveACloseBoxOnly) {
  for (const Opened& row : everyDialog()) {
    SCOPED_TRACE(row.what);
    WhileUp(row.open, [&](QWidget* dialog) {
      EXPECT_EQ(dialog->parentWidget(), window.get());
      ASSERT_NE(dialog->windowHandle(), nullptr);
      // As the widget asks for it and as its native window was made.
      for (const Qt::WindowFlags flags : {dialog->windowFlags(), dialog->windowHandle()->flags()}) {
        EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
        EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
        EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
        EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
      }
      // No border to size it by.
      if (row.fixedSize) {
        EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
        EXPECT_EQ(dialog->size(), dialog->minimumSize());
      }
    });
  }
}

// Some window managers offer to minimise a dialog all the same, and take its
// owner with it; without a task bar nothing would bring them back.
TEST_F(DesktopHabitsTest, NoWindowStaysMinimisedWhileAModalOneWaits) {
  for (const Opened& row : everyDialog()) {
    SCOPED_TRACE(row.what);
    WhileUp(row.open, [&](QWidget* dialog) {
      for (QWidget* minimised : {dialog, static_cast<QWidget*>(window.get())}) {
        minimised->showMinimized();
        EXPECT_TRUE(minimised->isMinimized());
        for (int i = 0; i < 20 && minimised->isMinimized(); ++i) QTest::qWait(10);
        EXPECT_FALSE(minimised->isMinimized());
        EXPECT_TRUE(minimised->isVisible());
      }
      EXPECT_EQ(QApplication::activeModalWidget(), dialog);
    });
  }
  // With nothing waiting, the window stays as the user left it.
  window->showMinimized();
  uitest::Settle();
  EXPECT_TRUE(window->isMinimized());
  window->showNormal();
}

TEST_F(DesktopHabitsTest, BoxesAreWideEnoughForTheirTitles) {
  struct Row {
    std::string title;
    std::function<void()> open;
  };
  const std::string longTitle = "Uninstall AVeryLongLibraryNameIndeed";
  const std::vector<Row> rows = {
      {"Information", [this] { gui.message("Information", "Installation completed", MessageIcon::Information); }},
      {"ERROR", [this] { gui.message("ERROR", "Library not properly installed !", MessageIcon::Error, "why"); }},
      {kProgramName, [this] { gui.notice("Done."); }},
      {longTitle, [&] { gui.askYesNo(longTitle, "Continue ?", MessageIcon::Warning); }},
      {longTitle, [&] { gui.askYesNo(longTitle, LongQuestion(), MessageIcon::Warning); }},
      {kProgramName, [this] { gui.waitUntil("Waiting", [] { return false; }); }},
  };
  // Title bars in the window's face, and on a desktop whose title bars use a
  // larger face than its windows.
  const QFont windowFace = QApplication::font();
  for (const QFont& titleFace : {windowFace, QFont("Liberation Serif", 16)}) {
    SCOPED_TRACE(titleFace.toString().toStdString());
    QApplication::setFont(titleFace, "QMdiSubWindowTitleBar");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.title);
      WhileUp(row.open, [&](QWidget* box) {
        EXPECT_EQ(box->windowTitle().toStdString(), row.title);
        // The title in the bold title face, beside the window's icon and
        // three buttons, each as wide as the bar is high.
        QFont bold = titleFace;
        bold.setBold(true);
        const int title = QFontMetrics(bold).horizontalAdvance(box->windowTitle());
        const int frame = 4 * box->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, box);
        EXPECT_GE(box->width(), title + frame);
      });
    }
  }
  QApplication::setFont(windowFace, "QMdiSubWindowTitleBar");
}

TEST_F(DesktopHabitsTest, EnterPressesTheFocusedButton) {
  // Return and the keypad's Enter, through the window as a keyboard sends them.
  auto pressEnter = [](QWidget* button, int which) {
    QApplication::setActiveWindow(button->window());
    button->setFocus();
    EXPECT_TRUE(button->hasFocus());
    if (which == 0) {
      QTest::keyClick(button->window()->windowHandle(), Qt::Key_Return);
    } else {
      QTest::keyClick(button->window()->windowHandle(), Qt::Key_Enter, Qt::KeypadModifier);
    }
  };
  struct Row {
    const char* what;
    QPushButton* button;
    const char* signal;
    int tab;
  };
  window->showLibraryActions(true);
  const std::vector<Row> mainWindow = {
      {"Refresh", window->refreshButton(), SIGNAL(refreshRequested()), MainWindow::ListTab},
      {"Enable", window->enableButton(), SIGNAL(enableToggled()), MainWindow::ListTab},
      {"Uninstall", window->uninstallButton(), SIGNAL(uninstallRequested()), MainWindow::ListTab},
      {"Close", window->closeButton(), SIGNAL(closeClicked()), MainWindow::ListTab},
      {"Install", window->installButton(), SIGNAL(installRequested()), MainWindow::ExtraTab},
  };
  for (int which : {0, 1}) {
    SCOPED_TRACE(which == 0 ? "Return" : "keypad Enter");
    for (const Row& row : mainWindow) {
      SCOPED_TRACE(row.what);
      window->setCurrentTab(row.tab);
      QSignalSpy pressed(window.get(), row.signal);
      pressEnter(row.button, which);
      EXPECT_EQ(pressed.count(), 1);
    }

    // The install dialog: Continue asks for the install, Abort ends it.
    int installs = 0;
    {
      InstallDialog dialog(window.get(), kRows);
      QObject::connect(&dialog, &InstallDialog::installRequested, [&] { ++installs; });
      WhileUp([&] { EXPECT_TRUE(dialog.run()); }, [&](QWidget*) { pressEnter(dialog.continueButton(), which); });
      EXPECT_EQ(installs, 1);
    }
    {
      InstallDialog dialog(window.get(), kRows);
      QSignalSpy aborted(&dialog, &InstallDialog::aborted);
      WhileUp([&] { EXPECT_FALSE(dialog.run()); }, [&](QWidget*) { pressEnter(dialog.abortButton(), which); });
      EXPECT_EQ(aborted.count(), 1);
    }

    // Message boxes: the button with the focus, not the default one.
    for (const QMessageBox::StandardButton focused : {QMessageBox::Yes, QMessageBox::No}) {
      bool answer = !(focused == QMessageBox::Yes);
      WhileUp([&] { answer = gui.askYesNo("Uninstall Foo", "Continue ?", MessageIcon::Warning); },
              [&](QWidget* box) { pressEnter(qobject_cast<QMessageBox*>(box)->button(focused), which); });
      EXPECT_EQ(answer, focused == QMessageBox::Yes);
    }
    WhileUp([&] { EXPECT_TRUE(gui.askYesNo("Uninstall Foo", LongQuestion(), MessageIcon::Warning)); },
            [&](QWidget* box) {
              pressEnter(box->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Yes), which);
            });
    bool closed = false;
    WhileUp(
        [&] {
          gui.message("Information", "Installation completed", MessageIcon::Information);
          closed = true;
        },
        [&](QWidget* box) {
          pressEnter(qobject_cast<QMessageBox*>(box)->button(QMessageBox::Ok), which);
          EXPECT_FALSE(box->isVisible());
        });
    EXPECT_TRUE(closed);

    // The progress box: Cancel.
    ProgressBox box(window.get(), "Uninstall Foo", "Deleting the files of Foo ...");
    box.showProgress(0, 10, true);
    QSignalSpy stop(&box, &ProgressBox::stopRequested);
    pressEnter(box.cancelButton(), which);
    EXPECT_EQ(stop.count(), 1);
  }
}

TEST_F(DesktopHabitsTest, EveryWindowCarriesTheProgramsIcon) {
  const QImage program = ProgramIcon().pixmap(32).toImage();
  ASSERT_FALSE(program.isNull());
  auto expectProgramIcon = [&](QWidget* w) {
    EXPECT_FALSE(w->windowIcon().isNull());
    EXPECT_EQ(w->windowIcon().pixmap(32).toImage(), program);
    ASSERT_NE(w->windowHandle(), nullptr);
    EXPECT_FALSE(w->windowHandle()->icon().isNull());
  };
  expectProgramIcon(window.get());
  for (const Opened& row : everyDialog()) {
    SCOPED_TRACE(row.what);
    WhileUp(row.open, expectProgramIcon);
  }
}

// Ctrl+Tab takes the focus to the tab shown, or leaves it on the tabs; and
// wherever it is, the focus is drawn in ink that can be seen, not a tint.
class FocusInSightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"Alpha", "Beta"}) fixtures::WriteMainLibrary(home(), name, fixtures::BuildLibrary({}));
    manager.start({home().string() + "/"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    QApplication::setActiveWindow(window());
    uitest::Settle();
  }
  fs::path home() const { return dir.path() / "PB"; }
  MainWindow* window() const { return manager.window(); }

  // How many pixels of the widget, which has the focus, are ink only while
  // it has it: the marks of the focus as the widget shows them now. They
  // are compared with the widget once elsewhere has taken the focus.
  static int focusMarks(QWidget* widget, QWidget* elsewhere) {
    EXPECT_TRUE(widget->hasFocus());
    const QImage focused = Drawn(widget);
    elsewhere->setFocus();
    uitest::Settle();
    const QImage unfocused = Drawn(widget);
    widget->setFocus();
    uitest::Settle();
    return PixelsInked(unfocused, focused, InksOf(widget));
  }
  static int focusMarksOnceFocused(QWidget* widget, QWidget* elsewhere) {
    widget->setFocus();
    uitest::Settle();
    return focusMarks(widget, elsewhere);
  }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  Manager manager{files, ui, registry};
};

TEST_F(FocusInSightTest, CtrlTabLeavesTheFocusInSightOnTheTabShown) {
  QTabWidget* panel = window()->panel();
  for (const bool fromTabs : {false, true}) {
    SCOPED_TRACE(fromTabs ? "from the tabs" : "from the list");
    window()->setCurrentTab(MainWindow::ListTab);
    (fromTabs ? static_cast<QWidget*>(panel->tabBar()) : window()->libraryList())->setFocus();
    uitest::Settle();
    for (const int tab : {MainWindow::InformationTab, MainWindow::ExtraTab, MainWindow::HistoryTab, MainWindow::ListTab}) {
      SCOPED_TRACE(tab);
      QTest::keyClick(window()->windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
      uitest::Settle();
      ASSERT_EQ(window()->currentTab(), tab);
      QWidget* focus = QApplication::focusWidget();
      ASSERT_NE(focus, nullptr);
      EXPECT_TRUE(focus == panel->tabBar() || panel->currentWidget()->isAncestorOf(focus))
          << focus->metaObject()->className();
      // Drawn so that it shows, as it is right after the key.
      EXPECT_GE(focusMarks(focus, window()->alwaysOnTopBox()), 10) << focus->metaObject()->className();
    }
  }
}

TEST_F(FocusInSightTest, EveryControlThatTakesTheFocusShowsIt) {
  window()->showLibraryActions(true);
  QWidget* elsewhere = window()->closeButton();
  for (const int tab : {MainWindow::ListTab, MainWindow::InformationTab, MainWindow::ExtraTab, MainWindow::HistoryTab}) {
    window()->setCurrentTab(tab);
    uitest::Settle();
    std::set<QWidget*> seen;
    for (QWidget* w = window()->nextInFocusChain(); w != window(); w = w->nextInFocusChain()) {
      if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy()) continue;
      if (!seen.insert(w).second) continue;
      SCOPED_TRACE(w->objectName().toStdString() + " " + w->metaObject()->className() + " on tab " +
                   std::to_string(tab));
      EXPECT_GE(focusMarksOnceFocused(w, w == elsewhere ? window()->alwaysOnTopBox() : elsewhere), 10);
    }
    // The tabs, the lists and the buttons at least.
    EXPECT_GE(seen.size(), 3u);
  }

  // The boxes' buttons are the style's, not the program's: they show it too.
  HostFileSystem none("/nonexistent");
  GuiInteraction gui(none);
  gui.setParent(window());
  bool asked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    QApplication::setActiveWindow(box);
    EXPECT_GE(focusMarksOnceFocused(box->button(QMessageBox::Yes), box->button(QMessageBox::No)), 10);
    EXPECT_GE(focusMarksOnceFocused(box->button(QMessageBox::No), box->button(QMessageBox::Yes)), 10);
    asked = true;
    box->button(QMessageBox::No)->click();
  });
  EXPECT_FALSE(gui.askYesNo("Uninstall Foo", "Continue ?", MessageIcon::Warning));
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace kestrel
