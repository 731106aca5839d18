#include "catalogue/library_file.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "catalogue/version.h"
#include "platform/ascii.h"
#include "platform/result.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Every position below is an offset into the data and may run past its end;
// nothing is read without checking it against the length first.
struct Bytes {
  const unsigned char* data;
  size_t length;

  bool tagAt(size_t pos, const char* tag) const {
    return pos <= length && length - pos >= 4 && std::memcmp(data + pos, tag, 4) == 0;
  }

  // The text starting at pos up to its zero byte, or up to the end of the data
  // when the zero is missing.
  std::string_view textAt(size_t pos) const {
    if (pos >= length) return {};
    const auto* start = data + pos;
    const auto* zero = static_cast<const unsigned char*>(std::memchr(start, 0, length - pos));
    const size_t size = zero ? static_cast<size_t>(zero - start) : length - pos;
    return {reinterpret_cast<const char*>(start), size};
  }

  int signedByteAt(size_t pos) const { return static_cast<signed char>(data[pos]); }

  // The function table ends at "ERUP" where a record would begin, or at "1TAD"
  // eight bytes on.
  bool terminatorAt(size_t pos) const { return tagAt(pos, "ERUP") || (pos <= length && tagAt(pos + 8, "1TAD")); }
};

// A DLL or LIB name list: count names, each starting one byte after pos. pos
// ends on the last name's zero, or at the end of the data when the list is
// cut off there (a cut-off name keeps the bytes that are present). Each name
// goes to names too, when given.
std::string ReadNameList(const Bytes& bytes, size_t& pos, int count, std::vector<std::string>* names = nullptr) {
  std::string joined;
  for (int i = 0; i < count; ++i) {
    if (pos + 1 >= bytes.length) {
      pos = bytes.length;
      break;
    }
    ++pos;
    const auto name = bytes.textAt(pos);
    if (i > 0) joined += ", ";
    std::string shown = AnsiToUtf8(name);
    joined += shown;
    if (names) names->push_back(std::move(shown));
    pos += name.size();
  }
  return joined;
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool AsciiEqualNoCase(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && AsciiEqualNoCase(s.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && AsciiEqualNoCase(s.substr(s.size() - suffix.size()), suffix);
}

bool ContainsNoCase(std::string_view s, std::string_view needle) {
  return FindIgnoringAsciiCase(s, needle) != std::string_view::npos;
}

// Names are compared in UTF-8, as the library file name comes from the path.
// The fixed markers are ASCII, so folding ASCII letters is enough for them.
bool IsHiddenFunction(std::string_view name, std::string_view lastRetained, std::string_view fileName) {
  // A numbered variant of the function just before it: only one trailing digit counts.
  if (!name.empty() && IsAsciiDigit(name.back()) && name.substr(0, name.size() - 1) == lastRetained) return true;
  if (EndsWithNoCase(name, "_END") || EndsWithNoCase(name, "_INIT")) return true;
  if (StartsWithNoCase(name, "INIT") && NamesEqualNoCase(name.substr(4), fileName)) return true;
  if (StartsWithNoCase(name, "END") && NamesEqualNoCase(name.substr(3), fileName)) return true;
  return ContainsNoCase(name, "_private_");
}

std::string_view TrimSpaces(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A table's texts are found by 32-bit offsets.
LimitExceeded TextsPastLimit() { return LimitExceeded("a function table's texts past 4 GiB"); }

// Appends a text, converted from Windows-1252, to the store; its size there.
uint32_t Store(PlainArray<char>& store, std::string_view text) {
  std::string converted;
  if (!IsAscii(text)) {
    converted = AnsiToUtf8(text);
    text = converted;
  }
  if (store.size() + text.size() > UINT32_MAX) throw TextsPastLimit();
  store.append(text.data(), text.size());
  return static_cast<uint32_t>(text.size());
}

// A function of the table with a name only.
void AppendName(FunctionTable& table, std::string_view name) {
  if (table.texts.size() + name.size() > UINT32_MAX) throw TextsPastLimit();
  LibraryFunction function;
  function.offset = static_cast<uint32_t>(table.texts.size());
  function.nameSize = static_cast<uint32_t>(name.size());
  table.texts.append(name.data(), name.size());
  table.functions.push_back(function);
}

// text begins with "(": the parameters run to the matching ")", the rest is
// the description.
void SplitPrototype(std::string_view text, LibraryFunction& function, PlainArray<char>& store) {
  size_t cut = text.size();  // unbalanced: all of it is parameters
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++depth;
    } else if (text[i] == ')' && --depth == 0) {
      cut = i + 1;
      break;
    }
  }
  auto description = TrimSpaces(text.substr(cut));
  if (description.starts_with("- ") || description.starts_with("= ")) description.remove_prefix(2);
  function.parametersSize = Store(store, TrimSpaces(text.substr(0, cut)));
  function.descriptionSize = Store(store, description);
}

// The function table from pos on, record by record: the raw name and
// prototype of each. A record counts only when its name, skip count,
// skipped bytes and fixed block all lie inside the data. A negative skip
// count would move backwards: the table ends there. Running out of data
// without a terminator ends it too.
template <typename OnRecord>
void ForEachRecord(const Bytes& bytes, size_t pos, OnRecord&& onRecord) {
  while (pos < bytes.length && !bytes.terminatorAt(pos)) {
    const auto rawName = bytes.textAt(pos);
    size_t next = pos + rawName.size() + 1;
    if (next >= bytes.length) break;
    const int skip = bytes.signedByteAt(next);
    if (skip < 0) break;
    next += static_cast<size_t>(skip) + 5;  // the count byte, the skipped bytes, the fixed block
    if (next > bytes.length) break;
    while (next < bytes.length && bytes.data[next] == 0) ++next;
    std::string_view prototype;
    if (next < bytes.length && bytes.data[next] == '(') {
      prototype = bytes.textAt(next);
      next = std::min(next + prototype.size() + 1, bytes.length);
    }
    pos = next;
    onRecord(rawName, prototype);
  }
}

// A name as the program shows it: text of the ANSI code page made UTF-8.
std::string_view ShownName(std::string_view rawName, std::string& converted) {
  if (IsAscii(rawName)) return rawName;
  converted = AnsiToUtf8(rawName);
  return converted;
}

// The retained functions to onFunction(name, prototype), the hidden ones to
// onHidden(name).
template <typename OnFunction, typename OnHidden>
void ReadFunctions(const Bytes& bytes, size_t pos, const std::string& fileName, OnFunction&& onFunction,
                   OnHidden&& onHidden) {
  std::string lastRetained;
  std::string converted;
  ForEachRecord(bytes, pos, [&](std::string_view rawName, std::string_view prototype) {
    const std::string_view name = ShownName(rawName, converted);
    if (IsHiddenFunction(name, lastRetained, fileName)) {
      onHidden(name);
      return;
    }
    lastRetained.assign(name);
    onFunction(name, prototype);
  });
}

// The parts before the function table. reachedTable tells whether the data
// went on to where the table begins (at pos); otherwise it ended earlier.
struct Header {
  LibraryInfo info;
  size_t pos = 0;
  bool reachedTable = false;
};

std::optional<Header> ParseHeader(const Bytes& bytes, UsedNames* names = nullptr) {
  if (!bytes.data || bytes.length < 20) return std::nullopt;
  const bool enabled = bytes.tagAt(0, "ERUP");
  if (!enabled && !bytes.tagAt(0, "KCAB")) return std::nullopt;
  if (!bytes.tagAt(8, "3BIL") || !bytes.tagAt(16, "LIB3")) return std::nullopt;
  const size_t length = bytes.length;

  Header header;
  LibraryInfo& info = header.info;
  info.status = enabled ? LibraryStatus::Enabled : LibraryStatus::Disabled;

  // Past the text at offset 20, its zero and the one byte after it.
  size_t pos = 20 + bytes.textAt(20).size() + 2;
  if (pos >= length) return header;

  const int dllCount = bytes.signedByteAt(pos);
  if (dllCount != 0) {
    info.usedDlls = ReadNameList(bytes, pos, dllCount, names ? &names->dlls : nullptr);
    ++pos;  // past the last name's zero (or the count byte) onto the extra byte
  }
  ++pos;
  if (pos >= length) return header;

  // The help area: the file name starts at its first printable byte.
  const auto helpArea = bytes.textAt(pos);
  const auto helpStart = std::find_if(helpArea.begin(), helpArea.end(), [](char c) {
    return static_cast<signed char>(c) >= 21 && static_cast<signed char>(c) <= 125;
  });
  if (helpStart != helpArea.end()) info.helpFile = AnsiToUtf8(helpArea.substr(helpStart - helpArea.begin()));
  pos += helpArea.size() + 1;
  if (pos >= length) return header;

  info.pbVersion = "Unknown";
  const int libCount = bytes.signedByteAt(pos);
  if (libCount != 0) {
    info.usedLibs = ReadNameList(bytes, pos, libCount, names ? &names->libs : nullptr);
    if (!info.usedLibs.empty()) info.pbVersion = InferPbVersion(info.usedLibs, info.pbVersion);
  }
  ++pos;
  if (pos >= length) return header;
  header.pos = pos;
  header.reachedTable = true;
  return header;
}

// The whole file, in a buffer of this thread's kept for the next one: a
// refresh reads thousands of files in a row.
ByteBuffer& ReadBuffer() {
  thread_local ByteBuffer buffer;
  return buffer;
}

void LetGoOfLargeBuffer() {
  // Do not hold on to the memory of an unusually large file.
  if (ReadBuffer().capacity() > (16u << 20)) ByteBuffer().swap(ReadBuffer());
}

}  // namespace

