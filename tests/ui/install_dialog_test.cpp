// The install dialog on its real widgets, run in its own loop over the main
// window: gadgets and colours, the rows, how the loop ends, the install state
// of Continue and what is cleaned up afterwards.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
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

#include "ui/colours.h"
#include "ui/fonts.h"
#include "ui/gadgets.h"
#include "ui/install_dialog.h"
#include "ui/main_window.h"
#include "ui/report_list.h"

namespace kestrel::ui {
namespace {

QColor C(int r, int g, int b) { return QColor(r, g, b); }

const std::vector<std::string> kRows = {"Foo -> PureLibraries\\UserLibraries\\", "Foo.chm -> Help\\"};

// A click that comes through the window system, where modality applies.
void Click(QWidget* widget) {
  QWidget* top = widget->window();
  QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, widget->mapTo(top, widget->rect().center()));
}

// What a button showed each time it was painted.
class PaintLog : public QObject {
 public:
  explicit PaintLog(QPushButton* button) : button_(button) { button->installEventFilter(this); }
  std::vector<std::pair<QString, QColor>> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == button_ && event->type() == QEvent::Paint)
      painted.emplace_back(button_->text(), button_->palette().color(QPalette::Active, QPalette::ButtonText));
    return false;
  }

 private:
  QPushButton* button_;
};

class InstallDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadFonts();
    window.reset(OpenMainWindow("1.16.39"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    dialog.reset();
    window->closeForReal();
    window.reset();
  }

  void open(const std::vector<std::string>& rows = kRows) {
    dialog.reset();
    dialog = std::make_unique<InstallDialog>(window.get(), rows);
  }

  // Runs the dialog; once it is up, whileUp looks at it and ends it.
  bool runWith(const std::function<void()>& whileUp, const std::function<void(InstallDialog&)>& onContinue = {}) {
    QTimer::singleShot(0, dialog.get(), [&] {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
      whileUp();
      if (dialog->isVisible()) {
        ADD_FAILURE() << "the dialog is still open";
        dialog->reject();
      }
    });
    return dialog->run(onContinue);
  }

  std::unique_ptr<MainWindow> window;
  std::unique_ptr<InstallDialog> dialog;
};

TEST_F(InstallDialogTest, WindowAndGadgetsAreBuiltAsLaidOut) {
  open();
  EXPECT_EQ(dialog->windowTitle(), "Kestrel Manager - Install a library");
  EXPECT_EQ(WindowWidget(WindowInstall), dialog.get());
  EXPECT_EQ(dialog->parentWidget(), window.get());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  EXPECT_EQ(dialog->size(), QSize(354, 220));
  EXPECT_EQ(dialog->minimumSize(), QSize(354, 220));
  EXPECT_EQ(dialog->maximumSize(), QSize(354, 220));
  const Qt::WindowFlags flags = dialog->windowFlags();
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Dialog);
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));

  enum Kind { List, Frame, Text, Button };
  struct Row {
    int gadget;
    Kind kind;
    QString caption;
    QRect geometry;
    QColor text;         // as the widget shows them
    QColor background;   // invalid: not filled
  };
  const QPalette system = QApplication::palette();
  const std::vector<Row> rows = {
      {14, List, "", {6, 18, 341, 150}, {}, {}},
      {15, Frame, "Files to be installed", {0, 3, 354, 171}, C(0, 111, 55), {}},
      {16, Text, "The above files will be installed to your purebasic directory ...", {1, 179, 352, 20},
       C(255, 0, 0), {}},
      {17, Button, "Abort", {1, 199, 115, 20}, system.color(QPalette::ButtonText), C(212, 212, 212)},
      {18, Button, "Continue", {238, 199, 115, 20}, system.color(QPalette::ButtonText), C(212, 212, 212)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("gadget " + std::to_string(row.gadget));
    QWidget* widget = GadgetWidget(row.gadget);
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->parentWidget(), dialog.get());
    EXPECT_EQ(widget->geometry(), row.geometry);
    EXPECT_EQ(widget->font(), DefaultGuiFont());
    switch (row.kind) {
      case List:
        EXPECT_EQ(widget, dialog->list());
        break;
      case Frame:
        ASSERT_NE(qobject_cast<QGroupBox*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QGroupBox*>(widget)->title(), row.caption);
        EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::WindowText), row.text);
        EXPECT_FALSE(widget->autoFillBackground());
        break;
      case Text:
        ASSERT_NE(qobject_cast<QLabel*>(widget), nullptr);
        EXPECT_EQ(qobject_cast<QLabel*>(widget)->text(), row.caption);
        EXPECT_EQ(qobject_cast<QLabel*>(widget)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
        EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::WindowText), row.text);
        EXPECT_FALSE(widget->autoFillBackground());
        break;
      case Button:
        ASSERT_NE(qobject_cast<QPushButton*>(widget), nullptr);
        EXPECT_EQ(widget, dialog->button(row.gadget));
        EXPECT_EQ(qobject_cast<QPushButton*>(widget)->text(), row.caption);
        EXPECT_FALSE(qobject_cast<QPushButton*>(widget)->isFlat());  // only "Close" is flat
        EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::ButtonText), row.text);
        EXPECT_EQ(widget->palette().color(QPalette::Active, QPalette::Button), row.background);
        break;
    }
  }

  ReportList* list = dialog->list();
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
}

