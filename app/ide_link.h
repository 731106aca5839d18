// The message channel to the jaPBe IDE that launched the program: the
// folder request at start-up, the texts the IDE sends, and the farewell with
// the compiler restart on closing. The IDE's window lives inside Wine, so the
// messages go through the bridge (platform/ide/ide_bridge.h). Without Wine, the
// bridge or the IDE's window, every step fails silently, as with an IDE that
// does not answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/time_source.h"
#include "platform/ide/ide_bridge.h"
#include "platform/interaction.h"

namespace kestrel {

class IdeLink {
 public:
  // What the link needs of the window program.
  struct WindowSide {
    // Takes every pending window event without waiting; each is dropped, so
    // user actions in that time are lost.
    std::function<void()> takePendingEvents;
    // "Closing..." on the Close button, "Restarting compiler ..." in both lists.
    std::function<void()> showRestarting;
    // The bridge's descriptor to watch for arrivals (call pump()), or -1
    // when there is nothing to watch any more.
    std::function<void(int)> watch;
  };
  // Starts a bridge; empty with the reason in whyNot when it cannot.
  using Connector = std::function<std::unique_ptr<IdeBridge>(std::string& whyNot)>;

  static constexpr auto kAnswerWait = std::chrono::milliseconds(5000);
  // A bridge in a running prefix starts in well under a second; a prefix
  // whose Wine is not yet running takes some seconds more.
  static constexpr auto kBridgeStartWait = std::chrono::milliseconds(20000);

  // ideWindow: the IDE's window handle from the command line; ui shows the
  // IDE's texts; librariesChanged tells at closing whether to ask for the
  // compiler's restart; clock times the wait for the IDE's answer.
  IdeLink(int64_t ideWindow, Interaction& ui, std::function<bool()> librariesChanged, WindowSide window,
          Connector connector, TimeSource clock = SteadyTime());
  ~IdeLink();

  // A connector for the bridge at bridgeExe, under the user's Wine.
  static Connector WineConnector(std::string bridgeExe);

  // Asks the IDE for the compiler folder: its answer, or empty.
  std::string RequestIdeFolder();
  // The WM_COPYDATA handling of the main window's message callback: the
  // reply for the IDE.
  uint64_t MainWindowCallback(uint64_t wParam, uint64_t code, uint32_t byteCount, std::string_view data);
  // Tells the IDE that the program closes, asking for the compiler restart
  // first when libraries changed; then the link ends.
  void NotifyIdeOnClose();

  // Handles what the bridge has sent meanwhile.
  void pump();

  const std::string& ideAnswer() const { return ideAnswer_; }
  // Whether the bridge is there and answers.
  bool linked() const { return bridge_ && bridge_->alive(); }

 private:
  bool connect();
  uint64_t ide() const { return static_cast<uint64_t>(ideWindow_); }

  int64_t ideWindow_;
  Interaction& ui_;
  std::function<bool()> librariesChanged_;
  WindowSide window_;
  Connector connector_;
  TimeSource clock_;
  std::unique_ptr<IdeBridge> bridge_;
  bool tried_ = false;
  bool greeted_ = false;
  std::string ideAnswer_;  // IdeAnswer
};

}  // namespace kestrel
