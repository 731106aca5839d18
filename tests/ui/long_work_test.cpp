// Long work in the window program, through the real windows: an install of
// a large archive shows how far it is in its dialog and can be aborted
// midway, leaving the installation as it was; an uninstall of many files
// shows a progress box, can be cancelled while nothing is deleted yet, and
// is completed once files go.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "app/manager.h"
#include "app/work_progress.h"
#include "platform/files/host_files.h"
#include "platform/interrupt.h"
#include "tests/support/test_support.h"
#include "tests/ui/window_test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"
#include "ui/colours.h"
#include "ui/install_dialog.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/progress_box.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;

// Many small examples beside the library: the work is in the number of files.
constexpr int kExamples = 2000;

// What a progress bar showed when the loop turned.
struct Seen {
  int value;
  QString text;
  bool stoppable;  // Abort or Cancel could be pressed
  long long ms = 0;  // since the work's first report, on its clock
};

// The files done, as the bar's text begins: "1,234 of 2,001 files".
long long FilesDone(const QString& text) {
  const QRegularExpressionMatch match = QRegularExpression("^([0-9,]+) of ([0-9,]+) files").match(text);
  return match.hasMatch() ? match.captured(1).remove(',').toLongLong() : -1;
}

// Each report of the work comes this long after the one before on the
// work's clock, however fast the disk is: the progress shows after the same
// number of files on every machine, and then every few files.
constexpr std::chrono::milliseconds kReportEvery(4);

// Looks at the working window, through look, each time the work turns the
// loop.
class Watch {
 public:
  explicit Watch(std::function<void()> look) : look_(std::move(look)) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] { look_(); });
    timer_.start();
  }
  void stop() { timer_.stop(); }

 private:
  std::function<void()> look_;
  QTimer timer_;
};

class LongWorkTest : public ::testing::Test {
 protected:
  LongWorkTest() {
    fixtures::WriteMainLibrary(home(), "DemoLib", fixtures::BuildLibrary({}));
    manager.setClock([this] { return now; });
    ui.onProgress = [this](size_t, size_t, uint64_t, uint64_t) {
      now += kReportEvery;
      // From the first report of the work the install dialog shows: the
      // archive was read and compared in a box of its own before.
      const bool inDialog = installing() != nullptr;
      if (!firstReport || inDialog != firstReportInDialog) {
        firstReport = now;
        firstReportInDialog = inDialog;
      }
    };
  }

  void start() {
    manager.start({home().string() + "/"});
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window()));
    uitest::Settle();
  }
  fs::path home() const { return dir.path() / "PB"; }
  MainWindow* window() const { return manager.window(); }
  std::vector<std::string> libraries() const {
    std::vector<std::string> names;
    for (int row = 0; row < window()->libraryList()->rowCount(); ++row)
      names.push_back(window()->libraryList()->cellText(row, 0));
    return names;
  }

  // BigLib with kExamples examples, as an archive.
  std::string bigArchive() {
    std::vector<fixtures::ZipEntrySpec> entries = {{.name = "BigLib", .data = fixtures::BuildLibrary({})}};
    for (int i = 0; i < kExamples; ++i)
      entries.push_back({.name = "Examples/BigLib/ex" + std::to_string(i) + ".pb",
                         .data = "Debug \"example " + std::to_string(i) + "\"\n"});
    const fs::path archive = dir.path() / "BigLib.zip";
    fixtures::WriteHostFile(archive, fixtures::BuildZip(entries));
    return archive.string();
  }
  // The same library installed.
  void writeBigLibrary() {
    fixtures::WriteMainLibrary(home(), "BigLib", fixtures::BuildLibrary({}));
    for (int i = 0; i < kExamples; ++i)
      fixtures::WriteExampleFile(home(), "BigLib", "ex" + std::to_string(i) + ".pb", "Debug\n");
  }

  // The install dialog's state while the work runs, or nullptr.
  static InstallDialog* installing() {
    auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->continueButton()->text() == "Installing ..." ? dialog : nullptr;
  }
  // Continue, once the dialog is up.
  static void continueWhenShown() {
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
      auto* dialog = qobject_cast<InstallDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      timer->stop();
      timer->deleteLater();
      uitest::ClickInWindow(dialog->continueButton());
    });
    timer->start();
  }

  void selectLibrary(const std::string& name) {
    const int row = window()->libraryModel()->find(name);
    ASSERT_NE(row, -1);
    window()->libraryList()->setSelectedRow(row);
    emit window()->libraryChosen(row);
  }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  std::chrono::steady_clock::time_point now;
  std::optional<std::chrono::steady_clock::time_point> firstReport;
  bool firstReportInDialog = false;
  long long workMs() const {
    return firstReport ? std::chrono::duration_cast<std::chrono::milliseconds>(now - *firstReport).count() : -1;
  }
  test::ScriptedInteraction ui;
  Registry registry{(dir.path() / "prefix").string()};
  Manager manager{files, ui, registry};
};