TEST_F(InstallDialogTest, TheColumnTakesTheListsWidth) {
  struct Row {
    int rows;
    int length;  // characters per row
    bool scrolls;
  };
  for (const Row& row : {Row{2, 20, false}, Row{40, 20, true}, Row{1, 300, false}}) {
    SCOPED_TRACE(std::to_string(row.rows) + " rows of " + std::to_string(row.length));
    open(std::vector<std::string>(row.rows, std::string(row.length, 'x')));
    runWith([&] {
      ReportList* list = dialog->list();
      EXPECT_EQ(list->columnWidth(0), list->viewport()->width());
      EXPECT_EQ(list->verticalScrollBar()->isVisible(), row.scrolls);
      EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
      Click(dialog->button(GadgetAbort));
    });
  }
}

TEST_F(InstallDialogTest, AbortAndCloseBoxEndTheLoopAndNothingElse) {
  struct Row {
    const char* how;
    std::function<void(InstallDialog&)> end;
  };
  const std::vector<Row> rows = {
      {"Abort", [](InstallDialog& d) { Click(d.button(GadgetAbort)); }},
      {"close box", [](InstallDialog& d) { d.windowHandle()->close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    open();
    QSignalSpy events(window.get(), &MainWindow::gadgetEvent);
    int calls = 0;
    const bool continued = runWith(
        [&] {
          EXPECT_EQ(QApplication::activeModalWidget(), dialog.get());
          EXPECT_LE((dialog->geometry().center() - window->geometry().center()).manhattanLength(), 1);
          // The main window takes no clicks, and Escape is no way out.
          Click(window->button(GadgetRefresh));
          QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
          EXPECT_TRUE(dialog->isVisible());
          row.end(*dialog);
        },
        [&](InstallDialog&) { ++calls; });
    EXPECT_FALSE(continued);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(events.isEmpty());

    // The same click counts again once the dialog is gone.
    Click(window->button(GadgetRefresh));
    EXPECT_EQ(events.count(), 1);
    dialog.reset();
    for (int gadget = GadgetInstallList; gadget <= GadgetContinue; ++gadget) EXPECT_EQ(GadgetWidget(gadget), nullptr);
    EXPECT_EQ(WindowWidget(WindowInstall), nullptr);
  }
}

TEST_F(InstallDialogTest, ContinueRunsTheInstallOnceAndShowsItsState) {
  struct Row {
    bool ok;
    bool boxOnDialog;  // where the app's message box hangs: the dialog or the main window
    QString text;
    QColor colour;
  };
  for (const Row& row : {Row{true, true, "Installed", C(0, 128, 64)}, Row{false, false, "Install error", C(255, 0, 0)}}) {
    SCOPED_TRACE(row.text.toStdString());
    open();
    PaintLog log(dialog->button(GadgetContinue));
    int calls = 0;
    const bool continued = runWith([&] { Click(dialog->button(GadgetContinue)); }, [&](InstallDialog& d) {
      ++calls;
      EXPECT_EQ(&d, dialog.get());
      EXPECT_EQ(QApplication::activeModalWidget(), &d);
      QPushButton* button = d.button(GadgetContinue);

      log.painted.clear();
      d.showInstalling();
      // On screen before the work starts.
      const std::pair<QString, QColor> installing{"Installing ...", C(0, 0, 255)};
      EXPECT_NE(std::find(log.painted.begin(), log.painted.end(), installing), log.painted.end());

      // Clicks and the close box during the work are dropped.
      Click(d.button(GadgetAbort));
      Click(button);
      d.windowHandle()->close();
      EXPECT_TRUE(d.isVisible());

      // The app's message boxes work while the dialog is up.
      QMessageBox box(QMessageBox::Information, "Install", "Done", QMessageBox::Ok,
                      row.boxOnDialog ? static_cast<QWidget*>(&d) : window.get());
      QTimer::singleShot(0, &box, [&] {
        EXPECT_EQ(QApplication::activeModalWidget(), &box);
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&box));
        Click(box.button(QMessageBox::Ok));
        if (box.isVisible()) box.reject();
      });
      EXPECT_EQ(box.exec(), QMessageBox::Ok);

      d.showResult(row.ok);
      EXPECT_EQ(button->text(), row.text);
      EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::ButtonText), row.colour);
      EXPECT_EQ(button->palette().color(QPalette::Active, QPalette::Button), C(212, 212, 212));
    });
    EXPECT_TRUE(continued);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->button(GadgetContinue)->text(), row.text);
  }
}

}  // namespace
}  // namespace kestrel::ui
