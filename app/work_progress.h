// Long work in the window program, such as an install's or an uninstall's
// many files, and the windows meanwhile.
//
// The work runs where it is called, in the event loop's thread, and tells
// how far it has come through Interaction::progress. This Interaction passes
// every question on to the user's and, from the progress reports, turns the
// event loop a few times a second: the windows repaint, the working window
// shows how far the work is once it has run for a moment, and its Abort or
// Cancel can ask for a stop (RequestStop), which the work carries out at its
// next look, undoing itself if it still can.
//
// Why not a worker thread: the work asks the user on its way (a message for
// a file that fails, the wait for another program's lock) and goes through
// a FileSystem that is not shared between threads, so every such call would
// have to travel back here. Turned from the reports, the loop leaves each
// call where it was. Meanwhile only the working window takes input, so the
// user starts nothing else, and the loop is never turned again from within
// its own turn.
#pragma once

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "app/time_source.h"
#include "platform/interaction.h"

namespace kestrel {

// What the user does to a window (clicks, keys, wheel, drops, touches, its
// close box), as opposed to what the program does to it.
bool IsUserInput(QEvent::Type type);

class WorkProgress : public Interaction {
 public:
  // what: the step, as the work said it (empty before it said any); a total
  // of 0 items: the amount is not known yet.
  using Show = std::function<void(const std::string& what, size_t doneItems, size_t totalItems, uint64_t doneBytes,
                                  uint64_t totalBytes)>;

  explicit WorkProgress(Interaction& user, TimeSource clock = SteadyTime()) : user_(user), clock_(std::move(clock)) {}
  // The pointer shows the program busy from the first report to the end.
  ~WorkProgress() override;

  // The window that shows the progress, through show, and alone takes input
  // while the loop turns; without one every window waits.
  void showIn(QWidget* window, Show show);

  // While the user is asked, the pointer is no longer busy.
  using Interaction::message;
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override {
    idle();
    user_.message(title, text, icon, reason);
  }
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    idle();
    return user_.askYesNo(title, text, icon);
  }
  int choose(const std::string& title, const std::string& text, MessageIcon icon,
             const std::vector<std::string>& buttons) override {
    return user_.choose(title, text, icon, buttons);
  }
  std::optional<std::string> chooseFile(const std::string& title, const std::string& startFolder,
                                        const std::vector<FileFilter>& filters) override {
    idle();
    return user_.chooseFile(title, startFolder, filters);
  }
  bool waitUntil(const std::string& text, const std::function<bool()>& ready) override {
    idle();
    return user_.waitUntil(text, ready);
  }
  void notice(const std::string& text) override {
    idle();
    user_.notice(text);
  }
  // The work waits for the user (a dialog of its own): the pointer is no
  // longer busy until the next report.
  void idle();
  void progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) override;
  // A new step: shown at once where progress shows already.
  void working(const std::string& what) override;
  const std::string& step() const { return what_; }

  // How often the loop turns, and how long work runs before its progress is
  // shown: work shorter than that looks as it always did.
  static constexpr qint64 kTurnEveryMs = 40;
  static constexpr qint64 kShowAfterMs = 400;

 private:
  void busy();

  Interaction& user_;
  TimeSource clock_;
  QPointer<QWidget> window_;
  Show show_;
  std::optional<std::chrono::steady_clock::time_point> firstReport_;
  std::string what_;
  bool busy_ = false;
  qint64 lastTurn_ = 0;
  bool shown_ = false;
  bool endShown_ = false;
  bool turning_ = false;
};

}  // namespace kestrel
