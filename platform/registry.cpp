#include "platform/registry.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/text.h"

namespace kestrel {

// A key someone asked for, or one on the way to it. Only such keys are held;
// every other key in the files is read past.
struct RegistryNode {
  // How much of the key is known: Shape is whether it exists and where it
  // links to, Whole adds all its values.
  enum Depth : uint8_t { Unread, Shape, Whole };

  std::unordered_map<std::string, RegistryNode*> children;  // the held ones, by folded name
  size_t longestChild = 0;  // the longest of their folded names, in bytes
  Depth known = Unread;
  Depth wanted = Unread;  // for the next pass, when more than known
  bool exists = false;
  bool link = false;
  std::unordered_map<std::string, RegistryValue> values;  // by folded name; short of Whole only the link's
  bool wantSubkeys = false;
  std::optional<std::vector<std::string>> subkeys;
  std::unordered_set<std::string> subkeysSeen;  // folded, while a pass collects them

  bool reading() const { return wanted > known; }
};

struct RegistryHive {
  RegistryHive() { nodes.emplace_back().exists = true; }
  ~RegistryHive() {
    if (fd >= 0) ::close(fd);
  }
  RegistryHive(const RegistryHive&) = delete;
  RegistryHive& operator=(const RegistryHive&) = delete;

  RegistryNode* root() { return &nodes.front(); }

  RegistryNode* child(RegistryNode* at, std::string folded) {
    const auto it = at->children.find(folded);
    if (it != at->children.end()) return it->second;
    RegistryNode* node = &nodes.emplace_back();
    at->longestChild = std::max(at->longestChild, folded.size());
    at->children.emplace(std::move(folded), node);
    return node;
  }

  void want(RegistryNode* node, RegistryNode::Depth depth) {
    if (node->known >= depth || node->wanted >= depth) return;
    node->wanted = depth;
    pending = true;
  }

  int fd = -1;  // kept open, so that every pass reads the file the view was made from
  uint64_t size = 0;
  // A deque, so that nodes never move: keys and values are handed out by address.
  std::deque<RegistryNode> nodes;  // nodes[0] is the root
  bool pending = false;            // some node waits for a pass
};

struct RegistryStore {
  void read();