std::optional<LibraryInfo> ParseLibraryData(const unsigned char* data, size_t length, const std::string& path,
                                            FunctionTable* into, FunctionTable* hiddenInto) {
  const Bytes bytes{data, length};
  std::optional<Header> header = ParseHeader(bytes);
  if (!header) return std::nullopt;
  LibraryInfo info = std::move(header->info);
  if (!header->reachedTable) return info;

  const std::string fileName = FileNamePart(path);
  FunctionTable& table = into ? *into : info.table;
  const size_t firstFunction = table.functions.size();
  const size_t firstText = table.texts.size();
  const size_t firstHidden = hiddenInto ? hiddenInto->functions.size() : 0;
  const size_t firstHiddenText = hiddenInto ? hiddenInto->texts.size() : 0;
  try {
    ReadFunctions(
        bytes, header->pos, fileName,
        [&table](std::string_view name, std::string_view prototype) {
          LibraryFunction function;
          if (table.texts.size() + name.size() > UINT32_MAX) throw TextsPastLimit();
          function.offset = static_cast<uint32_t>(table.texts.size());
          table.texts.append(name.data(), name.size());
          function.nameSize = static_cast<uint32_t>(name.size());
          if (!prototype.empty()) SplitPrototype(prototype, function, table.texts);
          table.functions.push_back(function);
        },
        [hiddenInto](std::string_view name) {
          if (hiddenInto) AppendName(*hiddenInto, name);
        });
  } catch (...) {
    table.functions.truncate(firstFunction);
    table.texts.truncate(firstText);
    if (hiddenInto) {
      hiddenInto->functions.truncate(firstHidden);
      hiddenInto->texts.truncate(firstHiddenText);
    }
    throw;
  }
  return info;
}

