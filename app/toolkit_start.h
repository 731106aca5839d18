// What the window program checks before the toolkit starts, and how it ends
// when the toolkit cannot: with one line that says why and exit code 2,
// rather than the toolkit's abort and its advice to its own developers.
#pragma once

#include <string>
#include <vector>

namespace kestrel {

// Why no window can be opened, told from the environment alone: no display
// is named and no platform chosen (QT_QPA_PLATFORM or -platform). Empty
// when one may be.
std::string MissingDisplay(const std::vector<std::string>& parameters);

// For as long as it exists, the toolkit's messages are held back; should
// the toolkit give up (it cannot reach the display, or has no platform
// plugin), the program ends at once with exit code 2 and one line on
// standard error: what the toolkit said first about its platform. Once it
// is gone, what was held back is said as usual.
class ToolkitStart {
 public:
  ToolkitStart();
  ~ToolkitStart();
  ToolkitStart(const ToolkitStart&) = delete;
  ToolkitStart& operator=(const ToolkitStart&) = delete;
};

// text with control characters shown as "?", for one line on a terminal.
std::string OneLine(const std::string& text);

}  // namespace kestrel
