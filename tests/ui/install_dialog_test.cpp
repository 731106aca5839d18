// The install dialog on its real widgets, run in its own loop over the main
// window: its gadgets as drawn, the rows, how the loop ends and the install
// state of Continue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/version.h"
#include "tests/ui/window_test_support.h"
#include "ui/colours.h"
#include "ui/fonts.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel::ui {
namespace {

using uitest::ClickInWindow;

const std::vector<std::string> kRows = {"Foo -> PureLibraries\\UserLibraries\\", "Foo.chm -> Help\\"};

// What a button showed each time it was painted.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QPushButton* button) : button_(button) { button->installEventFilter(this); }
  std::vector<std::pair<QString, QColor>> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A filter sees the event before the button does, so the text and colour noted are the ones it
    // is about to be painted with.
    if (watched == button_ && event->type() == QEvent::Paint)
      painted.emplace_back(button_->text(), button_->palette().color(QPalette::Active, QPalette::ButtonText));
    // Returning false lets the event go on to the button; true would swallow the paint and nothing
    // would be drawn.
    return false;
  }

 private:
  QPushButton* button_;
};

class InstallDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<MainWindow>(kProgramVersion);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The dialog is a child of the window, and a parent deletes its children. It has to go first,
    // or it would be deleted once by the window and again by its unique_ptr.
    dialog.reset();
    window->closeForReal();
    window.reset();
  }

  void open(const std::vector<std::string>& rows = kRows) {
    // Dropped before the next one is made: the assignment alone would build the new dialog while
    // the old one still hung on the window.
    dialog.reset();
    dialog = std::make_unique<InstallDialog>(window.get(), rows);
  }

  // Runs the dialog; once it is up, whileUp looks at it and ends it.
  // onContinue is the install that Continue asks for.
  bool runWith(const std::function<void()>& whileUp, const std::function<void(InstallDialog&)>& onContinue = {}) {
    // The lambda refers to this call's own arguments, so the connection is cut before returning; a
    // later run of the same dialog would otherwise call into a frame that is gone.
    const QMetaObject::Connection install =
        QObject::connect(dialog.get(), &InstallDialog::installRequested, [&] {
          if (onContinue) onContinue(*dialog);
        });
    // Queued before run is called and delivered by the loop that run starts. With the dialog as
    // its context, the call is dropped if the dialog goes first.
    QTimer::singleShot(0, dialog.get(), [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
      whileUp();
      // An ASSERT that fails in whileUp leaves only that function, so the dialog may still be up.
      // Rejecting it lets run return, and the test fails instead of hanging.
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog->reject();
      }
    });
    const bool continued = dialog->run();
    QObject::disconnect(install);
    return continued;
  }

  std::unique_ptr<MainWindow> window;
  std::unique_ptr<InstallDialog> dialog;
};

TEST_F(InstallDialogTest, WindowAndGadgetsAreBuiltAsLaidOut) {
  open();
  EXPECT_EQ(dialog->windowTitle(), "Kestrel Manager - Install a library");
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->size(), QSize(354, 220));
  EXPECT_EQ(dialog->minimumSize(), QSize(354, 220));
  EXPECT_EQ(dialog->maximumSize(), QSize(354, 220));
  const Qt::WindowFlags flags = dialog->windowFlags();
  // The type is a group of bits within the flags and has to be masked out and compared whole;
  // testFlag does for the single hints below.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

  struct Row {
    int gadget;
    QString caption;
    QRect geometry;
    QColor shows;  // a colour the gadget is drawn in; invalid: none to look for
  };
  const std::vector<Row> rows = {
      {14, "", {6, 18, 341, 150}, {}},
      {15, "Files to be installed", {0, 3, 354, 171}, kCaptionGreen},
      {16, "The above files will be installed to your purebasic directory ...", {1, 179, 352, 20}, kRed},
      {17, "Abort", {1, 199, 115, 20}, kButtonFace},
      {18, "Continue", {238, 199, 115, 20}, kButtonFace},
  };
  runWith([&] {
    for (const Row& row : rows) {
      SCOPED_TRACE("gadget " + std::to_string(row.gadget));
      QWidget* widget = uitest::Gadget(dialog.get(), row.gadget);
      ASSERT_NE(widget, nullptr);
      EXPECT_EQ(widget->parentWidget(), dialog.get());
      EXPECT_EQ(widget->geometry(), row.geometry);
      EXPECT_EQ(widget->font(), DefaultGuiFont());
      // The caption is read by the kind of widget. The list is none of the three and keeps the
      // empty string, which is what the table gives for gadget 14.
      QString caption;
      if (auto* frame = qobject_cast<CaptionFrame*>(widget)) caption = frame->title();
      if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
      if (auto* button = qobject_cast<FaceButton*>(widget)) caption = button->text();
      EXPECT_EQ(caption, row.caption);
      if (row.shows.isValid()) {
        EXPECT_GT(uitest::PixelsOf(widget, row.shows), 0);
      }
    }
    // Only the note is red, and centred.
    EXPECT_EQ(uitest::PixelsOf(dialog->abortButton(), kRed), 0);
    EXPECT_EQ(dialog->note()->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);

    for (FaceButton* button : {dialog->abortButton(), dialog->continueButton()}) EXPECT_FALSE(button->isFlat());

    ReportList* list = dialog->list();
    EXPECT_EQ(list, uitest::Gadget(dialog.get(), 14));
    ASSERT_EQ(list->columnCount(), 1);
    EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString(), "");
    EXPECT_TRUE(list->horizontalHeader()->isHidden());
    EXPECT_FALSE(list->showGrid());
    EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(list->frameShadow(), QFrame::Sunken);
    ASSERT_EQ(list->rowCount(), 2);
    EXPECT_EQ(list->cellText(0, 0), kRows[0]);
    EXPECT_EQ(list->cellText(1, 0), kRows[1]);
    ClickInWindow(dialog->abortButton());
  });
}