std::optional<LibraryInfo> ReadLibraryFile(FileSystem& fs, Interaction& ui, const std::string& path,
                                           FunctionTable* into, FunctionTable* hiddenInto) {
  auto file = fs.openRead(path);
  if (!file) {
    ReportUnopenedLibrary(ui, path, file.error());
    return std::nullopt;
  }
  ByteBuffer& buffer = ReadBuffer();
  const ReadStatus status = ReadWholeFile(**file, buffer, kMaxLibraryFileSize);
  std::optional<LibraryInfo> info;
  try {
    if (status == ReadStatus::Ok && !buffer.empty()) info = ParseLibraryData(buffer.data(), buffer.size(), path, into, hiddenInto);
  } catch (const std::bad_alloc&) {
    // A file whose functions cannot all be held is skipped like an unreadable one.
    info.reset();
  } catch (const LimitExceeded&) {
    info.reset();
  }
  LetGoOfLargeBuffer();
  return info;
}

std::optional<LibraryInfo> ReadLibraryRow(FileSystem& fs, Interaction& ui, const std::string& path) {
  auto file = fs.openRead(path);
  if (!file) {
    ReportUnopenedLibrary(ui, path, file.error());
    return std::nullopt;
  }
  return ReadLibraryRow(**file);
}

std::optional<LibraryInfo> ReadLibraryRow(File& file) {
  const auto sized = file.size();
  if (!sized) return std::nullopt;
  const int64_t size = *sized;
  if (size <= 0 || static_cast<uint64_t>(size) > kMaxLibraryFileSize) return std::nullopt;
  // A library's lists stand in its first few kilobytes; only a library with
  // many long names needs more.
  constexpr size_t kFirstRead = 4096;
  ByteBuffer& buffer = ReadBuffer();
  size_t want = std::min<size_t>(kFirstRead, static_cast<size_t>(size));
  size_t have = 0;
  for (;;) {
    buffer.resize(want);
    const auto got = ReadAt(file, static_cast<int64_t>(have), buffer.data() + have, want - have);
    if (!got) return std::nullopt;
    have += *got;
    if (have == 0) return std::nullopt;
    std::optional<Header> header = ParseHeader(Bytes{buffer.data(), have});
    if (!header) return std::nullopt;
    // Cut off by the end of what was read, not of the file: read on.
    if (header->reachedTable || have < want || have >= static_cast<size_t>(size)) return std::move(header->info);
    want = std::min<size_t>(want * 4, static_cast<size_t>(size));
  }
}

