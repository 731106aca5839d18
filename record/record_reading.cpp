#include "record/record_reading.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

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

Status CheckOwnedFiles(Folder& home, const std::vector<OwnedFile>& files,
                       const std::function<void(const OwnedFile&, FileCheck)>& found) {
  std::unordered_map<std::string, std::unique_ptr<Folder>> folders;  // by folded folder path
  std::vector<unsigned char> buffer(1 << 20);
  for (const OwnedFile& file : files) {
    const std::string folderPath = FolderPart(file.path);
    auto [at, fresh] = folders.try_emplace(FoldCase(folderPath));
    if (fresh) {
      auto opened = OpenFolderBelow(home, folderPath);
      if (opened)
        at->second = std::move(*opened);
      else if (!opened.error().missing() && opened.error().code != ENOTDIR)
        return Error::Because(JoinPath(home.path(), folderPath) + ": " + opened.error().reason);
    }
    if (!at->second) {
      found(file, FileCheck::Missing);
      continue;
    }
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
      if (opened.error().missing()) found(file, FileCheck::Missing);
      else if (opened.error().code == ELOOP || opened.error().code == EISDIR) found(file, FileCheck::Changed);
      else return Error::Because(JoinPath(folder.path(), FileNamePart(file.path)) + ": " + opened.error().reason);
      continue;
    }
    // The first four bytes apart, so that either state tag can stand there.
    uLong head = crc32(0, Z_NULL, 0), rest = crc32(0, Z_NULL, 0);
    uint64_t total = 0;
    for (;;) {
      auto got = (*opened)->read(buffer.data(), buffer.size());
      if (!got) return Error::Because(JoinPath(folder.path(), *name) + ": " + got.error().reason);
      if (*got == 0) break;
      const size_t from = total < 4 ? std::min<size_t>(4 - total, *got) : 0;
      if (from > 0) head = crc32(head, buffer.data(), static_cast<uInt>(from));
      if (from < *got) rest = crc32(rest, buffer.data() + from, static_cast<uInt>(*got - from));
      total += *got;
      if (total > file.size) break;
    }
    bool same = total == file.size && crc32_combine(head, rest, static_cast<z_off_t>(total - std::min<uint64_t>(total, 4))) == file.crc;
    if (!same && file.switched && total == file.size && total >= 4)
      for (const auto& tag : kTags)
        same = same || crc32_combine(crc32(0, tag, 4), rest, static_cast<z_off_t>(total - 4)) == file.crc;
    if (!same) found(file, FileCheck::Changed);
  }
  return {};
}

}  // namespace kestrel
