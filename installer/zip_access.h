// Access to ZIP archives and ZIP-compatible installers (a program with an
// archive appended), over minizip's unzip interface. Archives are read through
// the file layer, so their paths follow the Windows rules like every other.
//
// Names are normalised: spaces trimmed at both ends, "/" turned into "\", and
// decoded as UTF-8 when the entry's UTF-8 flag (bit 11) is set, as CP437 (the
// OEM code page) otherwise. A flagged name that is not valid UTF-8 is read as
// CP437 too. Names are read in full, whatever their length; a name holding a
// NUL byte makes the entry unreadable.
//
// Only stored and deflated entries are read; other methods and encrypted
// entries fail, instead of yielding still-compressed or ciphered bytes.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "platform/hash_index.h"
#include "platform/interaction.h"
#include "platform/result.h"

namespace kestrel {

struct ZipEntryInfo {
  uint32_t flags = 0;
  uint32_t compressionMethod = 0;
  uint32_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  uint32_t nameLength = 0;  // as stored
  uint32_t externalAttributes = 0;
  uint32_t second = 0;
  uint32_t minute = 0;
  uint32_t hour = 0;
  uint32_t day = 0;    // 1 to 31
  uint32_t month = 0;  // 0 to 11
  uint32_t year = 0;   // full year
  std::string name;    // normalised
};

// The name as the archive stores it (raw bytes, flags) made normal.
std::string NormaliseEntryName(const std::string& stored, uint32_t flags);

// The entry's date as local time with the seconds set to 0; empty when the
// stored date is no calendar date (a DOS date of zero has month 0).
std::optional<std::chrono::system_clock::time_point> EntryWriteTime(const ZipEntryInfo& info);

// The attributes an extracted file gets: the DOS attributes of the low 16
// bits, of which only read-only has a host effect. The high 16 bits (a Unix
// mode from Unix archivers) are ignored: the archive never makes our files
// executable, setuid, setgid or sticky, nor links.
uint32_t EntryAttributes(const ZipEntryInfo& info);

// Whether the data of the entry can be read here: stored or deflated, not
// encrypted.
bool IsReadableEntry(const ZipEntryInfo& info);

// Why reading an entry failed.
enum class ZipResult {
  Ok,
  NoEntry,      // no such position, or its information cannot be read
  Unsupported,  // a method other than stored or deflated
  Encrypted,
  TooLarge,     // more than 2 GiB declared
  Overlap,      // its data overlaps another entry's: a zip bomb's trick
  Damaged,      // a read error, fewer bytes than declared, or a CRC mismatch
  WriteFailed,
  Cancelled,
};

// An archive (a ZIP file, or a program with one appended) whose central
// directory was walked once: its entries in order, found by name, their
// beginnings read and their data extracted without walking the directory
// again.
//
// An archive may hold a hundred thousand entries, so little is kept of each:
// where its directory record lies and a hash of its folded name. What an
// entry says of itself is read again from its record when asked for.
class ZipDirectory {
 public:
  // nullptr when the file cannot be opened as a ZIP archive. progress is
  // told the entries walked of all, as the walk goes.
  static std::unique_ptr<ZipDirectory> Open(FileSystem& fs, const std::string& path,
                                            const CountProgress& progress = {});
  // The same, or why not: the system's error when the file cannot be read,
  // else "not a ZIP archive", "the archive is truncated" (it begins as one
  // but its end is missing) or "the archive's directory is damaged".
  static Result<std::unique_ptr<ZipDirectory>> OpenOrSayWhy(FileSystem& fs, const std::string& path,
                                                            const CountProgress& progress = {});
  ~ZipDirectory();
  ZipDirectory(const ZipDirectory&) = delete;
  ZipDirectory& operator=(const ZipDirectory&) = delete;

  // Entries in the directory, counting those whose information was unreadable.
  size_t size() const { return offsets_.size(); }
  // Position of the first entry whose normalised name equals name without
  // regard to case, or -1.
  int find(const std::string& name);
  // Nothing for a position out of range or an unreadable entry.
  std::optional<ZipEntryInfo> info(int position);

  // The first bytes of the entry's data into buffer, at most length: how
  // many were read (fewer for a shorter entry), or why none could be.
  Result<size_t> readHead(int position, void* buffer, size_t length);

  // Writes the entry's data to out and checks it: every declared byte, the
  // CRC, and no overlap with an entry extracted before through this object.
  // progress gets the bytes written so far and may cancel by returning false.
  ZipResult extract(int position, File& out, const std::function<bool(uint64_t)>& progress = {});
  // Why the write that made extract give WriteFailed failed.
  const Error& writeError() const { return writeError_; }

 private:
  ZipDirectory() = default;

  // The byte ranges of the entries extracted so far: sorted, apart, and
  // those that touch joined, so that an archive extracted in order keeps
  // one. The latest additions wait in a short list of their own, so that
  // entries taken in any order never shift the long one at every step.
  class Spans {
   public:
    bool overlaps(uint64_t start, uint64_t end) const;
    void add(uint64_t start, uint64_t end);

   private:
    using Span = std::pair<uint64_t, uint64_t>;  // [start, end)
    static bool Overlaps(const std::vector<Span>& spans, uint64_t start, uint64_t end);
    static void Insert(std::vector<Span>& spans, Span span);
    std::vector<Span> settled_, recent_;
  };

  bool goTo(int position);
  const ZipEntryInfo* read(int position);
  void buildIndex();

  // minizip's handle, closed with the object.
  struct Closer {
    void operator()(void* archive) const;
  };
  std::unique_ptr<void, Closer> archive_;
  std::vector<uint64_t> offsets_;  // of each entry's directory record, where minizip finds it again
  std::vector<uint32_t> hashes_;   // of each folded name; 0 for an unreadable entry
  HashIndex index_;                // positions by the hashes of their names; made at the first find
  bool indexed_ = false;
  std::vector<bool> extracted_;    // whose span is in spans_
  Spans spans_;
  // The entry read last: a find, its information and its extraction ask for
  // the same one in a row.
  int readPosition_ = -1;
  ZipEntryInfo readInfo_;
  std::vector<char> nameBuffer_;
  std::vector<unsigned char> buffer_;
  Error writeError_;
};

// Where an entry's data goes when it is not a file on disk: it takes
// writes, and every other call fails.
class ExtractSink : public File {
 public:
  Result<int64_t> size() override { return Error::FromErrno(ENOTSUP); }
  Status seek(int64_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> read(void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> readAt(int64_t, void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  Status setLastWriteTime(std::chrono::system_clock::time_point) override { return {}; }
  Status sync() override { return {}; }
};

// An entry's data in memory, no more than limit bytes.
class MemorySink : public ExtractSink {
 public:
  explicit MemorySink(size_t limit = SIZE_MAX) : limit_(limit) {}
  Result<size_t> write(const void* data, size_t count) override {
    if (count > limit_ - bytes.size()) return Error::FromErrno(EFBIG);
    bytes.append(static_cast<const char*>(data), count);
    return count;
  }
  std::string bytes;

 private:
  size_t limit_;
};

// Why an entry could not be read, in words for the user.
std::string ZipResultText(ZipResult result);

}  // namespace kestrel
