/*
 * Folds, compares and searches text byte by byte through the header's one-character AsciiLower and
 * AsciiUpper, so neither locale nor encoding plays a part and the length stays the same.
 */
#include "platform/ascii.h"

#include <algorithm>

namespace kestrel {

bool IsAscii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = AsciiUpper(c);
  return upper;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiLower(x) == AsciiLower(y); });
}

size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size()) return std::string_view::npos;
  // The last start tried still has room for needle: 5 bytes of text and 2 of needle stop at 3. An
  // empty needle is found at from itself, if from is within text.
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (EqualsIgnoringAsciiCase(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

}  // namespace kestrel
