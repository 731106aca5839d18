/*
 * Carries the conversation with the IDE over a bridge that is started at the first folder request.
 * Requests go out through the bridge, while the IDE's texts come back through MainWindowCallback,
 * which runs as the bridge delivers them and leaves the folder in ideAnswer_ for the waiting
 * request. Closing asks for a restart if needed, says farewell and drops the bridge. With a zero
 * window handle nothing is sent or accepted.
 */
#include "app/ide_link.h"

#include <iostream>

#include "platform/text.h"
#include "platform/wine_prefix.h"

namespace kestrel {

namespace {

constexpr uint64_t kFirstTextCode = 6;
constexpr uint64_t kLastTextCode = 10;
constexpr const char* kTextBoxTitle = "jaPBe";

}  // namespace

IdeLink::IdeLink(int64_t ideWindow, Interaction& ui, std::function<bool()> librariesChanged, WindowSide window,
                 Connector connector, TimeSource clock)
    : ideWindow_(ideWindow),
      ui_(ui),
      librariesChanged_(std::move(librariesChanged)),
      window_(std::move(window)),
      connector_(std::move(connector)),
      clock_(std::move(clock)) {}

IdeLink::~IdeLink() = default;

IdeLink::Connector IdeLink::WineConnector(std::string bridgeExe) {
  // Wine is looked for when the connector runs, not when it is made; the closure owns its copy of
  // the path.
  return [bridgeExe = std::move(bridgeExe)](std::string& whyNot) -> std::unique_ptr<IdeBridge> {
    const auto loader = FindWineLoader(whyNot);
    if (!loader) return nullptr;
    return IdeBridge::Start(*loader, bridgeExe, WinePrefix(), whyNot);
  };
}

bool IdeLink::connect() {
  if (tried_) return linked();
  // Set before the attempt, so a failed start is not repeated and a link dropped on closing is not
  // reopened.
  tried_ = true;
  std::string why;
  bridge_ = connector_ ? connector_(why) : nullptr;
  if (!bridge_) {
    std::cerr << "kestrel-manager: no link to the IDE: " << why << "\n";
    return false;
  }
  // Both handlers are in place before waitReady, so an end or a text during the greeting is not
  // missed. greeted_ is still false then, which selects the "no link" wording.
  bridge_->setEndHandler([this](const std::string& reason) {
    if (window_.watch) window_.watch(-1);
    std::cerr << "kestrel-manager: " << (greeted_ ? "the link to the IDE ended: " : "no link to the IDE: ") << reason
              << "\n";
  });
  bridge_->setCopyDataHandler([this](const IdeFrame& frame) {
    return MainWindowCallback(frame.sender, frame.code, frame.byteCount, frame.data);
  });
  greeted_ = bridge_->waitReady(kBridgeStartWait, window_.takePendingEvents);
  if (greeted_ && window_.watch) window_.watch(bridge_->descriptor());
  return greeted_;
}

std::string IdeLink::RequestIdeFolder() {
  ideAnswer_.clear();
  if (ideWindow_ == 0 || !connect()) return ideAnswer_;
  // The IDE may answer while the send is in progress; the callback then has
  // the folder already.
  const auto result = bridge_->send(ide(), KESTREL_IDE_MSG_FOLDER);
  // A failed send or a reply of 0 means no waiting, but a folder that arrived during the send is
  // still returned.
  if (!result || result->value == 0) return ideAnswer_;
  const auto deadline = clock_() + kAnswerWait;
  while (ideAnswer_.empty() && linked() && clock_() <= deadline) {
    if (window_.takePendingEvents) window_.takePendingEvents();
    bridge_->pump();
    // The 1 ms pause between looks, cut short when the bridge has something.
    if (ideAnswer_.empty()) bridge_->waitReadable(1);
  }
  return ideAnswer_;
}

uint64_t IdeLink::MainWindowCallback(uint64_t wParam, uint64_t code, uint32_t byteCount, std::string_view data) {
  if (ideWindow_ == 0 || wParam != ide()) return 0;
  // Only the bytes the IDE declared are its text, up to the first zero byte.
  std::string_view text = data.substr(0, byteCount);
  text = text.substr(0, text.find('\0'));
  if (code == KESTREL_IDE_MSG_FOLDER) {
    ideAnswer_ = AnsiToUtf8(text);
    return 1;
  }
  if (code >= kFirstTextCode && code <= kLastTextCode) {
    // A text of the single byte 0xFF shows no box yet is acknowledged with 1. The comparison comes
    // before the conversion, on the raw byte.
    if (text != "\xFF") ui_.message(kTextBoxTitle, AnsiToUtf8(text), MessageIcon::None);
    return 1;
  }
  return 0;
}

void IdeLink::NotifyIdeOnClose() {
  if (ideWindow_ == 0) return;
  if (librariesChanged_ && librariesChanged_()) {
    if (window_.showRestarting) window_.showRestarting();
    if (window_.takePendingEvents) window_.takePendingEvents();
    if (linked()) bridge_->send(ide(), KESTREL_IDE_MSG_RESTART);
  }
  // The link may end during any step, so linked() is asked anew before each one.
  if (linked()) bridge_->focus(ide());
  if (linked()) bridge_->post(ide(), KESTREL_IDE_MSG_FAREWELL);
  if (bridge_) {
    // The window stops watching the descriptor before the bridge goes.
    if (linked() && window_.watch) window_.watch(-1);
    bridge_.reset();
  }
}

void IdeLink::pump() {
  if (bridge_) bridge_->pump();
}

}  // namespace kestrel