TEST_F(LongWorkTest, AnInstallShowsItsProgressInTheDialog) {
  start();
  const std::string archive = bigArchive();
  std::vector<Seen> seen;
  Watch watch([&] {
    InstallDialog* dialog = installing();
    if (dialog == nullptr || !dialog->progressBar()->isVisible()) return;
    seen.push_back({dialog->progressBar()->value(), dialog->progressBar()->text(), dialog->abortButton()->isEnabled(),
                    workMs()});
    // The window is painted while the work runs: the state of Continue
    // stays as it was.
    EXPECT_GT(uitest::PixelsOf(dialog->continueButton(), kBlue), 0);
  });
  continueWhenShown();
  manager.installLibrary(archive);
  watch.stop();

  EXPECT_EQ(ui.messageTexts(), std::vector<std::string>{"Installation completed"});
  EXPECT_TRUE(fs::exists(home() / "Examples" / "BigLib" / ("ex" + std::to_string(kExamples - 1) + ".pb")));
  ASSERT_GE(seen.size(), 4u);
  // Shown once the work has run for a moment, then at the loop's pace
  // (and the end as soon as it is reached).
  EXPECT_GE(seen.front().ms, WorkProgress::kShowAfterMs);
  EXPECT_LT(seen.front().ms, WorkProgress::kShowAfterMs + WorkProgress::kTurnEveryMs);
  for (size_t i = 1; i < seen.size(); ++i) {
    if (FilesDone(seen[i].text) < kExamples + 1 || FilesDone(seen[i - 1].text) == kExamples + 1) {
      EXPECT_GE(seen[i].ms - seen[i - 1].ms, WorkProgress::kTurnEveryMs) << seen[i].text.toStdString();
    }
  }
  // Files and bytes done of all, advancing; Abort while files are written.
  const QString all = QLocale(QLocale::English).toString(kExamples + 1);
  int below = 0;
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].text.toStdString());
    EXPECT_TRUE(seen[i].text.contains(QRegularExpression("^[0-9,]+ of " + all + " files, [0-9.]+ \\S+ of [0-9.]+ \\S+$")));
    if (i > 0) {
      EXPECT_GE(seen[i].value, seen[i - 1].value);
      EXPECT_GE(FilesDone(seen[i].text), FilesDone(seen[i - 1].text));
    }
    const bool allWritten = FilesDone(seen[i].text) == kExamples + 1;
    EXPECT_EQ(seen[i].stoppable, !allWritten);
    below += !allWritten;
  }
  EXPECT_GE(below, 2);
  EXPECT_LT(FilesDone(seen.front().text), FilesDone(seen[seen.size() - 1].text));
  // The end is shown once reached, before the files go in place.
  EXPECT_EQ(seen.back().value, 1000);
  EXPECT_EQ(FilesDone(seen.back().text), kExamples + 1);
}

