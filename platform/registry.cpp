#include "platform/registry.h"

#include <QString>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "platform/text.h"

namespace kestrel {

struct RegistryHive {
  struct Node {
    std::string name;
    std::unordered_map<std::string, uint32_t> children;     // by folded name
    std::unordered_map<std::string, RegistryValue> values;  // by folded name
    bool link = false;
  };
  // Flat, so that no walk or destructor recurses with the depth of the tree.
  std::vector<Node> nodes = std::vector<Node>(1);  // nodes[0] is the root

  std::optional<uint32_t> child(uint32_t node, std::string_view name) const {
    const auto& children = nodes[node].children;
    const auto it = children.find(FoldCase(name));
    if (it == children.end()) return std::nullopt;
    return it->second;
  }

  uint32_t addPath(const std::vector<std::string>& components) {
    uint32_t at = 0;
    for (const auto& name : components) {
      auto folded = FoldCase(name);
      const auto it = nodes[at].children.find(folded);
      if (it != nodes[at].children.end()) {
        at = it->second;
        continue;
      }
      const auto index = static_cast<uint32_t>(nodes.size());
      nodes.emplace_back().name = name;  // may move nodes: look parents up by index only
      nodes[at].children.emplace(std::move(folded), index);
      at = index;
    }
    return at;
  }
};

namespace {

// Real prefixes keep system.reg in the tens of megabytes; anything far beyond
// that is not a registry file worth holding in memory.
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;
constexpr int kMaxLinkHops = 16;
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kLinkValue = "SymbolicLinkValue";
constexpr std::string_view kVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";

// The C locale's isspace, which the registry loader uses.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsAscii(std::string_view s) {
  for (const unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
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
  const QString decoded = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  out.append(reinterpret_cast<const char16_t*>(decoded.utf16()), static_cast<size_t>(decoded.size()));
}

std::string Utf16ToUtf8(std::u16string_view units) {
  bool ascii = true;
  for (const char16_t u : units)
    if (u >= 0x80) ascii = false;
  if (ascii) return std::string(units.begin(), units.end());
  return QString::fromUtf16(units.data(), static_cast<qsizetype>(units.size())).toStdString();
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

bool IsStringType(uint32_t type) { return type == RegSz || type == RegExpandSz || type == RegMultiSz; }

// The text of a string value up to its first zero unit.
std::string StringText(const RegistryValue& value) {
  std::u16string units = UnitsOf(value.data);
  const auto zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return Utf16ToUtf8(units);
}

// An escaped string as the registry files write names and string data, up to
// the first unescaped endChar. Returns the bytes consumed with endChar, or
// nothing when endChar never comes.
std::optional<size_t> ParseEscaped(std::string_view src, char endChar, std::u16string& out) {
  std::string plain;  // bytes waiting to be decoded as UTF-8
  const auto flush = [&] {
    AppendUtf8(out, plain);
    plain.clear();
  };
  size_t p = 0;
  while (p < src.size() && src[p] != endChar) {
    if (src[p] == '\\') {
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
        default:
          break;  // any other escaped character stands for itself
      }
      if (unit) {
        flush();
        out.push_back(*unit);
        continue;
      }
    }
    plain.push_back(src[p++]);
  }
  flush();
  if (p >= src.size()) return std::nullopt;
  return p + 1;
}

// Key path components, as the registry splits them: a leading "\" is an
// error, repeated ones count as one.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  if (!path.empty() && path.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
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

// Comma-separated hex bytes, continued on the next line after a trailing "\".
// Continuation lines are consumed even when the value turns out malformed.
std::optional<std::string> ParseHexData(std::string_view rest, const std::vector<std::string_view>& lines,
                                        size_t& line) {
  std::string bytes;
  for (;;) {
    size_t p = 0;
    while (p < rest.size() && HexDigit(rest[p]) >= 0) {
      unsigned v = 0;
      while (p < rest.size() && HexDigit(rest[p]) >= 0) {
        v = v * 16 + static_cast<unsigned>(HexDigit(rest[p++]));
        if (v > 0xFF) return std::nullopt;
      }
      bytes.push_back(static_cast<char>(v));
      while (p < rest.size() && IsSpace(rest[p])) ++p;
      if (p < rest.size() && rest[p] == ',') ++p;
      while (p < rest.size() && IsSpace(rest[p])) ++p;
    }
    while (p < rest.size() && IsSpace(rest[p])) ++p;
    if (p == rest.size()) return bytes;
    if (rest[p] != '\\' || line + 1 >= lines.size()) return std::nullopt;
    rest = SkipSpace(lines[++line]);
  }
}

uint32_t ParseDword(std::string_view rest) {
  // strtoul, as the registry loader reads it: lenient, no digits read as 0.
  const std::string digits(rest.substr(0, 64));
  return static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
}

// The data of a value line, from just after its "=". Empty when malformed.
std::optional<RegistryValue> ParseValueData(std::string_view text, const std::vector<std::string_view>& lines,
                                            size_t& line) {
  const auto type = ReadDataType(text);
  if (!type) return std::nullopt;
  RegistryValue value;
  value.type = type->type;
  switch (type->parse) {
    case DataType::String: {
      std::u16string units;
      if (!ParseEscaped(text, '"', units)) return std::nullopt;
      units.push_back(u'\0');
      value.data = BytesOf(units);
      break;
    }
    case DataType::Dword: {
      const uint32_t dw = ParseDword(text);
      value.data = {static_cast<char>(dw & 0xFF), static_cast<char>(dw >> 8 & 0xFF),
                    static_cast<char>(dw >> 16 & 0xFF), static_cast<char>(dw >> 24 & 0xFF)};
      break;
    }
    case DataType::Hex: {
      auto bytes = ParseHexData(text, lines, line);
      if (!bytes) return std::nullopt;
      value.data = std::move(*bytes);
      break;
    }
  }
  return value;
}

// One value line ('@' or '"' first). A line without a readable name and "="
// is dropped; one whose data is malformed leaves the value empty, of type
// REG_NONE, as the loader does.
void ParseValue(std::string_view text, const std::vector<std::string_view>& lines, size_t& line,
                RegistryHive::Node& key) {
  std::u16string name;
  if (text.front() == '@') {
    text.remove_prefix(1);
  } else {
    const auto used = ParseEscaped(text.substr(1), '"', name);
    if (!used) return;
    text.remove_prefix(1 + *used);
  }
  text = SkipSpace(text);
  if (text.empty() || text.front() != '=') return;
  key.values[FoldCase(Utf16ToUtf8(name))] =
      ParseValueData(SkipSpace(text.substr(1)), lines, line).value_or(RegistryValue{});
}

std::optional<uint32_t> ParseKeyLine(std::string_view text, RegistryHive& hive) {
  std::u16string name;
  if (!ParseEscaped(text, ']', name)) return std::nullopt;  // what follows "]" is a timestamp
  const auto parts = SplitKeyPath(Utf16ToUtf8(name));
  if (!parts) return std::nullopt;
  return hive.addPath(*parts);
}

// arch carries the "#arch=" of the files read before, which must agree.
std::unique_ptr<RegistryHive> ParseRegistryText(std::string_view text, std::string& arch) {
  auto hive = std::make_unique<RegistryHive>();
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = text.substr(start, end - start);
    line = line.substr(0, line.find('\0'));  // the loader reads C strings
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return hive;
  std::string_view header = lines[0];
  if (header.starts_with("\xEF\xBB\xBF")) header.remove_prefix(3);  // an editor's byte order mark
  if (header != kHeader) return hive;

  // A malformed key line leaves no current key, so its values are dropped
  // with it, as the loader does.
  std::optional<uint32_t> current;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto line = SkipSpace(lines[i]);
    if (line.empty()) continue;
    switch (line.front()) {
      case '[':
        current = ParseKeyLine(line.substr(1), *hive);
        break;
      case '@':
      case '"':
        if (current) ParseValue(line, lines, i, hive->nodes[*current]);
        break;
      case '#':
        // Of the key options only #link matters to a reader (#time=, #class=
        // do not). Outside a key, an unknown or mismatched #arch= ends the
        // file, as the loader does.
        if (current) {
          if (line.starts_with("#link")) hive->nodes[*current].link = true;
        } else if (line.starts_with("#arch=")) {
          const auto value = line.substr(6);
          if (value != "win32" && value != "win64") return hive;
          if (arch.empty()) arch = value;
          if (arch != value) return hive;
        }
        break;
      default:
        break;  // ";" comments and anything unrecognised
    }
  }
  return hive;
}

std::unique_ptr<RegistryHive> LoadHive(const std::filesystem::path& file, std::string& arch) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::make_unique<RegistryHive>();
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return std::make_unique<RegistryHive>();
  std::ifstream in(file, std::ios::binary);
  std::string text(static_cast<size_t>(size), '\0');
  in.read(text.data(), static_cast<std::streamsize>(size));
  if (in.bad()) return std::make_unique<RegistryHive>();
  text.resize(static_cast<size_t>(in.gcount()));
  return ParseRegistryText(text, arch);
}

