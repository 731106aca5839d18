#include "platform/files/wildcard.h"

#include <string>

#include "platform/ascii.h"
#include "platform/text.h"

namespace kestrel {

namespace {

size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Glob over folded UTF-8 texts; "?" takes one whole character.
bool Glob(std::string_view name, std::string_view pattern) {
  size_t n = 0, p = 0;
  size_t starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      n += Utf8Length(static_cast<unsigned char>(name[n]));
      ++p;
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++n;
      ++p;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      starN += Utf8Length(static_cast<unsigned char>(name[starN]));
      n = starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size() && n == name.size();
}

}  // namespace

bool MatchesWildcard(std::string_view name, std::string_view pattern) {
  // The patterns of folder walks, answered without folding.
  if (pattern == "*" || pattern == "*.*") return true;
  if (pattern == "*.") return name.find('.') == std::string_view::npos;
  // A first character of ASCII on both sides settles most names of a large
  // folder without folding: an ASCII character folds to ASCII.
  if (!pattern.empty() && !name.empty()) {
    const char p = pattern[0], n = name[0];
    const bool ascii = static_cast<unsigned char>(p) < 0x80 && static_cast<unsigned char>(n) < 0x80;
    if (ascii && p != '*' && p != '?' && AsciiLower(p) != AsciiLower(n)) return false;
  }

  const std::string foldedName = FoldCase(name);
  std::string foldedPattern = FoldCase(pattern);
  const bool noDot = foldedName.find('.') == std::string::npos;

  // "X*." asks for a name without an extension.
  if (foldedPattern.size() >= 2 && foldedPattern.back() == '.' && foldedPattern[foldedPattern.size() - 2] == '*') {
    if (!noDot) return false;
    foldedPattern.pop_back();
    return Glob(foldedName, foldedPattern);
  }
  if (Glob(foldedName, foldedPattern)) return true;
  // "X*.*" also takes names without a dot.
  if (noDot && foldedPattern.size() >= 3 && foldedPattern.compare(foldedPattern.size() - 3, 3, "*.*") == 0) {
    foldedPattern.resize(foldedPattern.size() - 2);
    return Glob(foldedName, foldedPattern);
  }
  return false;
}

bool IsForbiddenWindowsName(std::string_view name) {
  // Windows names are Unicode: bytes that are no UTF-8 name nothing there.
  if (!IsValidUtf8(name)) return true;
  for (unsigned char c : name) {
    if (c < 0x20) return true;
    switch (c) {
      case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        return true;
      default:
        break;
    }
  }
  return false;
}

}  // namespace kestrel
