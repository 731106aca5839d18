/*
 * Drives the modal boxes of GuiInteraction from inside their own waits. Each call under test
 * blocks until its box closes, so a zero-delay timer is queued first; it fires once the box's
 * event loop runs, finds the active modal widget, reads its text and, where an answer is needed,
 * clicks or cancels. The blocked call then returns, and the test compares its result with what the
 * timer recorded.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>

#include "app/gui_interaction.h"
#include "platform/files/host_files.h"

namespace kestrel {
namespace {

// Answers the next modal box with the given button once it is up, and
// remembers what it showed.
struct Answer {
  QString text;
  bool scrolling = false;
  // Call this before the call that opens the box, which blocks. The timer keeps a pointer to this
  // object, so the Answer must outlive that call.
  void next(QDialogButtonBox::StandardButton button) {
    QTimer::singleShot(0, [this, button] {
      QWidget* box = QApplication::activeModalWidget();
      ASSERT_NE(box, nullptr);
      // The scrolling box is told apart by its named text field; a plain one must be a
      // QMessageBox.
      if (auto* lines = box->findChild<QPlainTextEdit*>("scrollingText")) {
        scrolling = true;
        text = lines->toPlainText();
        box->findChild<QDialogButtonBox*>()->button(button)->click();
      } else {
        auto* message = qobject_cast<QMessageBox*>(box);
        ASSERT_NE(message, nullptr);
        text = message->text();
        // Both enums give the same button the same value, so the cast keeps its meaning.
        message->button(static_cast<QMessageBox::StandardButton>(button))->click();
      }
    });
  }
};

TEST(GuiInteraction, LongQuestionsScrollAndShowEveryLine) {
  HostFileSystem files("/nonexistent");
  GuiInteraction gui(files);

  Answer shortAnswer;
  shortAnswer.next(QDialogButtonBox::No);
  EXPECT_FALSE(gui.askYesNo("Uninstall Foo", "The following file(s) will be erased :\n- a\nContinue ?\n",
                            MessageIcon::Warning));
  EXPECT_FALSE(shortAnswer.scrolling);

  std::string text = "The following file(s) will be erased :\n";
  // With the heading and the closing question this makes 502 lines.
  for (int i = 0; i < 500; ++i) text += "- C:\\PB\\Examples\\Foo\\file" + std::to_string(i) + ".pb\n";
  text += "Continue ?\n";
  Answer longAnswer;
  longAnswer.next(QDialogButtonBox::Yes);
  EXPECT_TRUE(gui.askYesNo("Uninstall Foo", text, MessageIcon::Warning));
  EXPECT_TRUE(longAnswer.scrolling);
  EXPECT_EQ(longAnswer.text.toStdString(), text);
}

TEST(GuiInteraction, AWaitShowsWhatForUntilReadyOrCancelled) {
  HostFileSystem files("/nonexistent");
  GuiInteraction gui(files);
  int asked = 0;
  QString shown;
  QTimer::singleShot(0, [&] {
    if (auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) shown = dialog->labelText();
  });
  // The condition is false for asked = 1, 2 and 3 and true at 4, so the wait has to poll
  // repeatedly before it succeeds.
  EXPECT_TRUE(gui.waitUntil("Waiting for another program", [&] { return ++asked > 3; }));
  EXPECT_EQ(shown.toStdString(), "Waiting for another program");
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  // The user gives up.
  QTimer::singleShot(0, [] {
    if (auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget())) dialog->cancel();
  });
  // This condition never holds, so only the cancel can end the wait.
  EXPECT_FALSE(gui.waitUntil("Waiting for another program", [] { return false; }));
}

TEST(GuiInteraction, AReasonStandsBelowTheMessageItsOwnText) {
  HostFileSystem files("/nonexistent");
  GuiInteraction gui(files);
  QString text, reason;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    text = box->text();
    reason = box->informativeText();
    box->button(QMessageBox::Ok)->click();
  });
  gui.message("ERROR", "Could not unzip file Foo.chm", MessageIcon::Error, "No space left on device");
  EXPECT_EQ(text.toStdString(), "Could not unzip file Foo.chm");
  EXPECT_EQ(reason.toStdString(), "No space left on device");
}

}  // namespace
}  // namespace kestrel
