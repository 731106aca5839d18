// The first catalogue, read while the window toolkit starts: on a large
// installation the two take about as long, and there are cores for both.
#pragma once

#include <future>
#include <string>
#include <vector>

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
  // for the command line after the program name; not when the IDE is to
  // name the folder, which needs the window program's link to it.
  static ReadAhead Start(const std::vector<std::string>& parameters);

  bool started() const { return reading_.valid(); }
  // Waits for the reading; once only.
  FirstReading take() { return reading_.get(); }

 private:
  std::future<FirstReading> reading_;
};

}  // namespace kestrel
