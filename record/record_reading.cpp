#include "record/record_reading.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/crc32.h"
#include "platform/files/windows_path.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// The two state tags a library or resident file starts with.
constexpr unsigned char kTags[2][4] = {{'E', 'R', 'U', 'P'}, {'K', 'C', 'A', 'B'}};

}  // namespace

std::map<std::string, RecordedLibrary> RecordedLibraries(const std::vector<RecordedChange>& changes) {
  struct Owner {
    OwnedFile file;
    std::vector<std::string> libraries;
  };
  std::unordered_map<std::string, std::optional<Owner>> owners;  // by folded path
  std::vector<std::string> order;
  std::map<std::string, RecordedLibrary> libraries;
  for (const RecordedChange& change : changes) {
    for (const std::string& name : change.names) {
      RecordedLibrary& library = libraries[FoldCase(name)];
      if (library.name.empty()) library.name = name;
    }
    for (const RecordedFile& row : change.files) {
      const std::string key = FoldCase(row.path);
      auto [at, fresh] = owners.try_emplace(key);
      if (fresh) order.push_back(key);
      std::optional<Owner>& owner = at->second;
      switch (row.what) {
        case RecordedFile::What::Placed:
        case RecordedFile::What::Replaced:
          owner = Owner{{row.path, row.size.value_or(0), row.crc.value_or(0), false, change.number,
                         row.archive.empty() ? change.archive : row.archive,
                         row.archive.empty() ? change.sha256 : row.sha256},
                        row.library.empty() ? change.names : std::vector<std::string>{row.library}};
          break;
        case RecordedFile::What::Deleted:
          owner.reset();
          break;
        case RecordedFile::What::Switched:
          if (owner) owner->file.switched = true;
          break;
      }
    }
  }
  for (const std::string& key : order) {
    const std::optional<Owner>& owner = owners[key];
    if (!owner) continue;
    std::vector<std::string> given;
    for (const std::string& name : owner->libraries) {
      const std::string folded = FoldCase(name);
      if (std::find(given.begin(), given.end(), folded) != given.end()) continue;
      given.push_back(folded);
      RecordedLibrary& library = libraries[folded];
      if (library.name.empty()) library.name = name;
      library.files.push_back(owner->file);
    }
  }
  return libraries;
}

namespace {

// One reader's open folders and buffer: each reader its own.
class FileChecker {
 public:
  explicit FileChecker(Folder& home) : home_(home) {}

  Result<FileCheck> check(const OwnedFile& file) {
    const std::string folderPath = FolderPart(file.path);
    auto [at, fresh] = folders_.try_emplace(FoldCase(folderPath));
    if (fresh) {
      auto opened = OpenFolderBelow(home_, folderPath);
      if (opened)
        at->second = std::move(*opened);
      else if (!opened.error().missing() && opened.error().code != ENOTDIR)
        return Error::Because(JoinPath(home_.path(), folderPath) + ": " + opened.error().reason);
    }
    if (!at->second) return FileCheck::Missing;
    Folder& folder = *at->second;
    // Mostly spelt as recorded: looked up in another case only when not.
    std::optional<std::string> name = FileNamePart(file.path);
    auto opened = folder.openRead(*name);
    if (!opened && opened.error().missing()) {
      auto spelt = folder.findName(*name);
      if (!spelt) return Error::Because(JoinPath(folder.path(), *name) + ": " + spelt.error().reason);
      name = *spelt;
      opened = name ? folder.openRead(*name) : Result<std::unique_ptr<File>>(Error::FromErrno(ENOENT));
    }
    if (!opened) {
      // A link or a folder in its place is not the file recorded.
      if (opened.error().missing()) return FileCheck::Missing;
      if (opened.error().code == ELOOP || opened.error().code == EISDIR) return FileCheck::Changed;
      return Error::Because(JoinPath(folder.path(), FileNamePart(file.path)) + ": " + opened.error().reason);
    }
    // The first four bytes apart, so that either state tag can stand there.
    uint32_t head = 0, rest = 0;
    uint64_t total = 0;
    for (;;) {
      auto got = (*opened)->read(buffer_.data(), buffer_.size());
      if (!got) return Error::Because(JoinPath(folder.path(), *name) + ": " + got.error().reason);
      if (*got == 0) break;
      const size_t from = total < 4 ? std::min<size_t>(4 - total, *got) : 0;
      if (from > 0) head = Crc32(head, buffer_.data(), from);
      if (from < *got) rest = Crc32(rest, buffer_.data() + from, *got - from);
      total += *got;
      if (total > file.size) break;
    }
    bool same = total == file.size && Crc32Combine(head, rest, total - std::min<uint64_t>(total, 4)) == file.crc;
    if (!same && file.switched && total == file.size && total >= 4)
      for (const auto& tag : kTags)
        same = same || Crc32Combine(Crc32(0, tag, 4), rest, total - 4) == file.crc;
    return same ? FileCheck::Same : FileCheck::Changed;
  }

 private:
  Folder& home_;
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders_;  // by folded folder path
  // Small enough to stay in the processor's cache between the read that
  // fills it and the CRC that reads it: a megabyte costs twice the time.
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 16);
};

}  // namespace

Status CheckOwnedFiles(Folder& home, const std::vector<OwnedFile>& files,
                       const std::function<void(const OwnedFile&, FileCheck)>& found) {
  // Readers on every core share the files out, a batch at a time; a few
  // files are not worth a thread.
  constexpr size_t kFilesForThreads = 8;
  const size_t readers =
      files.size() < kFilesForThreads ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
  const size_t batch = std::clamp<size_t>(files.size() / (4 * readers), 1, 16);
  std::vector<FileCheck> checks(files.size(), FileCheck::Same);
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure;
  size_t failedAt = files.size();
  Error why;
  const auto read = [&] {
    FileChecker checker(home);
    while (!stop) {
      const size_t from = next.fetch_add(batch);
      if (from >= files.size()) return;
      for (size_t i = from; i < std::min(from + batch, files.size()); ++i) {
        auto checked = checker.check(files[i]);
        if (checked) {
          checks[i] = *checked;
          continue;
        }
        // The first failure in the files' order is the one told.
        std::lock_guard<std::mutex> held(failure);
        if (i < failedAt) {
          failedAt = i;
          why = checked.error();
        }
        stop = true;
        return;
      }
    }
  };
  std::vector<std::thread> others;
  for (size_t r = 1; r < readers; ++r) others.emplace_back(read);
  read();
  for (std::thread& other : others) other.join();
  if (failedAt < files.size()) return why;
  for (size_t i = 0; i < files.size(); ++i)
    if (checks[i] != FileCheck::Same) found(files[i], checks[i]);
  return {};
}

}  // namespace kestrel
