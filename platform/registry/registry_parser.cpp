#include "platform/registry/registry_parser.h"

#include "platform/ascii.h"
#include "platform/text.h"

#include <algorithm>
#include <cstdlib>

namespace kestrel {

namespace {

constexpr std::string_view kHeader = "WINE REGISTRY Version 2";

// The C locale's isspace, which the registry loader uses.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view SkipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsSpace(s[i])) ++i;
  return s.substr(i);
}

void AppendUtf8(std::u16string& out, std::string_view bytes) {
  if (IsAscii(bytes)) {
    out.append(bytes.begin(), bytes.end());
    return;
  }
  // Invalid sequences become U+FFFD.
  out += kestrel::Utf8ToUtf16(bytes);
}

std::u16string UnitsOf(std::string_view littleEndian) {
  std::u16string units(littleEndian.size() / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i)
    units[i] = static_cast<char16_t>(static_cast<unsigned char>(littleEndian[2 * i]) |
                                     static_cast<unsigned char>(littleEndian[2 * i + 1]) << 8);
  return units;
}

std::string BytesOf(std::u16string_view units) {
  std::string bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t u : units) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return bytes;
}

// An escaped string as the registry files write names and string data, up to
// the first unescaped endChar. Returns the bytes consumed with endChar, or
// nothing when endChar never comes.
std::optional<size_t> ParseEscaped(std::string_view src, char endChar, std::u16string& out) {
  // Bytes waiting to be decoded as UTF-8. ASCII met while it is empty goes
  // straight out, in bulk: it reads the same whatever follows it.
  std::string plain;
  const auto flush = [&] {
    AppendUtf8(out, plain);
    plain.clear();
  };
  const auto take = [&](std::string_view bytes) {
    if (plain.empty() && IsAscii(bytes))
      out.append(bytes.begin(), bytes.end());
    else
      plain.append(bytes);
  };
  size_t p = 0;
  while (p < src.size() && src[p] != endChar) {
    if (src[p] != '\\') {
      size_t end = p;
      while (end < src.size() && src[end] != endChar && src[end] != '\\') ++end;
      take(src.substr(p, end - p));
      p = end;
      continue;
    }
    if (++p >= src.size()) break;
    std::optional<char16_t> unit;
    switch (src[p]) {
      case 'a': unit = u'\a'; ++p; break;
      case 'b': unit = u'\b'; ++p; break;
      case 'e': unit = u'\x1b'; ++p; break;
      case 'f': unit = u'\f'; ++p; break;
      case 'n': unit = u'\n'; ++p; break;
      case 'r': unit = u'\r'; ++p; break;
      case 't': unit = u'\t'; ++p; break;
      case 'v': unit = u'\v'; ++p; break;
      case 'x': {
        ++p;
        if (p >= src.size() || HexDigit(src[p]) < 0) {
          unit = u'x';
          break;
        }
        char16_t v = 0;
        for (int i = 0; i < 4 && p < src.size() && HexDigit(src[p]) >= 0; ++i)
          v = static_cast<char16_t>(v * 16 + HexDigit(src[p++]));
        unit = v;
        break;
      }
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': {
        char16_t v = 0;
        for (int i = 0; i < 3 && p < src.size() && src[p] >= '0' && src[p] <= '7'; ++i)
          v = static_cast<char16_t>(v * 8 + (src[p++] - '0'));
        unit = v;
        break;
      }
      default:  // any other escaped character stands for itself
        take(src.substr(p++, 1));
        continue;
    }
    flush();
    out.push_back(*unit);
  }
  flush();
  if (p >= src.size()) return std::nullopt;
  return p + 1;
}

struct DataType {
  std::string_view tag;
  uint32_t type;
  enum Parse { String, Dword, Hex } parse;
};

// The tags that open a value's data; "hex(N):" is handled apart.
constexpr DataType kDataTypes[] = {
    {"\"", RegSz, DataType::String},           {"str:\"", RegSz, DataType::String},
    {"str(2):\"", RegExpandSz, DataType::String}, {"str(7):\"", RegMultiSz, DataType::String},
    {"hex:", RegBinary, DataType::Hex},        {"dword:", RegDword, DataType::Dword},
};

