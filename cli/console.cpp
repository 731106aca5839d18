/*
 * Turns control characters into "?" before text reaches the terminal, and carries messages, yes/no
 * questions and a rewritten progress line there. Messages, notices and a wait that isn't over at
 * once call endProgress first, because the progress line has no line feed and their text would
 * otherwise run on behind it. progress and endProgress share progressShown_, which says whether
 * such a line is standing.
 */
#include "cli/console.h"

#include <unistd.h>

#include <algorithm>
#include <iostream>

namespace kestrel {

// Works on UTF-8 bytes. A C1 control is the pair C2 80 to C2 9F, so both bytes give one "?", while
// C2 A9 passes unchanged. Tabs and carriage returns become "?" too, and line feeds as well unless
// lines is set.
std::string Printable(std::string_view text, bool lines) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' && lines) {
      out += '\n';
    } else if (c < 0x20 || c == 0x7F) {
      out += '?';
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out += '?';  // U+0080 to U+009F, the C1 controls
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The scan spares ordinary text a copy. C2 only may begin a C1 control, so Printable decides on
// it.
void PrintLine(std::string_view text) {
  const bool clean = std::none_of(text.begin(), text.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F || b == 0xC2;
  });
  if (clean) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
  } else {
    std::cout << Printable(text);
  }
  std::cout.put('\n');
}

ConsoleInteraction::ConsoleInteraction(bool assumeYes)
    : assumeYes_(assumeYes), progressToTerminal_(::isatty(STDERR_FILENO) != 0) {}

void ConsoleInteraction::message(const std::string& title, const std::string& text, MessageIcon icon,
                                 const std::string& reason) {
  endProgress();
  if (icon == MessageIcon::Information) {
    std::cout << Printable(text, true) << "\n" << std::flush;
    return;
  }
  std::cerr << Printable(title) << ": " << Printable(text, true) << "\n";
  if (!reason.empty()) std::cerr << "  " << Printable(reason) << "\n";
  ++messages;
}

bool ConsoleInteraction::waitUntil(const std::string& text, const std::function<bool()>& ready) {
  if (ready()) return true;
  endProgress();
  std::cerr << "kestrel: " << Printable(text) << "\n" << std::flush;
  return Interaction::waitUntil(text, ready);
}

void ConsoleInteraction::notice(const std::string& text) {
  endProgress();
  std::cerr << "kestrel: " << Printable(text) << "\n" << std::flush;
}

bool ConsoleInteraction::askYesNo(const std::string&, const std::string& text, MessageIcon) {
  std::cout << Printable(text, true) << std::flush;
  if (assumeYes_) return true;
  // Asked after assumeYes_, so --yes also works with input from a pipe. End of input counts as no.
  if (!::isatty(STDIN_FILENO)) {
    std::cerr << "kestrel: not asking without a terminal; pass --yes to go ahead\n";
    return false;
  }
  std::cout << "[y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "Yes";
}

void ConsoleInteraction::progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) {
  if (!progressToTerminal_) return;
  const auto now = std::chrono::steady_clock::now();
  // Lets the final count past the 100 ms limit once: 50 of 50 is drawn 10 ms after 49 of 50, but a
  // repeat of it within the limit is dropped.
  const bool newlyDone = doneItems == totalItems && shownItems_ != doneItems;
  if (progressShown_ && now - lastProgress_ < std::chrono::milliseconds(100) && !newlyDone) return;
  lastProgress_ = now;
  progressShown_ = true;
  shownItems_ = doneItems;
  if (totalItems == 0) {
    // Files looked for, not yet known how many.
    std::cerr << "\r" << doneItems << " files found\033[K" << std::flush;
    return;
  }
  // Work without bytes (deleting) counts in files.
  const unsigned percent = totalBytes    ? static_cast<unsigned>(doneBytes * 100 / totalBytes)
                           : totalItems ? static_cast<unsigned>(doneItems * 100 / totalItems)
                                        : 100;
  // "\033[K" erases what a longer earlier line left at the right.
  std::cerr << "\r" << percent << "% (" << doneItems << " of " << totalItems << " files)\033[K" << std::flush;
}

void ConsoleInteraction::endProgress() {
  if (!progressShown_) return;
  std::cerr << "\r\033[K" << std::flush;
  progressShown_ = false;
}

}  // namespace kestrel