  std::mutex mutex;  // the view is const to its users, and may be shared between threads
  RegistryHive machine, user;
  // The "#arch=" system.reg settles, which user.reg must agree with; known
  // after the first pass over system.reg.
  std::optional<std::string> machineArch;
  Registry::ReadStats stats;
};

namespace {

// Real prefixes keep system.reg in the tens of megabytes; anything far beyond
// that is not a registry file worth reading.
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;
constexpr int kMaxLinkHops = 16;
// A lookup needs one pass, and one more for each link on its way; this cap
// only guards against a mistake that would keep asking for more.
constexpr int kMaxPasses = 4 * kMaxLinkHops;
constexpr std::string_view kHeader = "WINE REGISTRY Version 2";
constexpr std::string_view kLinkValue = "SymbolicLinkValue";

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

// Where an escaped string ends, as ParseEscaped finds it, without decoding it:
// an escape takes at least the character after the "\", and what more it
// takes are digits, never endChar.
std::optional<size_t> SkipEscaped(std::string_view src, char endChar) {
  size_t p = 0;
  while (p < src.size() && src[p] != endChar) p += src[p] == '\\' ? 2 : 1;
  if (p >= src.size()) return std::nullopt;
  return p + 1;
}

// The components of a key path that SplitKeyPath accepted, one at a time.
class PathParts {
 public:
  explicit PathParts(std::string_view path) : rest_(path) {}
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

enum class Ending { Read, Stopped, Failed };

// Hands the lines of the file's first `limit` bytes to onLine as the loader
// splits them: at "\n", cut at the first NUL, without a final "\r". The file
// is read a chunk at a time, and a line is copied only when it spans chunks,
// so memory stays near the longest line whatever the file's size. onLine
// returns false to stop.
template <class OnLine>
Ending ForEachLine(int fd, uint64_t limit, size_t& lineBufferBytes, OnLine&& onLine) {
  const auto chunk = std::make_unique_for_overwrite<char[]>(Registry::kReadChunk);
  std::string spanning;  // a line begun in an earlier chunk, up to any NUL
  bool open = false;     // such a line is underway (it may be empty)
  bool cut = false;      // it had a NUL: the rest of it is not kept
  const auto deliver = [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return onLine(line);
  };
  uint64_t offset = 0;
  while (offset < limit) {
    const auto size = static_cast<size_t>(std::min<uint64_t>(Registry::kReadChunk, limit - offset));
    const ssize_t got = ::pread(fd, chunk.get(), size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Ending::Failed;
    if (got == 0) break;  // the file shrank since it was opened
    offset += static_cast<uint64_t>(got);
    std::string_view rest(chunk.get(), static_cast<size_t>(got));
    while (!rest.empty()) {
      const size_t newline = rest.find('\n');
      std::string_view piece = rest.substr(0, newline);
      bool hasNul = false;
      if (!cut) {
        if (const size_t nul = piece.find('\0'); nul != std::string_view::npos) {
          piece = piece.substr(0, nul);
          hasNul = true;
        }
      }
      if (newline == std::string_view::npos) {
        if (!cut) spanning.append(piece);
        lineBufferBytes = std::max(lineBufferBytes, spanning.capacity());
        cut = cut || hasNul;
        open = true;
        break;
      }
      rest.remove_prefix(newline + 1);
      bool more;
      if (open) {
        if (!cut) spanning.append(piece);
        lineBufferBytes = std::max(lineBufferBytes, spanning.capacity());
        more = deliver(spanning);
        spanning.clear();
        open = cut = false;
      } else {
        more = deliver(piece);
      }
      if (!more) return Ending::Stopped;
    }
  }
  if (open && !deliver(spanning)) return Ending::Stopped;
  return Ending::Read;
}

// One pass over a file, filling in the held keys that wait for it, by the
// loader's rules.
class HiveScan {
 public:
  // arch carries the "#arch=" of the file read before, which must agree.
  HiveScan(RegistryHive& hive, std::string& arch) : hive_(hive), arch_(arch) {}

  // False once the rest of the file is to be ignored.
  bool line(std::string_view raw) {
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
          if (at_ == At::Held && text.starts_with("#link")) key_->link = true;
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

  // The end of the file: a hex value still waiting for its next line is malformed.
  void finish() {
    if (hex_) store(hex_->name, RegistryValue{});
    hex_.reset();
  }

 private:
  // A key line that does not parse leaves no current key, so its values are
  // dropped with it, as the loader does. Held: the key is being read.
  enum class At { NoKey, Passed, Held };

  void keyLine(std::string_view text) {
    at_ = At::NoKey;
    const auto used = SkipEscaped(text, ']');  // what follows "]" is a timestamp
    if (!used) return;
    const auto name = text.substr(0, *used - 1);
    if (plainKey(name)) return;
    units_.clear();
    ParseEscaped(text, ']', units_);
    const std::string path = Utf16ToUtf8(units_);
    if (path.starts_with('\\')) return;
    RegistryNode* node = hive_.root();
    PathParts parts(path);
    while (const auto part = parts.next()) {
      if (!step(node, *part)) {
        at_ = At::Passed;
        return;
      }
    }
    reach(node);
  }

  // Most names are written plainly, in ASCII with no escape but the "\\"
  // between parts, and read as written: they need no decoding as far as the
  // walk goes. False for one that is not; the steps taken are then taken
  // again on the decoded name, which changes nothing.
  bool plainKey(std::string_view name) {
    const auto separator = [&](size_t p) { return p + 1 < name.size() && name[p] == '\\' && name[p + 1] == '\\'; };
    if (name.starts_with('\\')) {
      if (!separator(0)) return false;
      at_ = At::NoKey;  // a path may not start with "\"
      return true;
    }
    RegistryNode* node = hive_.root();
    size_t p = 0;
    for (;;) {
      while (separator(p)) p += 2;
      if (p == name.size()) break;
      size_t end = p;
      for (; end < name.size() && name[end] != '\\'; ++end)
        if (static_cast<unsigned char>(name[end]) >= 0x80) return false;
      if (end < name.size() && !separator(end)) return false;
      if (!step(node, name.substr(p, end - p))) {
        at_ = At::Passed;
        return true;
      }
      p = end;
    }
    reach(node);
    return true;
  }

  // From node down to its child part, when that is held. Collects part as a
  // subkey name of node when those are wanted.
  static bool step(RegistryNode*& node, std::string_view part) {
    if (node->wantSubkeys && node->subkeysSeen.insert(FoldCase(part)).second) node->subkeys->emplace_back(part);
    // Folding keeps each character's length in UTF-8 within a factor of
    // three: a part far longer than every child is none of them, and is not
    // copied to be folded.
    if (node->children.empty() || part.size() > 4 * node->longestChild) return false;
    const auto it = node->children.find(FoldCase(part));
    if (it == node->children.end()) return false;
    node = it->second;
    if (node->reading()) node->exists = true;
    return true;
  }

  void reach(RegistryNode* node) {
    at_ = node->reading() ? At::Held : At::Passed;
    key_ = node;
  }

  // One value line ('@' or '"' first). A line without a readable name and
  // "=" is dropped; one whose data is malformed leaves the value empty, of
  // type REG_NONE, as the loader does. Under a key read only for its shape,
  // only the link's target is kept; every other value is only read past,
  // which still takes the continuation lines of hex data.
  void valueLine(std::string_view text) {
    const bool held = at_ == At::Held;
    units_.clear();
    if (text.front() == '@') {
      text.remove_prefix(1);
    } else {
      const auto used = held ? ParseEscaped(text.substr(1), '"', units_) : SkipEscaped(text.substr(1), '"');
      if (!used) return;
      text.remove_prefix(1 + *used);
    }
    text = SkipSpace(text);
    if (text.empty() || text.front() != '=') return;
    text = SkipSpace(text.substr(1));
    std::optional<std::string> name;
    if (held) {
      name = FoldCase(Utf16ToUtf8(units_));
      if (key_->wanted < RegistryNode::Whole && *name != LinkName()) name.reset();
    }
    const auto type = ReadDataType(text);
    if (!type) {
      store(name, RegistryValue{});
    } else if (type->parse != DataType::Hex) {
      if (name) store(name, ParseLineData(*type, text).value_or(RegistryValue{}));
    } else {
      hex_.emplace(Hex{std::move(name), type->type, {}});
      continueHex(text);
    }
  }

  // Hex data, continued on the next line after a trailing "\". Continuation
  // lines are consumed even when the value turns out malformed.
  void continueHex(std::string_view text) {
    switch (ScanHexLine(text, hex_->name ? &hex_->bytes : nullptr)) {
      case HexLine::More:
        return;
      case HexLine::Done:
        store(hex_->name, RegistryValue{hex_->type, std::move(hex_->bytes)});
        break;
      case HexLine::Bad:
        store(hex_->name, RegistryValue{});
        break;
    }
    hex_.reset();
  }

  void store(const std::optional<std::string>& name, RegistryValue value) {
    if (name) key_->values[*name] = std::move(value);
  }

  static const std::string& LinkName() {
    static const std::string folded = FoldCase(kLinkValue);
    return folded;
  }

  struct Hex {
    std::optional<std::string> name;  // null when read past
    uint32_t type;
    std::string bytes;
  };

  RegistryHive& hive_;
  std::string& arch_;
  bool headerSeen_ = false;
  At at_ = At::NoKey;
  RegistryNode* key_ = nullptr;
  std::optional<Hex> hex_;
  std::u16string units_;  // reused for every name, so that a long file does not allocate per line
};

// One pass over the hive's file for every held key that waits for one.
void Scan(RegistryHive& hive, std::string& arch, Registry::ReadStats& stats) {
  const auto clear = [&] {
    for (auto& node : hive.nodes) {
      if (node.reading()) {
        node.exists = &node == hive.root();
        node.link = false;
        node.values.clear();
      }
      if (node.wantSubkeys) {
        node.subkeys.emplace();
        node.subkeysSeen.clear();
      }
    }
  };
  clear();
  if (hive.fd >= 0) {
    ++stats.filePasses;
    const std::string before = arch;
    HiveScan scan(hive, arch);
    const auto ending = ForEachLine(hive.fd, hive.size, stats.lineBufferBytes,
                                    [&](std::string_view line) { return scan.line(line); });
    if (ending == Ending::Failed) {
      // A file that cannot be read through holds no keys.
      clear();
      arch = before;
    } else {
      scan.finish();
    }
  }
  for (auto& node : hive.nodes) {
    if (node.reading()) node.known = node.wanted;
    node.wantSubkeys = false;
    node.subkeysSeen = {};
  }
  hive.pending = false;
}

void OpenFile(RegistryHive& hive, const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO put in the file's place must not hang.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kMaxFileBytes) {
    ::close(fd);
    return;
  }
  hive.fd = fd;
  hive.size = static_cast<uint64_t>(st.st_size);
}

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

enum class Outcome { Found, Missing, Unread };

struct Place {
  RegistryHive* hive;
  RegistryNode* node;
};

struct Opened {
  Outcome outcome;
  Place place{};
};

// Walks paths through the held keys. Where a key on the way has not been
// read, it and the rest of the path are marked for the next pass, taking the
// unread keys to exist and not to be links, so that a path without links is
// settled by one pass.
class Walker {
 public:
  explicit Walker(RegistryStore& store) : store_(store) {}

  // whole: the key reached is wanted with its values.
  Opened walk(Place at, const std::vector<std::string>& parts, size_t first, bool whole) {
    bool unread = false;
    for (size_t i = first; i < parts.size(); ++i) {
      RegistryNode* child = at.hive->child(at.node, FoldCase(parts[i]));
      const bool last = i + 1 == parts.size();
      at.node = child;
      if (child->known == RegistryNode::Unread) {
        at.hive->want(child, last && whole ? RegistryNode::Whole : RegistryNode::Shape);
        unread = true;
        continue;
      }
      if (!child->exists) return {unread ? Outcome::Unread : Outcome::Missing};
      if (child->link) {
        if (unread) return {Outcome::Unread};
        const auto target = follow(at, last && whole);
        if (target.outcome != Outcome::Found) return target;
        at = target.place;
      } else if (last && whole) {
        at.hive->want(child, RegistryNode::Whole);
      }
    }
    if (unread) return {Outcome::Unread};
    if (whole && at.node->known < RegistryNode::Whole) {
      at.hive->want(at.node, RegistryNode::Whole);
      return {Outcome::Unread};
    }
    return {Outcome::Found, at};
  }

 private:
  // A link key stands for the key its SymbolicLinkValue names, an absolute
  // path "\Registry\Machine\..." or "\Registry\User\<user>\...".
  Opened follow(Place at, bool whole) {
    for (;;) {
      if (at.node->known == RegistryNode::Unread) {  // a root reached through a link
        at.hive->want(at.node, whole ? RegistryNode::Whole : RegistryNode::Shape);
        return {Outcome::Unread};
      }
      if (!at.node->link) return {Outcome::Found, at};
      if (++hops_ > kMaxLinkHops) return {Outcome::Missing};
      const auto& values = at.node->values;
      const auto it = values.find(FoldCase(kLinkValue));
      if (it == values.end() || it->second.type != RegLink) return {Outcome::Missing};
      std::string path = Utf16ToUtf8(UnitsOf(it->second.data));
      path = path.substr(0, path.find('\0'));
      if (!path.starts_with('\\')) return {Outcome::Missing};
      const auto parts = SplitKeyPath(std::string_view(path).substr(1));
      if (!parts || parts->size() < 2 || !NamesEqualNoCase((*parts)[0], "Registry")) return {Outcome::Missing};
      Opened target{Outcome::Missing};
      if (NamesEqualNoCase((*parts)[1], "Machine"))
        target = walk({&store_.machine, store_.machine.root()}, *parts, 2, whole);
      else if (NamesEqualNoCase((*parts)[1], "User") && parts->size() >= 3)
        target = walk({&store_.user, store_.user.root()}, *parts, 3, whole);
      if (target.outcome != Outcome::Found) return target;
      at = target.place;
    }
  }

  RegistryStore& store_;
  int hops_ = 0;
};

// root\parts as openKey finds it, with the classes root's and the 32-bit
// branch's second places to look. Both places are walked even when the first
// is not read yet, so that one pass reads them together.
Opened Open(RegistryStore& store, RegistryRoot root, std::vector<std::string> parts) {
  const auto open = [&](RegistryHive& hive) { return Walker(store).walk({&hive, hive.root()}, parts, 0, true); };
  switch (root) {
    case RegistryRoot::CurrentUser:
      return open(store.user);
    case RegistryRoot::ClassesRoot: {
      parts.insert(parts.begin(), {"Software", "Classes"});
      const auto user = open(store.user);
      if (user.outcome == Outcome::Found) return user;
      const auto machine = open(store.machine);
      return user.outcome == Outcome::Unread ? user : machine;
    }
    case RegistryRoot::LocalMachine: {
      const auto native = open(store.machine);
      if (native.outcome == Outcome::Found) return native;
      // 32-bit installers on a 64-bit prefix write below Software\Wow6432Node,
      // where a 32-bit program would have been sent to look.
      if (parts.size() < 2 || !NamesEqualNoCase(parts[0], "Software") || NamesEqualNoCase(parts[1], "Wow6432Node") ||
          NamesEqualNoCase(parts[1], "Classes"))
        return native;
      parts.insert(parts.begin() + 1, "Wow6432Node");
      const auto wow = open(store.machine);
      return native.outcome == Outcome::Unread ? native : wow;
    }
  }
  return {Outcome::Missing};
}

}  // namespace

void RegistryStore::read() {
  if (!machineArch || machine.pending) {
    std::string arch;
    Scan(machine, arch, stats);
    machineArch = arch;
  }
  if (user.pending) {
    std::string arch = *machineArch;
    Scan(user, arch, stats);
  }
}

const RegistryValue* RegistryKey::value(std::string_view name) const {
  // A key handed out is read whole and never changes again: no lock needed.
  const auto& values = node_->values;
  const auto it = values.find(FoldCase(name));
  return it == values.end() ? nullptr : &it->second;
}

std::vector<std::string> RegistryKey::subkeyNames() const {
  const std::lock_guard lock(store_->mutex);
  if (!node_->subkeys) {
    node_->wantSubkeys = true;
    hive_->pending = true;
    store_->read();
  }
  return *node_->subkeys;
}

Registry::Registry(const std::string& prefix) : store_(std::make_unique<RegistryStore>()) {
  OpenFile(store_->machine, std::filesystem::path(prefix) / "system.reg");
  OpenFile(store_->user, std::filesystem::path(prefix) / "user.reg");
}

Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

std::optional<RegistryKey> Registry::openKey(RegistryRoot root, std::string_view subkeyPath) const {
  auto parts = SplitKeyPath(subkeyPath);
  if (!parts) return std::nullopt;
  const std::lock_guard lock(store_->mutex);
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    const auto opened = Open(*store_, root, *parts);
    if (opened.outcome == Outcome::Found) return RegistryKey(store_.get(), opened.place.hive, opened.place.node);
    if (opened.outcome == Outcome::Missing) return std::nullopt;
    store_->read();
  }
  return std::nullopt;
}

void Registry::prefetch(const std::vector<KeyPath>& keys) const {
  std::vector<std::pair<RegistryRoot, std::vector<std::string>>> paths;
  for (const auto& key : keys)
    if (auto parts = SplitKeyPath(key.path)) paths.emplace_back(key.root, std::move(*parts));
  const std::lock_guard lock(store_->mutex);
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    bool unread = false;
    for (const auto& [root, parts] : paths)
      if (Open(*store_, root, parts).outcome == Outcome::Unread) unread = true;
    if (!unread) return;
    store_->read();
  }
}

Registry::ReadStats Registry::readStats() const {
  const std::lock_guard lock(store_->mutex);
  ReadStats stats = store_->stats;
  stats.keysHeld = store_->machine.nodes.size() + store_->user.nodes.size() - 2;
  return stats;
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