TEST_F(InstallDialogTest, TheColumnTakesTheListsWidth) {
  struct Row {
    int rows;
    int length;  // characters per row
    bool scrolls;
  };
  // Two short rows fit. Forty need the vertical bar, which narrows the viewport, and the column
  // has to shrink with it. One row of 300 characters is wider than the list, yet must not bring up
  // the horizontal bar.
  for (const Row& row : {Row{2, 20, false}, Row{40, 20, true}, Row{1, 300, false}}) {
    SCOPED_TRACE(std::to_string(row.rows) + " rows of " + std::to_string(row.length));
    open(std::vector<std::string>(row.rows, std::string(row.length, 'x')));
    runWith([&] {
      ReportList* list = dialog->list();
      EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
      EXPECT_EQ(list->verticalScrollBar()->isVisible(), row.scrolls);
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
      ClickInWindow(dialog->abortButton());
    });
  }
}

TEST_F(InstallDialogTest, AbortAndCloseBoxEndTheLoopAndNothingElse) {
  struct Row {
    const char* how;
    std::function<void(InstallDialog&)> end;
  };
  const std::vector<Row> rows = {
      {"Abort", [](InstallDialog& d) { ClickInWindow(d.abortButton()); }},
      {"close box", [](InstallDialog& d) { d.windowHandle()->close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    open();
    QSignalSpy refreshes(window.get(), &MainWindow::refreshRequested);
    QSignalSpy aborted(dialog.get(), &InstallDialog::aborted);
    int calls = 0;
    const bool continued = runWith(
        [&] {
          EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
          // Centres are whole pixels, so a dialog centred over the window may be off by one
          // through rounding.
          EXPECT_LE((dialog->geometry().center() - window->geometry().center()).manhattanLength(), 1);
          // The main window takes no clicks, and Escape is no way out.
          ClickInWindow(window->refreshButton());
          QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
          EXPECT_TRUE(dialog->isVisible());
          row.end(*dialog);
        },
        [&](InstallDialog&) { ++calls; });
    EXPECT_FALSE(continued);
    EXPECT_EQ(calls, 0);
    // The close box is an abort like the button: either way the signal comes exactly once and run
    // returns false.
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(refreshes.isEmpty());

    // The same click counts again once the dialog is gone.
    ClickInWindow(window->refreshButton());
    EXPECT_EQ(refreshes.count(), 1);
  }
}

TEST_F(InstallDialogTest, ContinueRunsTheInstallOnceAndShowsItsState) {
  if (uitest::WindowFaceMissing()) GTEST_SKIP() << uitest::kWindowFaceMissing;
  struct Row {
    bool ok;
    bool boxOnDialog;  // where the app's message box hangs: the dialog or the main window
    QString text;
    QColor colour;
  };
  for (const Row& row : {Row{true, true, "Installed", kGreen}, Row{false, false, "Install error", kRed}}) {
    SCOPED_TRACE(row.text.toStdString());
    open();
    PaintLog log(dialog->continueButton());
    QSignalSpy aborted(dialog.get(), &InstallDialog::aborted);
    int calls = 0;
    // The click has to carry the install through and end the dialog, since runWith reports a
    // dialog that is still visible when whileUp returns. The second function is the install
    // itself, run from installRequested.
    const bool continued = runWith([&] { ClickInWindow(dialog->continueButton()); }, [&](InstallDialog& d) {
      ++calls;
      EXPECT_EQ(&d, dialog.get());
      EXPECT_EQ(QApplication::activeModalWidget(), &d);
      FaceButton* button = d.continueButton();

      // Earlier paints are thrown out, so the installing caption found below can come only from
      // showInstalling.
      log.painted.clear();
      d.showInstalling();
      // On screen before the work starts.
      const std::pair<QString, QColor> installing{"Installing ...", kBlue};
      // No event loop is run between the call and this check, so showInstalling itself has to get
      // the button painted; a paint left for later would come only after the work had begun.
      EXPECT_NE(std::find(log.painted.begin(), log.painted.end(), installing), log.painted.end());

      // Clicks and the close box during the work are dropped.
      ClickInWindow(d.abortButton());
      // A second Continue that got through would run this function again and make calls 2, which
      // the check after the run would catch.
      ClickInWindow(button);
      d.windowHandle()->close();
      EXPECT_TRUE(d.isVisible());

      // The app's message boxes work while the dialog is up.
      QMessageBox box(QMessageBox::Information, "Install", "Done", QMessageBox::Ok,
                      row.boxOnDialog ? static_cast<QWidget*>(&d) : window.get());
      // exec blocks, so the click on OK is queued beforehand and delivered by the box's own loop.
      QTimer::singleShot(0, &box, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &box);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        ClickInWindow(box.button(QMessageBox::Ok));
        // If the click missed, the box is closed here, or exec would never return.
        if (box.isVisible()) box.reject();
      });
      EXPECT_EQ(box.exec(), QMessageBox::Ok);

      d.showResult(row.ok);
      EXPECT_EQ(button->text(), row.text);
      // Drawn so: the caption in the result's colour on the grey face.
      EXPECT_GT(uitest::PixelsOf(button, row.colour), 0);
      EXPECT_GT(uitest::PixelsOf(button, kButtonFace), 0);
    });
    // A failed install counts as continued too: run tells that Continue was chosen, not how the
    // install went.
    EXPECT_TRUE(continued);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(aborted.isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    // The dialog is only hidden, not destroyed, so the result can still be read from its button.
    EXPECT_EQ(dialog->continueButton()->text(), row.text);
  }
}

}  // namespace
}  // namespace kestrel::ui