std::optional<LibraryInfo> ReadLibraryRowAndNames(const unsigned char* data, size_t length,
                                                  const std::function<void(std::string_view)>& each) {
  const Bytes bytes{data, length};
  std::optional<Header> header = ParseHeader(bytes);
  if (!header) return std::nullopt;
  if (header->reachedTable) {
    std::string converted;
    ForEachRecord(bytes, header->pos,
                  [&](std::string_view rawName, std::string_view) { each(ShownName(rawName, converted)); });
  }
  return std::move(header->info);
}

std::optional<LibraryInfo> ReadLibraryRowAndNames(File& file, const std::function<void(std::string_view)>& each) {
  ByteBuffer& buffer = ReadBuffer();
  std::optional<LibraryInfo> info;
  if (ReadWholeFile(file, buffer, kMaxLibraryFileSize) == ReadStatus::Ok && !buffer.empty())
    info = ReadLibraryRowAndNames(buffer.data(), buffer.size(), each);
  LetGoOfLargeBuffer();
  return info;
}

std::optional<UsedNames> ReadUsedNames(FileSystem& fs, const std::string& path) {
  ByteBuffer& buffer = ReadBuffer();
  std::optional<UsedNames> names;
  if (ReadWholeFile(fs, path, buffer, kMaxLibraryFileSize) == ReadStatus::Ok && !buffer.empty()) {
    UsedNames read;
    if (ParseHeader(Bytes{buffer.data(), buffer.size()}, &read)) names = std::move(read);
  }
  LetGoOfLargeBuffer();
  return names;
}

void ReportUnopenedLibrary(Interaction& ui, const std::string& path, const Error& why) {
  ui.message("Error", "Could not open file '" + path + "'!", MessageIcon::Error, why.reason);
}

bool ForEachFunctionName(FileSystem& fs, const std::string& path,
                         const std::function<void(std::string_view, bool hidden)>& each) {
  ByteBuffer& buffer = ReadBuffer();
  const ReadStatus status = ReadWholeFile(fs, path, buffer, kMaxLibraryFileSize);
  bool library = false;
  if (status == ReadStatus::Ok && !buffer.empty()) {
    const Bytes bytes{buffer.data(), buffer.size()};
    if (std::optional<Header> header = ParseHeader(bytes)) {
      library = true;
      if (header->reachedTable)
        ReadFunctions(
            bytes, header->pos, FileNamePart(path),
            [&each](std::string_view name, std::string_view) { each(name, false); },
            [&each](std::string_view name) { each(name, true); });
    }
  }
  LetGoOfLargeBuffer();
  return library;
}

}  // namespace kestrel
