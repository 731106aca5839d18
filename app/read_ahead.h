// The first catalogue, read while the window toolkit starts: on a large
// installation the two take about as long, and there are cores for both.
#pragma once

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <utility>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "catalogue/catalogue.h"
#include "change/file_change.h"
#include "platform/interaction.h"

namespace kestrel {

// What start-up reads before the window can show anything: the installation
// settled and its catalogue, with what the reading had to say, held back
// until there is a window to say it in.
struct FirstReading {
  std::vector<std::string> parameters;  // the command line it was read for
  std::string home;
  Recovery recovery;
  Catalogue catalogue;
  struct Message {
    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::string reason;
  };
  std::vector<Message> messages;
};

class ReadAhead {
 public:
  ReadAhead() = default;
  // Starts reading, on a thread with a file system and registry of its own,
  // for the command line as read; not when the IDE is to name the folder,
  // which needs the window program's link to it.
  static ReadAhead Start(const StartOptions& options);

  bool started() const { return reading_.valid(); }
  // Whether the reading is done, after waiting for it at most for wait.
  bool ready(std::chrono::milliseconds wait) const {
    return reading_.wait_for(wait) == std::future_status::ready;
  }
  // How far settling a change that an earlier run did not end has come,
  // while the reading does that first: steps done of all; none of none.
  std::pair<size_t, size_t> settling() const {
    return settling_ ? std::pair<size_t, size_t>(settling_->done.load(), settling_->total.load())
                     : std::pair<size_t, size_t>();
  }
  // Waits for the reading; once only.
  FirstReading take() { return reading_.get(); }

 private:
  struct Settling {
    std::atomic<size_t> done{0};
    std::atomic<size_t> total{0};
  };
  std::future<FirstReading> reading_;
  std::shared_ptr<Settling> settling_;
};

}  // namespace kestrel