TEST_F(LongWorkTest, AbortMidwayLeavesTheInstallationAsItWas) {
  start();
  const std::string archive = bigArchive();
  const std::vector<std::string> listed = libraries();
  struct Row {
    const char* how;
    std::function<void(InstallDialog&)> abort;
  };
  const std::vector<Row> rows = {
      {"Abort", [](InstallDialog& d) { uitest::ClickInWindow(d.abortButton()); }},
      {"close box", [](InstallDialog& d) { d.windowHandle()->close(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.how);
    const auto before = test::DetailedSnapshot(home());
    long long abortedAt = -1;
    bool closed = false;
    Watch watch([&] {
      InstallDialog* dialog = installing();
      if (dialog == nullptr || !dialog->progressBar()->isVisible()) return;
      const long long done = FilesDone(dialog->progressBar()->text());
      // Files being written: before, the archive is only looked at again.
      if (done <= 0 && abortedAt < 0) return;
      if (abortedAt < 0 && done > 0) {
        abortedAt = done;
        QObject::connect(dialog, &QDialog::finished, [&] { closed = true; });
        row.abort(*dialog);
        // Asked once; the work stops at its next look.
        EXPECT_FALSE(dialog->abortButton()->isEnabled());
      }
    });
    continueWhenShown();
    manager.installLibrary(archive);
    watch.stop();

    ASSERT_GT(abortedAt, 0);
    EXPECT_LT(abortedAt, kExamples);
    EXPECT_TRUE(closed);
    EXPECT_EQ(test::DetailedSnapshot(home()), before);
    EXPECT_TRUE(ui.messageTexts().empty());
    EXPECT_FALSE(manager.librariesChanged());
    EXPECT_FALSE(manager.installing());
    EXPECT_EQ(libraries(), listed);
    EXPECT_TRUE(window()->isVisible());
  }
}

TEST_F(LongWorkTest, AnUninstallShowsItsProgressAndStopsOnlyWhileNothingIsDeleted) {
  writeBigLibrary();
  start();
  // Until the progress box: what was shown when (nothing deleted yet, then
  // each file deleted), and whether Cancel could be pressed.
  struct Row {
    const char* what;
    bool cancel;  // Cancel as soon as the box shows
  };
  for (const Row& row : {Row{"cancelled while prepared", true}, Row{"left to run", false}}) {
    SCOPED_TRACE(row.what);
    const auto before = test::DetailedSnapshot(home());
    selectLibrary("BigLib");
    ui.yesNoAnswers = {true};
    QSignalSpy finished(&manager, &Manager::finished);
    std::vector<Seen> seen;
    bool lateStop = false;
    Watch watch([&] {
      auto* box = window()->findChild<ProgressBox*>();
      if (box == nullptr || !box->isVisible()) return;
      EXPECT_EQ(box->windowTitle(), "Uninstall BigLib");
      // While the files are looked for, the bar only says that work goes on.
      if (box->text()->text() == "Looking for the files of BigLib ...") {
        EXPECT_EQ(box->bar()->maximum(), 0);
        return;
      }
      EXPECT_EQ(QApplication::activeModalWidget(), box);
      EXPECT_EQ(box->text()->text(), "Deleting the files of BigLib ...");
      seen.push_back({box->bar()->value(), box->bar()->text(), box->cancelButton()->isEnabled()});
      if (row.cancel && box->cancelButton()->isEnabled()) uitest::ClickInWindow(box->cancelButton());
      // A stop that comes once files are gone, as a click that was on its
      // way would: the deletion is completed, and the program goes on.
      if (!row.cancel && !lateStop && FilesDone(box->bar()->text()) > 0) {
        lateStop = true;
        RequestStop();
      }
    });
    window()->uninstallButton()->click();
    watch.stop();
    uitest::Settle();

    ASSERT_FALSE(seen.empty());
    const QString all = QLocale(QLocale::English).toString(kExamples + 2);
    EXPECT_EQ(seen.front().text, "0 of " + all + " files");
    EXPECT_TRUE(seen.front().stoppable);
    EXPECT_EQ(window()->findChild<ProgressBox*>(), nullptr);
    EXPECT_TRUE(ui.messageTexts().empty());
    EXPECT_EQ(finished.count(), 0);
    EXPECT_TRUE(window()->isVisible());
    if (row.cancel) {
      EXPECT_EQ(test::DetailedSnapshot(home()), before);
      EXPECT_EQ(libraries(), (std::vector<std::string>{"BigLib", "DemoLib"}));
      continue;
    }
    EXPECT_TRUE(lateStop);
    EXPECT_FALSE(fs::exists(home() / "Examples" / "BigLib"));
    EXPECT_EQ(libraries(), std::vector<std::string>{"DemoLib"});
    // Counting up the files deleted, Cancel gone once the first went.
    int deleting = 0;
    for (size_t i = 1; i < seen.size(); ++i) {
      SCOPED_TRACE(seen[i].text.toStdString());
      EXPECT_GE(FilesDone(seen[i].text), FilesDone(seen[i - 1].text));
      EXPECT_GE(seen[i].value, seen[i - 1].value);
      EXPECT_EQ(seen[i].stoppable, FilesDone(seen[i].text) == 0);
      deleting += FilesDone(seen[i].text) > 0;
    }
    EXPECT_GE(deleting, 2);
  }
}

// Counts, step by step of the work, the timer ticks the event loop serviced
// and the paints of a window that each tick makes dirty.
class StepTurns : public QObject {
 public:
  StepTurns(QWidget* window, std::function<std::string()> step) : window_(window), step_(std::move(step)) {
    window_->installEventFilter(this);
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      ++ticks[step_()];
      window_->update();
    });
    timer_.start();
  }
  ~StepTurns() override { window_->removeEventFilter(this); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == window_ && event->type() == QEvent::Paint) ++paints[step_()];
    return false;
  }

  std::map<std::string, int> ticks, paints;

 private:
  QWidget* window_;
  std::function<std::string()> step_;
  QTimer timer_;
};