struct Location {
  const RegistryHive* hive;
  uint32_t node;
};

std::optional<uint32_t> ReadDword(const RegistryKey& key, std::string_view name) {
  const auto* v = key.value(name);
  if (!v || v->type != RegDword || v->data.size() < 4) return std::nullopt;
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(v->data[i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Leading decimal numbers of a string value: "6.3" gives {6, 3}, "19045" {19045}.
std::vector<uint32_t> ReadNumbers(const RegistryKey& key, std::string_view name) {
  std::vector<uint32_t> numbers;
  const auto* v = key.value(name);
  if (!v || !IsStringType(v->type)) return numbers;
  const std::string text = StringText(*v);
  size_t p = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    uint32_t n = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      n = n > 0xFFFFFFF ? n : n * 10 + static_cast<uint32_t>(text[p] - '0');
      ++p;
    }
    numbers.push_back(n);
    if (p >= text.size() || text[p] != '.') break;
    ++p;
  }
  return numbers;
}

class Walker {
 public:
  Walker(const RegistryHive& machine, const RegistryHive& user) : machine_(machine), user_(user) {}

  std::optional<Location> walk(Location at, const std::vector<std::string>& parts, size_t first = 0) {
    for (size_t i = first; i < parts.size(); ++i) {
      const auto child = at.hive->child(at.node, parts[i]);
      if (!child) return std::nullopt;
      at.node = *child;
      const auto target = follow(at);
      if (!target) return std::nullopt;
      at = *target;
    }
    return at;
  }

 private:
  // A link key stands for the key its SymbolicLinkValue names, an absolute
  // path "\Registry\Machine\..." or "\Registry\User\<user>\...".
  std::optional<Location> follow(Location at) {
    while (at.hive->nodes[at.node].link) {
      if (++hops_ > kMaxLinkHops) return std::nullopt;
      const auto& values = at.hive->nodes[at.node].values;
      const auto it = values.find(FoldCase(kLinkValue));
      if (it == values.end() || it->second.type != RegLink) return std::nullopt;
      std::string path = Utf16ToUtf8(UnitsOf(it->second.data));
      path = path.substr(0, path.find('\0'));
      if (!path.starts_with('\\')) return std::nullopt;
      const auto parts = SplitKeyPath(std::string_view(path).substr(1));
      if (!parts || parts->size() < 2 || !NamesEqualNoCase((*parts)[0], "Registry")) return std::nullopt;
      std::optional<Location> target;
      if (NamesEqualNoCase((*parts)[1], "Machine"))
        target = walk({&machine_, 0}, *parts, 2);
      else if (NamesEqualNoCase((*parts)[1], "User") && parts->size() >= 3)
        target = walk({&user_, 0}, *parts, 3);
      if (!target) return std::nullopt;
      at = *target;
    }
    return at;
  }

  const RegistryHive& machine_;
  const RegistryHive& user_;
  int hops_ = 0;
};

}  // namespace