std::optional<DataType> ReadDataType(std::string_view& rest) {
  for (const auto& t : kDataTypes) {
    if (rest.starts_with(t.tag)) {
      rest.remove_prefix(t.tag.size());
      return t;
    }
  }
  if (!rest.starts_with("hex(")) return std::nullopt;
  size_t p = 4;
  uint64_t type = 0;
  while (p < rest.size() && HexDigit(rest[p]) >= 0) {
    type = type * 16 + static_cast<uint64_t>(HexDigit(rest[p++]));
    if (type > 0xFFFFFFFFu) return std::nullopt;
  }
  if (rest.substr(p, 2) != "):") return std::nullopt;  // "hex():" is type 0, as the loader reads it
  rest.remove_prefix(p + 2);
  return DataType{{}, static_cast<uint32_t>(type), DataType::Hex};
}

// Where an escaped string ends, as ParseEscaped finds it, without decoding it:
// an escape takes at least the character after the "\", and what more it
// takes are digits, never endChar.
std::optional<size_t> SkipEscaped(std::string_view src, char endChar) {
  size_t p = 0;
  while (p < src.size() && src[p] != endChar) p += src[p] == '\\' ? 2 : 1;
  if (p >= src.size()) return std::nullopt;
  return p + 1;
}

// The components of a decoded key path, one at a time; repeated "\\" count as one.
class PathSplitter {
 public:
  explicit PathSplitter(std::string_view path) : rest_(path) {}
  std::optional<std::string_view> next() {
    while (!rest_.empty() && rest_.front() == '\\') rest_.remove_prefix(1);
    if (rest_.empty()) return std::nullopt;
    const size_t end = std::min(rest_.find('\\'), rest_.size());
    const auto part = rest_.substr(0, end);
    rest_.remove_prefix(end);
    return part;
  }

 private:
  std::string_view rest_;
};

enum class HexLine { Done, More, Bad };

// One line of comma-separated hex bytes; More when a trailing "\" continues
// them on the next line. bytes is null when they are only read past.
HexLine ScanHexLine(std::string_view rest, std::string* bytes) {
  size_t p = 0;
  while (p < rest.size() && HexDigit(rest[p]) >= 0) {
    unsigned v = 0;
    while (p < rest.size() && HexDigit(rest[p]) >= 0) {
      v = v * 16 + static_cast<unsigned>(HexDigit(rest[p++]));
      if (v > 0xFF) return HexLine::Bad;
    }
    if (bytes) bytes->push_back(static_cast<char>(v));
    while (p < rest.size() && IsSpace(rest[p])) ++p;
    if (p < rest.size() && rest[p] == ',') ++p;
    while (p < rest.size() && IsSpace(rest[p])) ++p;
  }
  while (p < rest.size() && IsSpace(rest[p])) ++p;
  if (p == rest.size()) return HexLine::Done;
  return rest[p] == '\\' ? HexLine::More : HexLine::Bad;
}

uint32_t ParseDword(std::string_view rest) {
  // strtoul, as the registry loader reads it: lenient, no digits read as 0.
  const std::string digits(rest.substr(0, 64));
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

// The data of a string or dword value, from just after its type tag. Empty
// when malformed.
std::optional<RegistryValue> ParseLineData(const DataType& type, std::string_view text) {
  RegistryValue value;
  value.type = type.type;
  if (type.parse == DataType::Dword) {
    const uint32_t dw = ParseDword(text);
    value.data = {static_cast<char>(dw & 0xFF), static_cast<char>(dw >> 8 & 0xFF),
                  static_cast<char>(dw >> 16 & 0xFF), static_cast<char>(dw >> 24 & 0xFF)};
    return value;
  }
  std::u16string units;
  if (!ParseEscaped(text, '"', units)) return std::nullopt;
  units.push_back(u'\0');
  value.data = BytesOf(units);
  return value;
}

}  // namespace

bool RegistryParser::line(std::string_view raw) {
  if (!headerSeen_) {
    headerSeen_ = true;
    if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);  // an editor's byte order mark
    return raw == kHeader;
  }
  const auto text = SkipSpace(raw);
  if (hex_) {
    continueHex(text);
    return true;
  }
  if (text.empty()) return true;
  switch (text.front()) {
    case '[':
      keyLine(text.substr(1));
      return true;
    case '@':
    case '"':
      if (at_ != At::NoKey) valueLine(text);
      return true;
    case '#':
      // Of the key options only #link matters to a reader (#time=, #class=
      // do not). Outside a key, an unknown or mismatched #arch= ends the
      // file, as the loader does.
      if (at_ != At::NoKey) {
        if (at_ == At::Taken && text.starts_with("#link")) sink_.link();
        return true;
      }
      if (text.starts_with("#arch=")) {
        const auto value = text.substr(6);
        if (value != "win32" && value != "win64") return false;
        if (arch_.empty()) arch_ = value;
        return arch_ == value;
      }
      return true;
    default:
      return true;  // ";" comments and anything unrecognised
  }
}

