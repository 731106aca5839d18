#include "installer/install_plan.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "common/library_types.h"
#include "installer/zip_access.h"
#include "platform/ascii.h"
#include "platform/interrupt.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

constexpr const char* kMainDestination = "PureLibraries\\UserLibraries\\";
// The bytes a header test looks at; never more is read of an entry here.
constexpr size_t kHeaderBytes = 20;

// Every keyword is ASCII, so a name's other characters never match one of
// them either way.
size_t FindNoCase(std::string_view text, std::string_view needle) { return FindIgnoringAsciiCase(text, needle); }

bool Contains(std::string_view text, std::string_view needle) { return FindNoCase(text, needle) != std::string_view::npos; }

// A name part from the archive as Windows would store it, or nothing when
// Windows cannot hold it as a file or folder of ours: a ":" (a drive or a
// stream), a device name (the file would be the device), or nothing left once
// the trailing dots and spaces are gone.
std::optional<std::string> StoredPart(std::string_view part) {
  if (part == ".." || part.find(':') != std::string_view::npos || IsReservedDeviceName(part)) return std::nullopt;
  std::string stored = WindowsStoredName(part);
  if (stored.empty()) return std::nullopt;
  return stored;
}

// A folder path taken from the archive, each part as Windows stores it; it
// must keep the destination inside the compiler folder. An empty path, and
// the empty parts of doubled separators, stay as they are.
std::optional<std::string> StoredFolderPath(std::string_view folder) {
  std::string stored;
  size_t start = 0;
  for (;;) {
    const size_t end = folder.find('\\', start);
    const std::string_view part = folder.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty()) {
      const auto kept = StoredPart(part);
      if (!kept) return std::nullopt;
      stored += *kept;
    }
    if (end == std::string_view::npos) return stored;
    stored += '\\';
    start = end + 1;
  }
}

// Nor may the file part lead elsewhere.
std::optional<std::string> StoredFileName(std::string_view name) {
  if (name == "." || name == "..") return std::nullopt;
  return StoredPart(name);
}

std::string LowerExtension(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos) return {};
  return AsciiLower(std::string_view(fileName).substr(dot + 1));
}

bool IsLibraryHeader(const unsigned char* b, int64_t n) {
  return n >= 20 && std::memcmp(b, "ERUP", 4) == 0 && std::memcmp(b + 8, "3BIL", 4) == 0 &&
         std::memcmp(b + 16, "LIB3", 4) == 0;
}

bool IsResidentHeader(const unsigned char* b, int64_t n) {
  return n >= 12 && std::memcmp(b, "ERUP", 4) == 0 &&
         (std::memcmp(b + 8, "3SER", 4) == 0 || std::memcmp(b + 8, "4SER", 4) == 0 ||
          std::memcmp(b + 8, "5SER", 4) == 0);
}

// The examples folder of a document below an "Examples\" folder: "*" when it
// lies directly in it, empty when the folder name is not safe.
std::string ExamplesDestination(const std::string& name) {
  const size_t p = FindNoCase(name, "Examples\\") + std::strlen("Examples\\");
  const size_t q = name.find('\\', p);
  if (q == std::string::npos) return "*";
  const auto folder = StoredFolderPath(std::string_view(name).substr(p, q - p));
  if (!folder) return {};
  return "Examples\\" + *folder + "\\";
}

}  // namespace

std::string LibraryDestination(const std::string& name) {
  if (Contains(name, "PureLibraries\\UserLibraries\\")) return kMainDestination;
  if (const size_t s = FindNoCase(name, "Subsystems\\"); s != std::string::npos) {
    const size_t p = s + std::strlen("Subsystems\\");
    const size_t q = FindNoCase(name, "\\purelibraries\\");
    if (q != std::string::npos) {
      const auto folder = StoredFolderPath(q > p ? std::string_view(name).substr(p, q - p) : std::string_view());
      if (!folder) return {};
      return "Subsystems\\" + *folder + "\\Purelibraries\\";
    }
  }
  if (Contains(name, "ascii")) return kMainDestination;
  const bool unicode = Contains(name, "unicode");
  const bool threadSafe = Contains(name, "threadsafe");
  if (unicode && threadSafe) return "Subsystems\\UserLibUnicodeThreadSafe\\Purelibraries\\";
  if (unicode) return "Subsystems\\UserLibUnicode\\Purelibraries\\";
  if (threadSafe) return "Subsystems\\UserLibThreadSafe\\Purelibraries\\";
  return kMainDestination;
}

std::string InstallPlanRow(const InstallItem& item) { return item.FileName + " -> " + item.Destination; }