// Every step that takes long with a large archive (reading it, comparing it
// with what is installed, installing, undoing the install after Abort,
// looking for a library's files and deleting them) turns the event loop: a
// timer is serviced meanwhile and the main window repaints, with the busy
// pointer shown.
TEST_F(LongWorkTest, EveryLongStepKeepsTheWindowsPainting) {
  writeBigLibrary();
  start();
  const std::string archive = bigArchive();
  bool busy = false;
  StepTurns turns(window(), [&] {
    busy = busy || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
    return ui.step.empty() && installing() ? std::string("installing") : ui.step;
  });
  bool aborted = false;
  Watch watch([&] {
    InstallDialog* dialog = installing();
    if (dialog == nullptr || !dialog->progressBar()->isVisible()) return;
    if (!aborted && FilesDone(dialog->progressBar()->text()) > kExamples / 2) {
      aborted = true;
      uitest::ClickInWindow(dialog->abortButton());
    }
  });
  continueWhenShown();
  manager.installLibrary(archive);
  watch.stop();
  ASSERT_TRUE(aborted);
  EXPECT_TRUE(busy);

  selectLibrary("BigLib");
  ui.yesNoAnswers = {true};
  window()->uninstallButton()->click();
  uitest::Settle();
  EXPECT_EQ(libraries(), std::vector<std::string>{"DemoLib"});

  for (const char* step : {"Reading the archive ...", "Comparing with the installed libraries ...", "installing",
                           "Undoing the install ...", "Looking for the files of BigLib ...",
                           "Deleting the files of BigLib ..."}) {
    SCOPED_TRACE(step);
    EXPECT_GT(turns.ticks[step], 0);
  }
  int paints = 0;
  for (const auto& [step, count] : turns.paints) paints += step.empty() ? 0 : count;
  EXPECT_GT(paints, 3);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
}  // namespace kestrel