const RegistryValue* RegistryKey::value(std::string_view name) const {
  const auto& values = hive_->nodes[node_].values;
  const auto it = values.find(FoldCase(name));
  return it == values.end() ? nullptr : &it->second;
}

std::vector<std::string> RegistryKey::subkeyNames() const {
  std::vector<std::string> names;
  for (const auto& [folded, index] : hive_->nodes[node_].children) names.push_back(hive_->nodes[index].name);
  return names;
}

Registry::Registry(const std::string& prefix) {
  std::string arch;
  machine_ = LoadHive(std::filesystem::path(prefix) / "system.reg", arch);
  user_ = LoadHive(std::filesystem::path(prefix) / "user.reg", arch);
}

Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

std::optional<RegistryKey> Registry::openKey(RegistryRoot root, std::string_view subkeyPath) const {
  auto parts = SplitKeyPath(subkeyPath);
  if (!parts) return std::nullopt;
  const auto open = [&](const RegistryHive& hive, const std::vector<std::string>& path) -> std::optional<RegistryKey> {
    const auto at = Walker(*machine_, *user_).walk({&hive, 0}, path);
    if (!at) return std::nullopt;
    return RegistryKey(at->hive, at->node);
  };
  switch (root) {
    case RegistryRoot::CurrentUser:
      return open(*user_, *parts);
    case RegistryRoot::ClassesRoot: {
      parts->insert(parts->begin(), {"Software", "Classes"});
      if (auto key = open(*user_, *parts)) return key;
      return open(*machine_, *parts);
    }
    case RegistryRoot::LocalMachine: {
      if (auto key = open(*machine_, *parts)) return key;
      // 32-bit installers on a 64-bit prefix write below Software\Wow6432Node,
      // where a 32-bit program would have been sent to look.
      if (parts->size() < 2 || !NamesEqualNoCase((*parts)[0], "Software") ||
          NamesEqualNoCase((*parts)[1], "Wow6432Node") || NamesEqualNoCase((*parts)[1], "Classes"))
        return std::nullopt;
      parts->insert(parts->begin() + 1, "Wow6432Node");
      return open(*machine_, *parts);
    }
  }
  return std::nullopt;
}

