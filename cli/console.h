// The terminal as the command line speaks to it: texts made safe to print,
// and the Interaction that prints messages and asks questions there.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interaction.h"

namespace kestrel {

// Texts from library files, archives and folders reach the terminal here; a
// control character in them (an escape sequence can retitle the window or
// write the clipboard) is shown as "?", as ls shows it. Line feeds stay
// where a text is made of lines.
std::string Printable(std::string_view text, bool lines = false);

// A line of text for the terminal, as Printable shows it.
void PrintLine(std::string_view text);

// Messages on standard error (information on standard output), questions
// on the terminal, progress as one line rewritten there.
class ConsoleInteraction : public Interaction {
 public:
  // assumeYes: every question is answered yes, as --yes asks.
  explicit ConsoleInteraction(bool assumeYes);

  using Interaction::message;
  // The reason, if any, follows on a line of its own.
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override;
  bool waitUntil(const std::string& text, const std::function<bool()>& ready) override;
  void notice(const std::string& text) override;
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  // One line on a terminal, rewritten at most ten times a second (and once
  // more when all is done); nothing when standard error goes elsewhere.
  void progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) override;
  void endProgress();

  // The error and warning messages said.
  int messages = 0;

 private:
  bool assumeYes_;
  bool progressToTerminal_;
  bool progressShown_ = false;
  size_t shownItems_ = 0;
  std::chrono::steady_clock::time_point lastProgress_;
};

}  // namespace kestrel
