// The one seam for talking to the user: the GUI shows boxes and dialogs, the
// CLI prints and asks, tests script the answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrel {

enum class MessageIcon { None, Error, Warning, Information };

// How far a step of long work has come: done of total, total 0 while the
// amount is not known.
using CountProgress = std::function<void(size_t done, size_t total)>;

struct FileFilter {
  std::string label;    // "ZIP archive"
  std::string pattern;  // "*.zip"
};

class Interaction {
 public:
  virtual ~Interaction() = default;
  // A modal box with one OK button. reason, when not empty, is why a failure
  // happened (the system's error text): shown beside the text, never in it.
  virtual void message(const std::string& title, const std::string& text, MessageIcon icon,
                       const std::string& reason) = 0;
  void message(const std::string& title, const std::string& text, MessageIcon icon) { message(title, text, icon, {}); }
  // A modal box with Yes and No; true only for Yes.
  virtual bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) = 0;
  // A modal box with these buttons, the first the default: the index of the
  // one pressed, or -1 when the box was closed without one. Without a way to
  // ask (the default), -1.
  virtual int choose(const std::string& /*title*/, const std::string& /*text*/, MessageIcon /*icon*/,
                     const std::vector<std::string>& /*buttons*/) {
    return -1;
  }
  // The open-file dialog; the first filter is preselected. Empty when cancelled.
  virtual std::optional<std::string> chooseFile(const std::string& title, const std::string& startFolder,
                                                const std::vector<FileFilter>& filters) = 0;
  // How far a long piece of work has come; called often, so cheap to ignore.
  virtual void progress(size_t /*doneItems*/, size_t /*totalItems*/, uint64_t /*doneBytes*/, uint64_t /*totalBytes*/) {}
  // What long work does from now on, in words ("Reading the archive ..."):
  // the progress reported next counts that step.
  virtual void working(const std::string& /*what*/) {}
  // The progress of a step that counts items only, as a function.
  CountProgress counting() {
    return [this](size_t done, size_t total) { progress(done, total, 0, 0); };
  }

  // Waits, telling the user once what for (text), until ready() says the
  // wait is over; false when the user gave up first. ready is cheap and is
  // asked every few tenths of a second.
  virtual bool waitUntil(const std::string& text, const std::function<bool()>& ready);

  // Tells the user in one line of something done on their behalf, such as
  // completing a change that an earlier run could not finish.
  virtual void notice(const std::string& /*text*/) {}
};

}  // namespace kestrel