bool Registry::queryValue(const RegistryKey& key, std::string_view valueName, size_t bufferSize,
                          std::string& text) const {
  const RegistryValue* value = key.value(valueName);
  if (!value) return false;
  if (IsStringType(value->type)) {
    // Windows-1252 holds every UTF-16 unit in one byte (unmappable ones as "?").
    if (value->data.size() / 2 > bufferSize) return false;
    text = StringText(*value);
    return true;
  }
  if (value->data.size() > bufferSize) return false;
  text = AnsiToUtf8(std::string_view(value->data).substr(0, value->data.find('\0')));
  return true;
}

uint32_t Registry::osVersion() const {
  uint32_t major = kDefaultMajor, minor = kDefaultMinor, build = kDefaultBuild;
  if (const auto key = openKey(RegistryRoot::LocalMachine, kVersionKey)) {
    if (const auto m = ReadDword(*key, "CurrentMajorVersionNumber")) {
      major = *m;
      minor = ReadDword(*key, "CurrentMinorVersionNumber").value_or(0);
    } else if (const auto v = ReadNumbers(*key, "CurrentVersion"); !v.empty()) {
      major = v[0];
      minor = v.size() > 1 ? v[1] : 0;
    }
    auto b = ReadNumbers(*key, "CurrentBuildNumber");
    if (b.empty()) b = ReadNumbers(*key, "CurrentBuild");
    if (!b.empty()) build = b[0];
  }
  return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0xFFFF) << 16;
}

}  // namespace kestrel
