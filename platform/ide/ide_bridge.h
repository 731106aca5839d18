// The channel to the IDE's window: kestrel-ide-bridge.exe runs inside Wine,
// where the IDE's window lives, and relays its window messages over its
// standard input and output as frames (platform/ide/ide_frames.h,
// docs/ide-link.md). The bridge is the only peer, and nothing it sends is
// trusted: a frame that breaks the format ends the link as if the IDE had
// gone away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ide/ide_frames.h"

namespace kestrel {

// One frame from the bridge. Which fields count depends on the type.
struct IdeFrame {
  uint8_t type = 0;
  uint32_t id = 0;         // READY: protocol version; RESULT: request; COPYDATA: exchange
  uint32_t status = 0;     // RESULT
  uint64_t window = 0;     // READY: the bridge's window
  uint64_t value = 0;      // RESULT
  uint64_t sender = 0;     // COPYDATA: wParam, the window that sent it
  uint64_t code = 0;       // COPYDATA: dwData
  uint32_t byteCount = 0;  // COPYDATA: cbData as the bridge was given it
  std::string data;        // COPYDATA: at most KESTREL_IDE_MAX_COPYDATA bytes of lpData
};

// Splits the bridge's byte stream into frames. Holds at most one frame's
// bytes beyond what was appended and not yet taken.
class IdeFrameReader {
 public:
  enum class Next { NeedMore, Frame, Broken };

  void append(const char* bytes, size_t count);
  // The next whole frame into frame; Broken, for good, when the bytes cannot
  // be a frame from a bridge (why says what was wrong).
  Next next(IdeFrame& frame, std::string& why);
  // Bytes of an unfinished frame.
  size_t pending() const { return buffer_.size() - start_; }

 private:
  std::string buffer_;
  size_t start_ = 0;
  bool broken_ = false;
  std::string why_;
};

// Frames of the program, and (for tests and other bridges' authors) of the bridge.
std::string EncodeIdeRequest(uint8_t type, uint32_t request, uint64_t window, uint32_t message);
std::string EncodeIdeReply(uint32_t exchange, uint64_t value);
std::string EncodeIdeReady(uint32_t version, uint64_t window);
std::string EncodeIdeResult(uint32_t request, uint32_t status, uint64_t value);
// data holds the byteCount bytes; they are cut to KESTREL_IDE_MAX_COPYDATA
// as a bridge does.
std::string EncodeIdeCopyData(uint32_t exchange, uint64_t sender, uint64_t code, uint32_t byteCount,
                              std::string_view data);

// The Wine loader to start Windows programs with: WINELOADER when it is set
// (it must then name a program), else wine, else wine64 on PATH, else wine64
// in one of Wine's library folders. Empty, with the reason in whyNot, when
// there is none. PATH entries that are not absolute are passed over.
std::optional<std::string> FindWineLoader(std::string& whyNot);
// The same over a given environment and library folders.
std::optional<std::string> FindWineLoader(std::string& whyNot,
                                          const std::function<const char*(const char*)>& environment,
                                          const std::vector<std::string>& libraryFolders);

// Where the bridge is: beside the running program.
std::string BridgeBesideProgram();

class IdeBridge {
 public:
  struct Result {
    uint32_t status = 0;  // KESTREL_IDE_DONE, _NO_WINDOW, _REFUSED
    uint64_t value = 0;   // what the send returned, or whether the post or foreground change worked
  };
  // Answers the IDE's WM_COPYDATA; the reply goes back to the IDE.
  using CopyDataHandler = std::function<uint64_t(const IdeFrame&)>;
  // Called once when the link ends, with the reason.
  using EndHandler = std::function<void(const std::string&)>;

  // Starts the bridge program under the loader in the Wine prefix at
  // prefix, which must exist already (no prefix is made for us). Empty, with
  // the reason in whyNot, when the bridge cannot be started.
  static std::unique_ptr<IdeBridge> Start(const std::string& loader, const std::string& bridgeExe,
                                          const std::string& prefix, std::string& whyNot);

  // Over descriptors connected to a bridge (taken over), and its process or -1.
  IdeBridge(int fromBridge, int toBridge, pid_t child);
  ~IdeBridge();
  IdeBridge(const IdeBridge&) = delete;
  IdeBridge& operator=(const IdeBridge&) = delete;

  void setCopyDataHandler(CopyDataHandler handler) { onCopyData_ = std::move(handler); }
  void setEndHandler(EndHandler handler) { onEnd_ = std::move(handler); }

  // Waits for the bridge's READY at most timeout, calling whileWaiting
  // between looks. False when the link ended instead.
  bool waitReady(std::chrono::milliseconds timeout, const std::function<void()>& whileWaiting);

  bool alive() const { return alive_; }
  // Readable when the bridge has sent something, for the event loop to watch;
  // -1 once the link has ended.
  int descriptor() const { return alive_ ? from_ : -1; }
  // The bridge's window, which stands in for the main window toward the IDE.
  uint64_t window() const { return window_; }

  // Handles what has arrived, without waiting: each WM_COPYDATA goes to the
  // handler and its reply back at once; results are kept for their request.
  // Safe to enter again from inside the handler.
  void pump();
  // Waits at most ms for something to arrive.
  void waitReadable(int ms);

  // SendMessage, PostMessage, and focus with foreground, done by the bridge
  // on the window. They wait for the bridge's result, handling the IDE's
  // WM_COPYDATA meanwhile, as a sender on Windows does. Empty when the link
  // has ended.
  std::optional<Result> send(uint64_t window, uint32_t message);
  std::optional<Result> post(uint64_t window, uint32_t message);
  std::optional<Result> focus(uint64_t window);

  // Ends the link: the bridge ends when its input closes.
  void close();

 private:
  std::optional<Result> request(uint8_t type, uint64_t window, uint32_t message);
  void handle(IdeFrame& frame);
  bool write(const std::string& frame);
  void end(const std::string& why);
  void reap();

  int from_ = -1;
  int to_ = -1;
  pid_t child_ = -1;
  bool alive_ = true;
  bool ready_ = false;
  uint64_t window_ = 0;
  uint32_t lastRequest_ = 0;
  std::vector<uint32_t> awaited_;                        // requests waiting for their result, innermost last
  std::vector<std::pair<uint32_t, Result>> results_;     // arrived, not yet taken
  IdeFrameReader reader_;
  CopyDataHandler onCopyData_;
  EndHandler onEnd_;
};

}  // namespace kestrel
