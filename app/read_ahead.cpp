/*
 * Reads the first catalogue on a second thread while the caller goes on. The thread finds the
 * compiler home, settles an interrupted change, reads, and returns one FirstReading through the
 * future. Until then only the atomic step counts are shared.
 */
#include "app/read_ahead.h"

#include <system_error>

#include "app/discovery.h"
#include "common/installation_lock.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"

namespace kestrel {

namespace {

// Keeps what the reading says for later; it asks nothing.
class HeldBack : public Interaction {
 public:
  explicit HeldBack(std::vector<FirstReading::Message>& messages) : messages_(messages) {}
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override {
    messages_.push_back({title, text, icon, reason});
  }
  // Nobody can answer on this thread, so each question counts as declined.
  bool askYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                        const std::vector<FileFilter>&) override {
    return std::nullopt;
  }

 private:
  std::vector<FirstReading::Message>& messages_;
};

}  // namespace

ReadAhead ReadAhead::Start(const StartOptions& options) {
  ReadAhead ahead;
  if (options.mode == StartMode::Ide) return ahead;
  try {
    ahead.settling_ = std::make_shared<Settling>();
    // The options are copied and the counters co-owned, so the thread needs nothing of the
    // caller's. An exception inside it comes out of take(), not in the catch below.
    ahead.reading_ = std::async(std::launch::async, [options, settling = ahead.settling_] {
    FirstReading first;
    first.parameters = options.parameters;
    HostFileSystem fs;
    const Registry registry;
    first.home = DetermineCompilerHome(options, {}, [&] { return DiscoverCompilerHome(registry, fs); });
    const Installation installation(first.home);
    // Settled before anything is read, as at every start.
    if (!installation.empty())
      first.recovery = RecoverInstallation(fs, installation.home(), [&settling](size_t done, size_t total) {
        settling->total = total;
        settling->done = done;
      });
    HeldBack said(first.messages);
    first.catalogue = ReadCatalogue(fs, said, installation);
    return first;
  });
  } catch (const std::system_error&) {
    // No thread to be had: the window reads when it starts, as without.
  }
  // In the failed case reading_ was never assigned, so started() is false although settling_
  // exists.
  return ahead;
}

}  // namespace kestrel
