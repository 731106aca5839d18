/*
 * Converts text by two routes: iconv for the 8-bit code pages, and the C library's mbrtoc16 and
 * c16rtomb for UTF-16, run while the calling thread is switched to a shared Unicode locale. Input
 * that cannot be converted is replaced and the conversion goes on, so callers get text and no
 * error. Name comparison folds both sides to upper case with the same locale's tables, and checks
 * the UTF-8 first because its own decoder does not.
 */
#include "platform/text.h"

#include <iconv.h>

#include <locale.h>
#include <uchar.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <wctype.h>

#include "platform/ascii.h"

namespace kestrel {

namespace {

// Returns the input unchanged when iconv does not know the pair of encodings. iconv itself moves
// src and dst and lowers both counts, so after a stop the loop resumes where the conversion
// halted.
std::string Convert(std::string_view in, const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  out.resize(in.size() * 4 + 4);
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char* dst = out.data();
  size_t dstLeft = out.size();
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      // Resizing may move the buffer, so dst is rebuilt from its offset.
      const size_t used = static_cast<size_t>(dst - out.data());
      out.resize(out.size() * 2);
      dst = out.data() + used;
      dstLeft = out.size() - used;
      continue;
    }
    // A byte or character the target cannot hold: substitute and go on.
    if (dstLeft == 0) continue;
    *dst++ = '?';
    --dstLeft;
    const bool fromUtf8 = std::string_view(from) == "UTF-8";
    size_t skip = 1;
    // A whole UTF-8 character is skipped, so that it becomes one "?" and not one for each byte: E2
    // 86 92 has lead 0xE2, which skips 3. The clamp to srcLeft keeps a sequence cut off at the end
    // from wrapping the unsigned count.
    if (fromUtf8) {
      const auto lead = static_cast<unsigned char>(*src);
      skip = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (skip > srcLeft) skip = srcLeft;
    }
    src += skip;
    srcLeft -= skip;
  }
  iconv_close(cd);
  out.resize(static_cast<size_t>(dst - out.data()));
  return out;
}

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  return Convert(ansi, "CP1252", "UTF-8");
}

std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert(utf8, "UTF-8", "CP1252");
}

std::string OemToUtf8(std::string_view oem) {
  if (IsAscii(oem)) return std::string(oem);
  return Convert(oem, "CP437", "UTF-8");
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t extra = 0;
    uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The leads C0 and C1 could only start overlong forms, and F5 and up only codes past U+10FFFF,
    // so they fall through to the rejection.
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + extra, which must still be inside the text.
    if (i + extra >= s.size()) return false;
    for (size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      code = (code << 6) | (d & 0x3F);
    }
    // Two-byte forms need no check for overlong ones, as the lead C2 already starts at U+0080. E0
    // 80 80 decodes to 0 and fails as overlong; ED A0 80 decodes to 0xD800 and fails as a
    // surrogate.
    if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
        (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

namespace {

// The C library's Unicode tables, whatever locale the program runs in.
locale_t UnicodeLocale() {
  // Made once, on first use, and kept for the life of the program. It is null if the system has no
  // such locale; FoldCase then upper-cases ASCII letters only.
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// Writes the code as given, without checking for surrogates or the upper limit; that is left to
// the caller. U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

namespace {

// The C library converts in the locale of the calling thread: the Unicode
// one for the length of a conversion.
class InUnicodeLocale {
 public:
  // uselocale returns the locale it replaces, which the destructor puts back on every way out.
  // Copying is deleted because a copy would restore it a second time.
  InUnicodeLocale() : previous_(uselocale(UnicodeLocale())) {}
  ~InUnicodeLocale() { uselocale(previous_); }
  InUnicodeLocale(const InUnicodeLocale&) = delete;
  InUnicodeLocale& operator=(const InUnicodeLocale&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  InUnicodeLocale unicode;
  std::mbstate_t state{};
  const char* p = utf8.data();
  const char* end = utf8.data() + utf8.size();
  while (p < end) {
    char16_t unit = 0;
    const size_t used = ::mbrtoc16(&unit, p, static_cast<size_t>(end - p), &state);
    if (used == static_cast<size_t>(-3)) {  // the second half of a pair, from nothing more
      out += unit;
    } else if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      // The state is unspecified after an error, so it is cleared before decoding resumes one byte
      // on. A sequence cut off at the end, such as E2 82, thus gives two U+FFFD.
      out += u'\uFFFD';
      state = std::mbstate_t{};
      ++p;
    } else {
      out += unit;
      // A result of 0 means a NUL was decoded; it still takes one byte, so embedded NULs are kept
      // and the loop advances.
      p += used == 0 ? 1 : used;
      // The second half of a pair comes from a call of its own.
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        // Fetched here because the first half has used up all the bytes: at the end of the text
        // the loop would stop with the second half still in the state. U+1F600 gives D83D, then
        // DE00.
        char16_t low = 0;
        if (::mbrtoc16(&low, p, static_cast<size_t>(end - p), &state) == static_cast<size_t>(-3)) out += low;
      }
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  if (std::all_of(utf16.begin(), utf16.end(), [](char16_t unit) { return unit < 0x80; }))
    return std::string(utf16.begin(), utf16.end());
  std::string out;
  out.reserve(utf16.size());
  InUnicodeLocale unicode;
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    // An unpaired surrogate has no UTF-8.
    if (low || (high && (i + 1 >= utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF))) {
      out += "\xEF\xBF\xBD";
      continue;
    }
    // A high surrogate is only stored in the state and yields no bytes; the second call, with the
    // low one, yields all four. The check above ensures that the low one exists, and ++i keeps the
    // loop from meeting it again as unpaired.
    size_t made = ::c16rtomb(bytes, unit, &state);
    if (high) made = ::c16rtomb(bytes, utf16[++i], &state);
    if (made == static_cast<size_t>(-1)) {
      out += "\xEF\xBF\xBD";
      state = std::mbstate_t{};
      continue;
    }
    out.append(bytes, made);
  }
  return out;
}

std::string FoldCase(std::string_view name) {
  std::string out(name);
  const locale_t unicode = UnicodeLocale();
  if (IsAscii(name) || !IsValidUtf8(name) || unicode == static_cast<locale_t>(nullptr)) return AsciiUpper(name);
  // Unit by unit, as Windows upper-cases names: each character of the basic
  // plane by its simple mapping within that plane; the others, which UTF-16
  // holds as two surrogates, stay as they are.
  out.clear();
  // Reads continuation bytes without bounds checks, relying on IsValidUtf8 above. "é" is C3 A9,
  // decodes to 0xE9, maps to 0xC9 and is written as C3 89.
  for (size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    const size_t extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t code = extra == 0 ? lead : extra == 1 ? (lead & 0x1F) : extra == 2 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k <= extra; ++k) code = (code << 6) | (static_cast<unsigned char>(name[i + k]) & 0x3F);
    i += extra + 1;
    if (code < 0x10000) {
      const auto upper = static_cast<char32_t>(towupper_l(static_cast<wint_t>(code), unicode));
      // A mapping that would leave the basic plane or land on a surrogate is ignored, and the
      // character stays.
      if (upper < 0x10000 && (upper < 0xD800 || upper > 0xDFFF)) code = upper;
    }
    AppendUtf8(out, code);
  }
  return out;
}

bool NamesEqualNoCase(std::string_view a, std::string_view b) {
  if (IsAscii(a) && IsAscii(b)) return EqualsIgnoringAsciiCase(a, b);
  return FoldCase(a) == FoldCase(b);
}

}  // namespace kestrel