void RegistryParser::finish() {
  if (hex_) store(RegistryValue{});
  hex_.reset();
}

void RegistryParser::keyLine(std::string_view text) {
  at_ = At::NoKey;
  const auto used = SkipEscaped(text, ']');  // what follows "]" is a timestamp
  if (!used) return;
  if (plainKey(text.substr(0, *used - 1))) return;
  units_.clear();
  ParseEscaped(text, ']', units_);
  const std::string path = Utf16ToUtf8(units_);
  if (path.starts_with('\\')) return;
  sink_.keyBegin();
  PathSplitter parts(path);
  while (const auto part = parts.next()) {
    if (!sink_.keyPart(*part)) {
      at_ = At::Passed;
      return;
    }
  }
  reach();
}

// Most names are written plainly, in ASCII with no escape but the "\\"
// between parts, and read as written: they need no decoding as far as the
// walk goes. False for one that is not; the walk is then taken again on the
// decoded name.
bool RegistryParser::plainKey(std::string_view name) {
  const auto separator = [&](size_t p) { return p + 1 < name.size() && name[p] == '\\' && name[p + 1] == '\\'; };
  if (name.starts_with('\\')) {
    if (!separator(0)) return false;
    at_ = At::NoKey;  // a path may not start with "\"
    return true;
  }
  sink_.keyBegin();
  size_t p = 0;
  for (;;) {
    while (separator(p)) p += 2;
    if (p == name.size()) break;
    size_t end = p;
    for (; end < name.size() && name[end] != '\\'; ++end)
      if (static_cast<unsigned char>(name[end]) >= 0x80) return false;
    if (end < name.size() && !separator(end)) return false;
    if (!sink_.keyPart(name.substr(p, end - p))) {
      at_ = At::Passed;
      return true;
    }
    p = end;
  }
  reach();
  return true;
}

void RegistryParser::reach() { at_ = sink_.keyEnd() ? At::Taken : At::Passed; }

// One value line ('@' or '"' first). A line without a readable name and
// "=" is dropped; one whose data is malformed leaves the value empty, of
// type REG_NONE, as the loader does. Under a key passed, or for a value the
// sink does not want, the line is only read past, which still takes the
// continuation lines of hex data.
void RegistryParser::valueLine(std::string_view text) {
  const bool taken = at_ == At::Taken;
  units_.clear();
  if (text.front() == '@') {
    text.remove_prefix(1);
  } else {
    const auto used = taken ? ParseEscaped(text.substr(1), '"', units_) : SkipEscaped(text.substr(1), '"');
    if (!used) return;
    text.remove_prefix(1 + *used);
  }
  text = SkipSpace(text);
  if (text.empty() || text.front() != '=') return;
  text = SkipSpace(text.substr(1));
  wanted_ = taken && sink_.valueWanted(Utf16ToUtf8(units_));
  const auto type = ReadDataType(text);
  if (!type) {
    store(RegistryValue{});
  } else if (type->parse != DataType::Hex) {
    if (wanted_) store(ParseLineData(*type, text).value_or(RegistryValue{}));
  } else {
    hex_.emplace(Hex{type->type, {}});
    continueHex(text);
  }
}

// Hex data, continued on the next line after a trailing "\". Continuation
// lines are consumed even when the value turns out malformed.
void RegistryParser::continueHex(std::string_view text) {
  switch (ScanHexLine(text, wanted_ ? &hex_->bytes : nullptr)) {
    case HexLine::More:
      return;
    case HexLine::Done:
      store(RegistryValue{hex_->type, std::move(hex_->bytes)});
      break;
    case HexLine::Bad:
      store(RegistryValue{});
      break;
  }
  hex_.reset();
}

void RegistryParser::store(RegistryValue value) {
  if (wanted_) sink_.value(std::move(value));
}

bool IsRegistryStringType(uint32_t type) { return type == RegSz || type == RegExpandSz || type == RegMultiSz; }

std::string RegistryStringText(const RegistryValue& value) {
  std::u16string units = UnitsOf(value.data);
  const auto zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return Utf16ToUtf8(units);
}

std::string RegistryUtf16ToUtf8(std::string_view littleEndian) { return Utf16ToUtf8(UnitsOf(littleEndian)); }

}  // namespace kestrel
