// Case of the ASCII letters only. The compiler, the archive formats and the
// help files compare names so; Windows file names follow wider rules
// (platform/text.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel {

constexpr char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Whether every byte of text is ASCII.
bool IsAscii(std::string_view text);

std::string AsciiLower(std::string_view text);
std::string AsciiUpper(std::string_view text);

// Equal but for the case of ASCII letters; every other byte compares as it is.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Where needle first stands in text from position from on, the case of
// ASCII letters aside; npos when it does not.
size_t FindIgnoringAsciiCase(std::string_view text, std::string_view needle, size_t from = 0);

}  // namespace kestrel
