#include "installer/zip_access.h"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <string_view>

#include "common/library_types.h"
#include "platform/crc32.h"
#include "platform/text.h"

namespace kestrel {

namespace {

constexpr uint32_t kFlagEncrypted = 0x0001;
constexpr uint32_t kFlagUtf8 = 0x0800;
constexpr uint32_t kLocalHeaderSize = 30;
// The data of one entry passes through a buffer of this size.
constexpr size_t kDataBuffer = 102400;
// Stored names are at most 65,535 bytes; one buffer holds any of them.
constexpr size_t kNameBuffer = 65536;

// The archive file as minizip sees it. minizip reads a few bytes at a time
// and, while extracting, goes back and forth between an entry's directory
// record near the end and its data near the start: a few cached blocks
// serve both without a system call for each read.
constexpr int64_t kBlockSize = 32768;
constexpr size_t kBlocks = 4;

struct Block {
  int64_t start = -1;
  size_t length = 0;
  uint64_t used = 0;
  std::vector<unsigned char> bytes;
};

struct OpenContext;

struct ArchiveStream {
  std::unique_ptr<File> file;
  // While minizip opens the archive: where a failing read says why.
  OpenContext* opening = nullptr;
  int64_t size = 0;
  int64_t position = 0;
  bool failed = false;
  uint64_t clock = 0;
  Block blocks[kBlocks];
  Block* last = nullptr;
};

// minizip says only that it could not open an archive; the system's reason,
// when the file itself failed, is kept here.
struct OpenContext {
  FileSystem* fs;
  std::optional<Error> error;
  ArchiveStream* stream = nullptr;  // while opening
};

voidpf OpenStream(voidpf opaque, const void* filename, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  auto* context = static_cast<OpenContext*>(opaque);
  auto file = context->fs->openRead(*static_cast<const std::string*>(filename));
  if (!file) {
    context->error = file.error();
    return nullptr;
  }
  const auto size = (*file)->size();
  if (!size) {
    context->error = size.error();
    return nullptr;
  }
  auto* stream = new ArchiveStream;
  stream->file = std::move(*file);
  stream->size = *size;
  stream->opening = context;
  context->stream = stream;
  return stream;
}

void NoteReadFailure(ArchiveStream& s, const Error& why) {
  s.failed = true;
  if (s.opening && !s.opening->error) s.opening->error = why;
}

uint64_t LittleEndian(const unsigned char* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
  return value;
}

Result<Block*> CachedBlock(ArchiveStream& s, int64_t start) {
  if (s.last && s.last->start == start) return s.last;
  Block* victim = &s.blocks[0];
  for (Block& block : s.blocks) {
    if (block.start == start) {
      block.used = ++s.clock;
      s.last = &block;
      return &block;
    }
    if (block.used < victim->used) victim = &block;
  }
  victim->bytes.resize(static_cast<size_t>(kBlockSize));
  const auto got = ReadAt(*s.file, start, victim->bytes.data(), victim->bytes.size());
  if (!got) {
    victim->start = -1;
    s.last = nullptr;
    return got.error();
  }
  victim->start = start;
  victim->length = *got;
  victim->used = ++s.clock;
  s.last = victim;
  return victim;
}

uLong ReadStream(voidpf, voidpf handle, void* buf, uLong size) {
  auto& s = *static_cast<ArchiveStream*>(handle);
  auto* out = static_cast<unsigned char*>(buf);
  uLong done = 0;
  while (done < size && s.position < s.size) {
    if (size - done >= static_cast<uLong>(kBlockSize)) {
      // Large reads bypass the cache.
      const auto got = ReadAt(*s.file, s.position, out + done, size - done);
      if (!got) {
        NoteReadFailure(s, got.error());
        break;
      }
      done += *got;
      s.position += static_cast<int64_t>(*got);
      break;
    }
    const int64_t start = s.position / kBlockSize * kBlockSize;
    const auto cached = CachedBlock(s, start);
    if (!cached) {
      NoteReadFailure(s, cached.error());
      break;
    }
    const Block* block = *cached;
    const size_t at = static_cast<size_t>(s.position - start);
    if (at >= block->length) break;
    const size_t n = std::min<size_t>(block->length - at, size - done);
    std::memcpy(out + done, block->bytes.data() + at, n);
    done += n;
    s.position += static_cast<int64_t>(n);
  }
  return done;
}

uLong WriteStream(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T TellStream(voidpf, voidpf handle) { return static_cast<ZPOS64_T>(static_cast<ArchiveStream*>(handle)->position); }

long SeekStream(voidpf, voidpf handle, ZPOS64_T offset, int origin) {
  auto& s = *static_cast<ArchiveStream*>(handle);
  int64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = s.position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = s.size; break;
    default: return -1;
  }
  // minizip hands negative moves over as huge unsigned values.
  const int64_t target = base + static_cast<int64_t>(offset);
  if (target < 0) return -1;
  s.position = target;
  return 0;
}

int CloseStream(voidpf, voidpf handle) {
  auto* stream = static_cast<ArchiveStream*>(handle);
  if (stream->opening) stream->opening->stream = nullptr;
  delete stream;
  return 0;
}

int ErrorStream(voidpf, voidpf handle) { return static_cast<ArchiveStream*>(handle)->failed ? 1 : 0; }

unzFile OpenArchive(const std::string& path, OpenContext& context) {
  zlib_filefunc64_def functions{};
  functions.zopen64_file = OpenStream;
  functions.zread_file = ReadStream;
  functions.zwrite_file = WriteStream;
  functions.ztell64_file = TellStream;
  functions.zseek64_file = SeekStream;
  functions.zclose_file = CloseStream;
  functions.zerror_file = ErrorStream;
  functions.opaque = &context;
  // minizip keeps a copy of the functions; the context is only used to open.
  unzFile archive = unzOpen2_64(&path, &functions);
  if (archive && context.stream) context.stream->opening = nullptr;
  return archive;
}

// Why a file that could be read is no archive minizip opens: an end record
// (which a truncated file has lost) whose directory is not where it says, a
// file that begins as an archive but has no end, or neither. Nothing for an
// archive without entries, which minizip does not open either.
std::optional<Error> WhyNoArchive(FileSystem& fs, const std::string& path) {
  auto opened = fs.openRead(path);
  if (!opened) return opened.error();
  File& file = **opened;
  const auto sized = file.size();
  if (!sized) return sized.error();
  const int64_t size = *sized;
  // The end record is 22 bytes and may be followed by a comment of up to 65,535.
  constexpr size_t kEndSize = 22;
  const int64_t tailStart = std::max<int64_t>(0, size - static_cast<int64_t>(kEndSize + 65535));
  std::vector<unsigned char> tail(static_cast<size_t>(size - tailStart));
  const auto got = ReadAt(file, tailStart, tail.data(), tail.size());
  if (!got) return got.error();
  tail.resize(*got);
  static constexpr unsigned char kEnd[] = {'P', 'K', 5, 6};
  const auto end = std::find_end(tail.begin(), tail.end(), std::begin(kEnd), std::end(kEnd));
  if (end != tail.end()) {
    const auto field = [&](size_t offset, size_t bytes) {
      const size_t at = static_cast<size_t>(end - tail.begin()) + offset;
      return at + bytes <= tail.size() ? LittleEndian(tail.data() + at, bytes) : ~uint64_t{0};
    };
    // No entries and no directory.
    if (field(10, 2) == 0 && field(12, 4) == 0) return std::nullopt;
    return Error::Because("the archive's directory is damaged");
  }
  unsigned char start[4] = {};
  const auto head = ReadAt(file, 0, start, sizeof start);
  if (!head) return head.error();
  if (*head == sizeof start && std::memcmp(start, "PK\x03\x04", 4) == 0) return Error::Because("the archive is truncated");
  return Error::Because("not a ZIP archive");
}


// The sizes that a zip64 extra field (id 1) gives for those marked 0xFFFFFFFF
// in the directory record. minizip as Debian ships it compares the mark with
// an unsigned long of 64 bits, never finds it, and reports such an entry as
// 4 GiB large: what Info-ZIP's "zip -fz" writes for every entry.
void ApplyZip64Sizes(const unsigned char* extra, size_t length, ZipEntryInfo& info) {
  constexpr uint64_t kMarked = 0xFFFFFFFFu;
  size_t at = 0;
  while (at + 4 <= length) {
    const auto id = LittleEndian(extra + at, 2);
    const auto size = static_cast<size_t>(LittleEndian(extra + at + 2, 2));
    at += 4;
    if (size > length - at) return;
    if (id == 1) {
      // The fields stand in a fixed order, each only when its record marks it.
      size_t field = at;
      const size_t end = at + size;
      for (uint64_t* value : {&info.uncompressedSize, &info.compressedSize}) {
        if (*value != kMarked) continue;
        if (end - field < 8) return;
        *value = LittleEndian(extra + field, 8);
        field += 8;
      }
      return;
    }
    at += size;
  }
}

// Reads the current entry's information and its whole stored name.
int ReadEntryInfo(unzFile archive, ZipEntryInfo& info, std::vector<char>& name) {
  info = ZipEntryInfo{};
  unz_file_info64 raw{};
  // One buffer: the name, then the extra field, each at most 65,535 bytes.
  name.resize(2 * kNameBuffer);
  const int status =
      unzGetCurrentFileInfo64(archive, &raw, name.data(), kNameBuffer, name.data() + kNameBuffer, kNameBuffer, nullptr, 0);
  if (status != UNZ_OK) return status;
  const size_t length = std::min<size_t>(raw.size_filename, kNameBuffer);
  const std::string_view stored(name.data(), length);
  if (stored.find('\0') != std::string_view::npos) return UNZ_BADZIPFILE;
  info.flags = static_cast<uint32_t>(raw.flag);
  info.compressionMethod = static_cast<uint32_t>(raw.compression_method);
  info.dosDate = static_cast<uint32_t>(raw.dosDate);
  info.crc = static_cast<uint32_t>(raw.crc);
  info.compressedSize = raw.compressed_size;
  info.uncompressedSize = raw.uncompressed_size;
  info.nameLength = static_cast<uint32_t>(raw.size_filename);
  info.externalAttributes = static_cast<uint32_t>(raw.external_fa);
  info.second = static_cast<uint32_t>(raw.tmu_date.tm_sec);
  info.minute = static_cast<uint32_t>(raw.tmu_date.tm_min);
  info.hour = static_cast<uint32_t>(raw.tmu_date.tm_hour);
  info.day = static_cast<uint32_t>(raw.tmu_date.tm_mday);
  info.month = static_cast<uint32_t>(raw.tmu_date.tm_mon);
  info.year = static_cast<uint32_t>(raw.tmu_date.tm_year);
  info.name = NormaliseEntryName(std::string(stored), info.flags);
  ApplyZip64Sizes(reinterpret_cast<const unsigned char*>(name.data() + kNameBuffer),
                  std::min<size_t>(raw.size_file_extra, kNameBuffer), info);
  return UNZ_OK;
}

// Never 0, which marks an unreadable entry.
uint32_t NameHash(std::string_view folded) {
  const uint64_t h = std::hash<std::string_view>{}(folded);
  const auto folded32 = static_cast<uint32_t>(h ^ (h >> 32));
  return folded32 ? folded32 : 1;
}

ZipResult CheckReadable(const ZipEntryInfo& info) {
  if (info.flags & kFlagEncrypted) return ZipResult::Encrypted;
  if (info.compressionMethod != 0 && info.compressionMethod != Z_DEFLATED) return ZipResult::Unsupported;
  return ZipResult::Ok;
}

}  // namespace

std::string NormaliseEntryName(const std::string& stored, uint32_t flags) {
  size_t begin = 0;
  size_t end = stored.size();
  while (begin < end && stored[begin] == ' ') ++begin;
  while (end > begin && stored[end - 1] == ' ') --end;
  std::string name = stored.substr(begin, end - begin);
  std::replace(name.begin(), name.end(), '/', '\\');
  if ((flags & kFlagUtf8) && IsValidUtf8(name)) return name;
  return OemToUtf8(name);
}

std::optional<std::chrono::system_clock::time_point> EntryWriteTime(const ZipEntryInfo& info) {
  static constexpr int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (info.month > 11 || info.day < 1 || info.hour > 23 || info.minute > 59) return std::nullopt;
  const int year = static_cast<int>(info.year);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = info.month == 1 && !leap ? 28 : kDays[info.month];
  if (static_cast<int>(info.day) > days) return std::nullopt;
  // Entries mostly share a few dates, and every conversion of a local time
  // looks at the system's time zone file again.
  thread_local uint64_t lastKey = ~uint64_t{0};
  thread_local std::time_t lastTime = 0;
  const uint64_t key = (((uint64_t{info.year} * 16 + info.month) * 32 + info.day) * 32 + info.hour) * 64 + info.minute;
  if (key == lastKey) return std::chrono::system_clock::from_time_t(lastTime);
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = static_cast<int>(info.month);
  local.tm_mday = static_cast<int>(info.day);
  local.tm_hour = static_cast<int>(info.hour);
  local.tm_min = static_cast<int>(info.minute);
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const std::time_t when = std::mktime(&local);
  if (when == static_cast<std::time_t>(-1)) return std::nullopt;
  lastKey = key;
  lastTime = when;
  return std::chrono::system_clock::from_time_t(when);
}

uint32_t EntryAttributes(const ZipEntryInfo& info) { return info.externalAttributes & 0xFFFF; }

bool IsReadableEntry(const ZipEntryInfo& info) { return CheckReadable(info) == ZipResult::Ok; }

// --- the directory read once ---

void ZipDirectory::Closer::operator()(void* archive) const { unzClose(static_cast<unzFile>(archive)); }

std::unique_ptr<ZipDirectory> ZipDirectory::Open(FileSystem& fs, const std::string& path,
                                                 const CountProgress& progress) {
  Result<std::unique_ptr<ZipDirectory>> opened = OpenOrSayWhy(fs, path, progress);
  return opened ? std::move(*opened) : nullptr;
}

Result<std::unique_ptr<ZipDirectory>> ZipDirectory::OpenOrSayWhy(FileSystem& fs, const std::string& path,
                                                                 const CountProgress& progress) {
  OpenContext context{&fs, std::nullopt};
  unzFile archive = OpenArchive(path, context);
  if (!archive) {
    if (context.error) return *context.error;
    if (std::optional<Error> why = WhyNoArchive(fs, path)) return *std::move(why);
    // An archive without entries is one all the same.
    return std::unique_ptr<ZipDirectory>(new ZipDirectory);
  }
  std::unique_ptr<ZipDirectory> directory(new ZipDirectory);
  directory->archive_.reset(archive);
  ZipEntryInfo info;
  unz_global_info64 global{};
  const size_t declared = unzGetGlobalInfo64(archive, &global) == UNZ_OK ? static_cast<size_t>(global.number_entry) : 0;
  for (int status = unzGoToFirstFile(archive); status == UNZ_OK; status = unzGoToNextFile(archive)) {
    if (progress) progress(directory->offsets_.size(), std::max(declared, directory->offsets_.size()));
    unz64_file_pos where{};
    if (unzGetFilePos64(archive, &where) != UNZ_OK) break;
    const bool readable = ReadEntryInfo(archive, info, directory->nameBuffer_) == UNZ_OK;
    directory->offsets_.push_back(where.pos_in_zip_directory);
    directory->hashes_.push_back(readable ? NameHash(FoldCase(info.name)) : 0);
    if (directory->offsets_.size() >= static_cast<size_t>(INT_MAX)) break;
  }
  // Kept as long as the directory: no room to spare.
  directory->offsets_.shrink_to_fit();
  directory->hashes_.shrink_to_fit();
  directory->extracted_.resize(directory->offsets_.size());
  return directory;
}

ZipDirectory::~ZipDirectory() = default;

bool ZipDirectory::goTo(int position) {
  // minizip counts the entries from 0 as the walk in Open did.
  unz64_file_pos where{offsets_[static_cast<size_t>(position)], static_cast<ZPOS64_T>(position)};
  return unzGoToFilePos64(static_cast<unzFile>(archive_.get()), &where) == UNZ_OK;
}

const ZipEntryInfo* ZipDirectory::read(int position) {
  if (position < 0 || static_cast<size_t>(position) >= size() || hashes_[static_cast<size_t>(position)] == 0)
    return nullptr;
  if (position == readPosition_) return &readInfo_;
  readPosition_ = -1;
  if (!goTo(position) || ReadEntryInfo(static_cast<unzFile>(archive_.get()), readInfo_, nameBuffer_) != UNZ_OK)
    return nullptr;
  readPosition_ = position;
  return &readInfo_;
}

std::optional<ZipEntryInfo> ZipDirectory::info(int position) {
  const ZipEntryInfo* info = read(position);
  if (!info) return std::nullopt;
  return *info;
}

void ZipDirectory::buildIndex() {
  const size_t readable = hashes_.size() - static_cast<size_t>(std::count(hashes_.begin(), hashes_.end(), 0u));
  // Room for all at once: the order of the directory stays, so that of names
  // alike the first is met first.
  index_.reserve(readable);
  const auto hashOf = [this](uint32_t position) { return hashes_[position]; };
  for (size_t position = 0; position < hashes_.size(); ++position)
    if (hashes_[position] != 0) index_.add(hashes_[position], static_cast<uint32_t>(position), hashOf);
  indexed_ = true;
}

int ZipDirectory::find(const std::string& name) {
  if (!indexed_) buildIndex();
  const std::string folded = FoldCase(name);
  const uint32_t hash = NameHash(folded);
  const uint32_t* found = index_.find(hash, [&](uint32_t position) {
    if (hashes_[position] != hash) return false;
    const ZipEntryInfo* info = read(static_cast<int>(position));
    return info && FoldCase(info->name) == folded;
  });
  return found ? static_cast<int>(*found) : -1;
}

bool ZipDirectory::Spans::Overlaps(const std::vector<Span>& spans, uint64_t start, uint64_t end) {
  // Of spans apart and sorted, only the first that ends after start can reach into [start, end).
  const auto first = std::partition_point(spans.begin(), spans.end(), [start](const Span& s) { return s.second <= start; });
  return first != spans.end() && first->first < end;
}

bool ZipDirectory::Spans::overlaps(uint64_t start, uint64_t end) const {
  return Overlaps(settled_, start, end) || Overlaps(recent_, start, end);
}

void ZipDirectory::Spans::Insert(std::vector<Span>& spans, Span span) {
  const auto at = std::partition_point(spans.begin(), spans.end(), [&](const Span& s) { return s.first < span.first; });
  const bool joinsBefore = at != spans.begin() && std::prev(at)->second == span.first;
  const bool joinsAfter = at != spans.end() && at->first == span.second;
  if (joinsBefore && joinsAfter) {
    std::prev(at)->second = at->second;
    spans.erase(at);
  } else if (joinsBefore) {
    std::prev(at)->second = span.second;
  } else if (joinsAfter) {
    at->first = span.first;
  } else {
    spans.insert(at, span);
  }
}

void ZipDirectory::Spans::add(uint64_t start, uint64_t end) {
  if (recent_.empty() && (settled_.empty() || settled_.back().second <= start)) {
    Insert(settled_, {start, end});
    return;
  }
  constexpr size_t kRecent = 256;
  Insert(recent_, {start, end});
  if (recent_.size() < kRecent) return;
  std::vector<Span> merged;
  merged.reserve(settled_.size() + recent_.size());
  std::merge(settled_.begin(), settled_.end(), recent_.begin(), recent_.end(), std::back_inserter(merged));
  settled_.clear();
  for (const Span& span : merged) {
    if (!settled_.empty() && settled_.back().second == span.first)
      settled_.back().second = span.second;
    else
      settled_.push_back(span);
  }
  settled_.shrink_to_fit();
  recent_.clear();
}

Result<size_t> ZipDirectory::readHead(int position, void* buffer, size_t length) {
  const ZipEntryInfo* info = read(position);
  if (!info) return Error::Because(ZipResultText(ZipResult::NoEntry));
  if (const ZipResult readable = CheckReadable(*info); readable != ZipResult::Ok)
    return Error::Because(ZipResultText(readable));
  auto archive = static_cast<unzFile>(archive_.get());
  if (!goTo(position) || unzOpenCurrentFile(archive) != UNZ_OK)
    return Error::Because(ZipResultText(ZipResult::Damaged));
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  bool damaged = false;
  while (done < length) {
    const int got = unzReadCurrentFile(archive, out + done, static_cast<unsigned>(std::min<size_t>(length - done, INT_MAX)));
    if (got < 0) damaged = true;
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  unzCloseCurrentFile(archive);
  if (damaged && done == 0) return Error::Because(ZipResultText(ZipResult::Damaged));
  return done;
}

ZipResult ZipDirectory::extract(int position, File& out, const std::function<bool(uint64_t)>& progress) {
  const ZipEntryInfo* info = read(position);
  if (!info) return ZipResult::NoEntry;
  if (const ZipResult readable = CheckReadable(*info); readable != ZipResult::Ok) return readable;
  if (info->uncompressedSize > static_cast<uint64_t>(INT32_MAX)) return ZipResult::TooLarge;

  auto archive = static_cast<unzFile>(archive_.get());
  if (!goTo(position)) return ZipResult::NoEntry;
  if (unzOpenCurrentFile(archive) != UNZ_OK) return ZipResult::Damaged;

  // The entry's bytes run from its local header to the end of its data; no
  // other entry read through this object may share any of them.
  const uint64_t dataStart = unzGetCurrentFileZStreamPos64(archive);
  const int localExtra = unzGetLocalExtrafield(archive, nullptr, 0);
  const uint64_t header = uint64_t{kLocalHeaderSize} + info->nameLength + static_cast<uint64_t>(std::max(localExtra, 0));
  if (dataStart < header) {
    unzCloseCurrentFile(archive);
    return ZipResult::Damaged;
  }
  const uint64_t start = dataStart - header;
  const uint64_t end = dataStart + info->compressedSize;
  // The same entry again shares its bytes with nobody else's.
  if (!extracted_[static_cast<size_t>(position)]) {
    if (spans_.overlaps(start, end)) {
      unzCloseCurrentFile(archive);
      return ZipResult::Overlap;
    }
    spans_.add(start, end);
    extracted_[static_cast<size_t>(position)] = true;
  }

  buffer_.resize(kDataBuffer);
  uint64_t written = 0;
  uint32_t crc = 0;
  ZipResult result = ZipResult::Ok;
  // Never more than the declared bytes are asked for: minizip's own limit
  // may be the 4 GiB of an unread zip64 size. One byte more is asked of a
  // deflated stream, which must be at its end by then.
  for (;;) {
    const uint64_t left = info->uncompressedSize - written;
    if (left == 0 && info->compressionMethod == 0) break;
    const auto ask = static_cast<unsigned>(std::min<uint64_t>(std::max<uint64_t>(left, 1), buffer_.size()));
    const int got = unzReadCurrentFile(archive, buffer_.data(), ask);
    if (got < 0 || (left == 0 && got > 0)) {
      result = ZipResult::Damaged;
      break;
    }
    if (got == 0) break;
    const auto put = out.write(buffer_.data(), static_cast<size_t>(got));
    if (!put || *put != static_cast<size_t>(got)) {
      // A short write without an error is a full disk's way of saying so.
      writeError_ = put ? Error::FromErrno(ENOSPC) : put.error();
      result = ZipResult::WriteFailed;
      break;
    }
    crc = Crc32(crc, buffer_.data(), static_cast<size_t>(got));
    written += static_cast<uint64_t>(got);
    if (progress && !progress(written)) {
      result = ZipResult::Cancelled;
      break;
    }
  }
  const int closed = unzCloseCurrentFile(archive);
  if (result != ZipResult::Ok) return result;
  // minizip checks the CRC only when every declared byte arrived.
  if (closed != UNZ_OK || written != info->uncompressedSize || crc != info->crc)
    return ZipResult::Damaged;
  return ZipResult::Ok;
}

std::string ZipResultText(ZipResult result) {
  switch (result) {
    case ZipResult::Ok: return "no error";
    case ZipResult::NoEntry: return "the archive holds no readable entry of that name";
    case ZipResult::Unsupported: return "the entry is compressed by a method other than stored or deflated";
    case ZipResult::Encrypted: return "the entry is encrypted";
    case ZipResult::TooLarge: return "the entry is larger than 2 GiB";
    case ZipResult::Overlap: return "the entry's data overlaps another entry's";
    case ZipResult::Damaged: return "the entry's data is damaged";
    case ZipResult::WriteFailed: return "the file could not be written";
    case ZipResult::Cancelled: return "stopped";
  }
  return "unknown error";
}

}  // namespace kestrel
