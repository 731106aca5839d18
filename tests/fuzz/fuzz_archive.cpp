// Fuzzes the archive analysis and the extraction: the input is the bytes of
// a ZIP archive or installer. The scheme is built from it, installed into a
// scratch compiler folder with a few files of an earlier installation, and
// every entry is also extracted into memory. The compiler folder sits beside
// an empty canary folder, two levels below the scratch root, so that a file
// written outside it shows up where nothing may appear.
#include <sys/stat.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "common/installation.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "installer/zip_access.h"
#include "platform/files/host_files.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

struct Scratch {
  fs::path root = fuzz::ScratchRoot("archive");
  fs::path archiveFolder = root / "archive";
  fs::path archive = archiveFolder / "input.zip";
  fs::path outer = root / "outer";
  fs::path inner = outer / "inner";
  fs::path home = inner / "home";
  fs::path canary = inner / "canary";
  fs::path prefix = root / "prefix";  // never made: no drive letter maps anywhere
};

const Scratch& Folders() {
  static const Scratch scratch = [] {
    Scratch s;
    for (const fs::path& p : {s.archiveFolder, s.home, s.canary}) fs::create_directories(p);
    return s;
  }();
  return scratch;
}

// What an earlier installation left: files the archive may replace (in other
// case too), a read-only one and a folder where a file may want to go.
void LayEarlierInstallation(const fs::path& home) {
  fs::create_directories(home / "PureLibraries/UserLibraries/Busy");
  fuzz::WriteFile(home / "PureLibraries/UserLibraries/MyLib", "old library");
  fs::create_directories(home / "Help");
  fuzz::WriteFile(home / "Help/mylib.chm", "old help");
  fs::create_directories(home / "SubSystems/UserLibThreadSafe/PureLibraries");
  fs::create_directories(home / "EXAMPLES");
  fs::create_directories(home / "Residents");
  fuzz::WriteFile(home / "Residents/Locked.res", "old resident");
  fs::permissions(home / "Residents/Locked.res", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// Every entry below root: content for files, "<dir>" for folders, with the
// permission bits, so that "nothing changed" can be checked exactly.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string name = fs::relative(it->path(), root).string();
    struct stat st {};
    KESTREL_FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0, "cannot stat " + name);
    KESTREL_FUZZ_CHECK(!S_ISLNK(st.st_mode), "a link was made: " + name);
    KESTREL_FUZZ_CHECK(name.find("~kestrel") == std::string::npos, "a temporary file was left: " + name);
    // The archive never makes a file executable, setuid, setgid or sticky.
    if (S_ISREG(st.st_mode))
      KESTREL_FUZZ_CHECK((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH | S_ISUID | S_ISGID | S_ISVTX)) == 0,
                         "a file got execute or special mode bits: " + name);
    std::string& entry = tree[name];
    entry = std::to_string(st.st_mode & 07777) + ":";
    if (S_ISDIR(st.st_mode)) {
      entry += "<dir>";
    } else {
      std::string content;
      if (FILE* f = std::fopen(it->path().c_str(), "rb")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, got);
        std::fclose(f);
      }
      entry += content;
    }
  }
  return tree;
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().string());
  return names;
}

void CheckNothingOutsideHome(const Scratch& s) {
  KESTREL_FUZZ_CHECK(Names(s.root) == (std::set<std::string>{"archive", "outer"}), "written into the scratch root");
  KESTREL_FUZZ_CHECK(Names(s.archiveFolder) == std::set<std::string>{"input.zip"}, "written beside the archive");
  KESTREL_FUZZ_CHECK(Names(s.outer) == std::set<std::string>{"inner"}, "written two levels above the compiler folder");
  KESTREL_FUZZ_CHECK(Names(s.inner) == (std::set<std::string>{"canary", "home"}), "written beside the compiler folder");
  KESTREL_FUZZ_CHECK(Names(s.canary).empty(), "written into the canary folder");
}

// Takes what an extraction writes, keeping only its size and CRC.
class CountingFile : public File {
 public:
  Result<int64_t> size() override { return static_cast<int64_t>(bytes); }
  Status seek(int64_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> read(void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> readAt(int64_t, void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> write(const void* data, size_t count) override {
    crc = crc32_z(crc, static_cast<const Bytef*>(data), count);
    bytes += count;
    return count;
  }
  Status setLastWriteTime(std::chrono::system_clock::time_point) override { return {}; }
  Status sync() override { return {}; }
  uLong crc = crc32_z(0, nullptr, 0);
  uint64_t bytes = 0;
};

// Every entry into memory: what extract calls good is every declared byte with the declared CRC.
void ExtractEveryEntry(FileSystem& files, const std::string& archive) {
  auto directory = ZipDirectory::Open(files, archive);
  if (!directory) return;
  const int count = static_cast<int>(std::min<size_t>(directory->size(), 64));
  for (int i = 0; i < count; ++i) {
    const auto info = directory->info(i);
    if (!info) continue;
    KESTREL_FUZZ_CHECK(fuzz::IsValidUtf8(info->name), "entry name not UTF-8");
    CountingFile sink;
    if (directory->extract(i, sink) != ZipResult::Ok) continue;
    KESTREL_FUZZ_CHECK(sink.bytes == info->uncompressedSize, "extracted size differs from the declared one");
    KESTREL_FUZZ_CHECK(sink.crc == info->crc, "extracted CRC differs from the declared one");
  }
}

// A destination or file name from the scheme names no drive and never climbs.
bool StaysInside(const std::string& path) {
  if (path.find(':') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t end = path.find('\\', start);
    if (path.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Scratch& s = Folders();
  fuzz::WriteFile(s.archive, std::string_view(reinterpret_cast<const char*>(data), size));
  fuzz::EmptyFolder(s.home);
  LayEarlierInstallation(s.home);
  const auto before = Snapshot(s.home);

  HostFileSystem files(s.prefix.string());
  fuzz::SilentInteraction ui;
  const Installation installation(fuzz::WinPath(s.home) + "\\");
  const std::string archive = s.archive.string();

  if (const auto plan = AnalyseArchive(files, archive)) {
    for (const InstallItem& item : plan->items)
      KESTREL_FUZZ_CHECK(StaysInside(item.Destination) && StaysInside(item.FileName),
                         "unsafe destination " + item.Destination + item.FileName);
    const int installed =
        ExtractInstallPlan(files, installation, ui, *plan, archive).outcome == Extraction::Outcome::Installed ? 1 : 0;
    CheckNothingOutsideHome(s);
    const auto after = Snapshot(s.home);
    if (installed == 1) {
      KESTREL_FUZZ_CHECK(ui.messages == 0, "installed with an error message");
      for (const InstallItem& item : plan->items)
        KESTREL_FUZZ_CHECK(files.kind(installation.home() + item.Destination + item.FileName) == PathKind::File,
                           "installed item missing: " + item.Destination + item.FileName);
    } else {
      KESTREL_FUZZ_CHECK(ui.messages > 0, "failed without a message");
      KESTREL_FUZZ_CHECK(after == before, "a failed installation changed the compiler folder");
    }
  } else {
    CheckNothingOutsideHome(s);
  }

  ExtractEveryEntry(files, archive);
  return 0;
}
