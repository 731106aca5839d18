#include "help/chm_archive.h"

#include <chm_lib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string_view>
#include <utility>

#include "help/help_text.h"
#include "platform/ascii.h"

namespace kestrel {

namespace {

// A directory beyond these holds no real help file's names.
constexpr uint64_t kMaxDirectoryBytes = 32u * 1024 * 1024;
constexpr size_t kMaxNames = 500000;
// Help pages are small; a length beyond reason is a damaged file.
constexpr uint64_t kMaxObjectBytes = 64u * 1024 * 1024;

uint32_t U32(std::string_view b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

uint64_t U64(std::string_view b, size_t at) { return uint64_t(U32(b, at)) | uint64_t(U32(b, at + 4)) << 32; }

// The directory's numbers: seven bits a byte, most significant first, the
// top bit set on all bytes but the last.
bool ReadNumber(std::string_view chunk, size_t& pos, size_t end, uint64_t& value) {
  value = 0;
  for (int i = 0; i < 9 && pos < end; ++i) {
    const auto byte = uint8_t(chunk[pos++]);
    value = value << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// chmlib believes the compressed section's tables: it allocates blocks of
// the reset table's block length, reads each compressed block into a buffer
// of that length and 6 KiB more, starts LZX with the control data's window
// and divides by the blocks between resets. Compressed objects are read only
// within the part of the section those tables describe soundly.
constexpr const char* kResetTablePath =
    "::DataSpace/Storage/MSCompressed/Transform/{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable";
constexpr const char* kControlDataPath = "::DataSpace/Storage/MSCompressed/ControlData";
constexpr uint64_t kLzxFrame = 0x8000;                   // the block length every compiler writes
constexpr uint64_t kMaxCompressedBlock = kLzxFrame + 6144;  // chmlib's buffer for one compressed block
constexpr uint64_t kMaxTableBytes = 16u * 1024 * 1024;

// An object stored uncompressed, of at most limit bytes.
std::optional<std::string> ReadStored(struct chmFile* file, const char* path, uint64_t limit) {
  struct chmUnitInfo ui {};
  if (chm_resolve_object(file, path, &ui) != CHM_RESOLVE_SUCCESS || ui.space != CHM_UNCOMPRESSED || ui.length > limit)
    return std::nullopt;
  std::string data(static_cast<size_t>(ui.length), '\0');
  if (!data.empty() && chm_retrieve_object(file, &ui, reinterpret_cast<unsigned char*>(data.data()), 0,
                                           static_cast<LONGINT64>(ui.length)) != static_cast<LONGINT64>(ui.length))
    return std::nullopt;
  return data;
}

// How much of the compressed section's uncompressed bytes chmlib can give
// safely; 0 when the tables are missing or unsound.
uint64_t SoundCompressedExtent(struct chmFile* file) {
  const auto control = ReadStored(file, kControlDataPath, 4096);
  const auto reset = ReadStored(file, kResetTablePath, kMaxTableBytes);
  if (!control || !reset || control->size() < 24 || reset->size() < 0x28 || control->compare(4, 4, "LZXC") != 0)
    return 0;
  const uint32_t version = U32(*control, 8);
  uint64_t resetInterval = U32(*control, 12), windowSize = U32(*control, 16);
  const uint64_t windowsPerReset = U32(*control, 20);
  if (version == 2) {
    resetInterval *= kLzxFrame;
    windowSize *= kLzxFrame;
  } else if (version != 1) {
    return 0;
  }
  // LZX windows run from 32 KiB to 2 MiB.
  if (windowSize < (1u << 15) || windowSize > (1u << 21) || (windowSize & (windowSize - 1)) != 0) return 0;
  if (resetInterval == 0 || resetInterval % (windowSize / 2) != 0 || windowsPerReset == 0 ||
      resetInterval / (windowSize / 2) * windowsPerReset > UINT32_MAX)
    return 0;

  const uint64_t blockCount = U32(*reset, 4);
  const uint64_t tableOffset = U32(*reset, 12);
  const uint64_t uncompressedLength = U64(*reset, 16);
  const uint64_t compressedLength = U64(*reset, 24);
  const uint64_t blockLength = U64(*reset, 32);
  if (blockLength != kLzxFrame || blockCount == 0 || tableOffset > reset->size() ||
      blockCount > (reset->size() - tableOffset) / 8)
    return 0;
  uint64_t previous = 0;
  for (uint64_t i = 0; i < blockCount; ++i) {
    const uint64_t start = U64(*reset, static_cast<size_t>(tableOffset + i * 8));
    if (start < previous || (i > 0 && start - previous > kMaxCompressedBlock)) return 0;
    previous = start;
  }
  if (compressedLength < previous || compressedLength - previous > kMaxCompressedBlock) return 0;
  return std::min(uncompressedLength, blockCount * blockLength);
}

// Paths inside the file start with "/"; other names are the container's own
// storage, which read() does not look up.
constexpr std::string_view kStoragePrefix = "::DataSpace/Storage/MSCompressed/";

bool NamesEqualAscii(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

bool IsPage(const QString& name) {
  return (name.endsWith(u".html", Qt::CaseInsensitive) || name.endsWith(u".htm", Qt::CaseInsensitive)) &&
         name.startsWith(u'/') && !name.startsWith(u"/#") && !name.startsWith(u"/$");
}

QString WithSlash(QString path) {
  if (!path.isEmpty() && !path.startsWith(u'/')) path.prepend(u'/');
  return path;
}

}  // namespace

std::optional<std::vector<std::string>> ListChmDirectory(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::string header(0x60, '\0');
  in.read(header.data(), static_cast<std::streamsize>(header.size()));
  if (in.gcount() < 0x58 || header.compare(0, 4, "ITSF") != 0) return std::nullopt;
  in.clear();
  const uint64_t offset = U64(header, 0x48);
  const uint64_t length = U64(header, 0x50);
  if (length < 0x54 || length > kMaxDirectoryBytes || offset > INT64_MAX) return std::nullopt;
  std::string dir(length, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(dir.data(), static_cast<std::streamsize>(length));
  dir.resize(static_cast<size_t>(in.gcount()));  // a cut file keeps the chunks it has
  if (dir.size() < 0x54 || dir.compare(0, 4, "ITSP") != 0) return std::nullopt;
  const uint32_t headerLength = U32(dir, 0x08);
  const uint32_t chunkSize = U32(dir, 0x10);
  if (headerLength < 0x20 || headerLength > dir.size() || chunkSize < 0x20 || chunkSize > 1u << 20) return std::nullopt;

  // Every chunk of the directory in turn, listing chunks ("PMGL") among the
  // index chunks, rather than the header's chain of them.
  std::vector<std::string> names;
  std::vector<std::pair<uint64_t, uint64_t>> controls;  // offset and length of each control data entry
  for (size_t at = headerLength; at + chunkSize <= dir.size() && names.size() < kMaxNames; at += chunkSize) {
    const std::string_view chunk(dir.data() + at, chunkSize);
    if (chunk.substr(0, 4) != "PMGL") continue;
    const uint32_t freeSpace = U32(chunk, 4);
    if (freeSpace > chunkSize - 0x14) continue;
    size_t pos = 0x14;
    const size_t end = chunkSize - freeSpace;
    while (pos < end && names.size() < kMaxNames) {
      uint64_t nameLength = 0, section = 0, objectOffset = 0, objectLength = 0;
      if (!ReadNumber(chunk, pos, end, nameLength) || nameLength > end - pos) break;
      std::string name(chunk.substr(pos, nameLength));
      pos += nameLength;
      if (!ReadNumber(chunk, pos, end, section) || !ReadNumber(chunk, pos, end, objectOffset) ||
          !ReadNumber(chunk, pos, end, objectLength))
        break;
      // The compression's own tables are stored plainly in every file; chmlib
      // reads them while opening and, if they claim the compressed section,
      // decompresses with tables it has not read yet.
      if (name.size() > kStoragePrefix.size() && NamesEqualAscii(name.substr(0, kStoragePrefix.size()), kStoragePrefix) &&
          section != 0)
        return std::nullopt;
      if (section == 0 && NamesEqualAscii(name, kControlDataPath)) controls.push_back({objectOffset, objectLength});
      if (!name.empty()) names.push_back(std::move(name));
    }
  }

  // chmlib divides by half the control data's window size while opening the
  // file, before anything can be checked through it, even when it has found
  // the data unusable: a window of 0 or 1 would end the program.
  const uint32_t version = U32(header, 0x04);
  const uint64_t dataOffset = version >= 3 && U32(header, 0x08) >= 0x60 ? U64(header, 0x58) : offset + length;
  for (const auto& [objectOffset, objectLength] : controls) {
    if (objectLength < 0x18 || objectLength > 0x100 || dataOffset > INT64_MAX - objectOffset) return std::nullopt;
    std::string control(static_cast<size_t>(objectLength), '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(dataOffset + objectOffset));
    if (!in.read(control.data(), static_cast<std::streamsize>(control.size()))) return std::nullopt;
    uint32_t window = U32(control, 16);
    if (U32(control, 8) == 2) window *= 0x8000u;  // as chmlib scales it, wrapping alike
    if (window / 2 == 0) return std::nullopt;
  }
  return names;
}

ChmArchive::ChmArchive(struct chmFile* file, std::vector<QString> names) : file_(file), names_(std::move(names)) {
  folded_.reserve(static_cast<qsizetype>(names_.size()));
  for (size_t i = 0; i < names_.size(); ++i) folded_.insert(names_[i].toLower(), static_cast<qsizetype>(i));
}

ChmArchive::~ChmArchive() {
  if (file_) chm_close(file_);
}

std::unique_ptr<ChmArchive> ChmArchive::Open(const std::string& hostPath) {
  struct stat st {};
  if (::stat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const std::optional<std::vector<std::string>> listed = ListChmDirectory(hostPath);
  if (!listed) return nullptr;
  struct chmFile* file = chm_open(hostPath.c_str());
  if (!file) return nullptr;
  std::vector<QString> names;
  names.reserve(listed->size());
  for (const std::string& name : *listed) names.push_back(QString::fromUtf8(name));
  std::unique_ptr<ChmArchive> archive(new ChmArchive(file, std::move(names)));
  archive->compressedExtent_ = SoundCompressedExtent(file);
  archive->readSystem();
  return archive;
}

QString ChmArchive::find(const QString& path) const {
  const QString wanted = WithSlash(path);
  const auto found = folded_.constFind(wanted.toLower());
  if (found != folded_.constEnd()) return names_[static_cast<size_t>(*found)];
  struct chmUnitInfo ui {};
  if (chm_resolve_object(file_, wanted.toUtf8().constData(), &ui) == CHM_RESOLVE_SUCCESS)
    return QString::fromUtf8(ui.path);
  return {};
}

std::optional<QByteArray> ChmArchive::read(const QString& path) const {
  const QString stored = find(path);
  if (stored.isEmpty()) return std::nullopt;
  struct chmUnitInfo ui {};
  if (chm_resolve_object(file_, stored.toUtf8().constData(), &ui) != CHM_RESOLVE_SUCCESS) return std::nullopt;
  if (ui.length > kMaxObjectBytes) return std::nullopt;
  if (ui.space != CHM_UNCOMPRESSED && (ui.start > compressedExtent_ || ui.length > compressedExtent_ - ui.start))
    return std::nullopt;
  QByteArray data(static_cast<qsizetype>(ui.length), Qt::Uninitialized);
  const LONGINT64 got =
      chm_retrieve_object(file_, &ui, reinterpret_cast<unsigned char*>(data.data()), 0, static_cast<LONGINT64>(ui.length));
  if (got < 0) return std::nullopt;
  data.resize(static_cast<qsizetype>(got));
  return data;
}

std::vector<QString> ChmArchive::pages() const {
  std::vector<QString> pages;
  for (const QString& name : names_)
    if (IsPage(name)) pages.push_back(name);
  return pages;
}

bool ChmArchive::hasPages() const { return std::any_of(names_.begin(), names_.end(), IsPage); }

QString ChmArchive::defaultTopic() const {
  if (!systemTopic_.isEmpty()) {
    const QString topic = find(systemTopic_);
    if (!topic.isEmpty()) return topic;
  }
  const QString index = find("/index.html");
  if (!index.isEmpty()) return index;
  for (const QString& name : names_)
    if (IsPage(name)) return name;
  return {};
}

void ChmArchive::readSystem() {
  // #SYSTEM: a version, then records of a 16-bit code, a 16-bit length and
  // that many bytes; texts end with a zero.
  if (const auto system = read("/#SYSTEM")) {
    const std::string_view b(system->constData(), static_cast<size_t>(system->size()));
    size_t pos = 4;
    while (pos + 4 <= b.size()) {
      const unsigned code = uint8_t(b[pos]) | uint8_t(b[pos + 1]) << 8;
      const size_t length = uint8_t(b[pos + 2]) | uint8_t(b[pos + 3]) << 8;
      pos += 4;
      if (length > b.size() - pos) break;
      std::string_view value = b.substr(pos, length);
      value = value.substr(0, value.find('\0'));
      pos += length;
      const QString text = FromWindows1252(QByteArrayView(value.data(), static_cast<qsizetype>(value.size())));
      switch (code) {
        case 0: contentsFile_ = find(text); break;
        case 1: indexFile_ = find(text); break;
        case 2: systemTopic_ = WithSlash(text); break;
        case 3: title_ = text; break;
        default: break;
      }
    }
  }
  // Without a record, the first sitemap of its kind, one at the top first.
  auto firstWith = [this](QStringView extension) {
    QString nested;
    for (const QString& name : names_) {
      if (!name.endsWith(extension, Qt::CaseInsensitive) || !name.startsWith(u'/')) continue;
      if (name.lastIndexOf(u'/') == 0) return name;
      if (nested.isEmpty()) nested = name;
    }
    return nested;
  };
  if (contentsFile_.isEmpty()) contentsFile_ = firstWith(u".hhc");
  if (indexFile_.isEmpty()) indexFile_ = firstWith(u".hhk");
}

}  // namespace kestrel