void InstallItems::add(std::string_view archiveName, InstallKind kind, std::string_view destination) {
  const size_t cut = archiveName.find_last_of("\\/");
  const size_t filePart = cut == std::string_view::npos ? 0 : cut + 1;
  // Items come in runs that share their folders.
  Item item{};
  item.folder = InternRecent(folders_, archiveName.substr(0, filePart));
  item.destination = InternRecent(destinations_, destination);
  item.kind = kind;
  names_.add(archiveName.substr(filePart));
  items_.push_back(item);
}

void InstallItems::redirect(std::string_view from, const std::string& to) {
  for (std::string& destination : destinations_)
    if (destination == from) destination = to;
}

void InstallItems::shrinkToFit() {
  items_.shrink_to_fit();
  names_.shrinkToFit();
  folders_.shrink_to_fit();
  destinations_.shrink_to_fit();
}

std::string_view InstallItems::archiveFilePart(size_t i) const { return names_[i]; }

std::string InstallItems::archiveName(size_t i) const {
  return folders_[items_[i].folder] + std::string(archiveFilePart(i));
}

std::string InstallItems::fileName(size_t i) const { return WindowsStoredName(archiveFilePart(i)); }

InstallItem InstallItems::operator[](size_t i) const {
  return InstallItem{archiveName(i), fileName(i), items_[i].kind, destination(i)};
}

Result<InstallPlan> AnalyseArchive(FileSystem& fs, const std::string& archive, const CountProgress& progress) {
  InstallPlan result;
  auto& plan = result.items;
  std::string baseName;
  // Why the first entry that could have been a library could not be read.
  std::string unread;

  // The walk of the directory is the first half of the reading, the look at
  // each entry the second.
  CountProgress walked;
  if (progress) walked = [&progress](size_t done, size_t total) { progress(done, 2 * total); };
  auto opened = ZipDirectory::OpenOrSayWhy(fs, archive, walked);
  if (!opened) return opened.error();
  const std::unique_ptr<ZipDirectory>& zip = *opened;
  if (InterruptRequested()) return Error::Because("stopped");
  // The file name an item gets is made of its archive name again when asked for.
  uint64_t size = 0;  // of the entry in hand
  auto add = [&](const std::string& name, const std::string&, InstallKind kind, const std::string& destination) {
    plan.add(name, kind, destination);
    result.bytes += size;
  };

  unsigned char header[kHeaderBytes];
  for (int position = 0; position < static_cast<int>(zip->size()); ++position) {
    if (progress) {
      progress(zip->size() + position, 2 * zip->size());
      if (InterruptRequested()) return Error::Because("stopped");
    }
    const std::optional<ZipEntryInfo> info = zip->info(position);
    if (!info) continue;
    const std::string& name = info->name;
    if (info->uncompressedSize == 0) continue;
    size = info->uncompressedSize;
    const auto stored = StoredFileName(FileNamePart(name));
    if (!stored) continue;
    const std::string& fileName = *stored;
    const std::string ext = LowerExtension(fileName);

    if (ext.empty() || ext == "res") {
      const Result<size_t> read = zip->readHead(position, header, sizeof header);
      if (!read && unread.empty()) unread = name + ": " + read.error().reason;
      if (!read || *read == 0) continue;
      const auto got = static_cast<int64_t>(*read);
      if (IsLibraryHeader(header, got)) {
        std::string destination = LibraryDestination(name);
        // The base name becomes the examples folder: one more folder name from the archive.
        // An empty base name is no folder: it leaves the archive without one.
        const std::string rawBase = fileName.substr(0, fileName.find('_'));
        const auto base = rawBase.empty() ? std::optional<std::string>("") : StoredPart(rawBase);
        if (destination.empty() || !base) continue;
        add(name, fileName, InstallKind::Library, std::move(destination));
        baseName = *base;
      } else if (IsResidentHeader(header, got)) {
        add(name, fileName, InstallKind::Resident, "Residents\\");
      }
      continue;
    }

    if (Contains(name, "Help\\")) {
      add(name, fileName, InstallKind::Help, "Help\\");
    } else if (Contains(name, "Examples\\")) {
      std::string destination = ExamplesDestination(name);
      if (!destination.empty()) add(name, fileName, InstallKind::Example, std::move(destination));
    } else if (ext == "chm" || ext == "htm" || ext == "html") {
      add(name, fileName, InstallKind::Help, "Help\\");
    } else if (ext == "pb" || ext == "pbi") {
      add(name, fileName, InstallKind::Example, baseName.empty() ? "*" : "Examples\\" + baseName + "\\");
    }
  }

  if (baseName.empty()) return Error::Because(unread);
  plan.redirect("*", "Examples\\" + baseName + "\\");
  plan.shrinkToFit();
  return result;
}

}  // namespace kestrel
