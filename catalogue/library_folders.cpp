#include "catalogue/library_folders.h"

#include <optional>

#include "platform/text.h"

namespace kestrel {

std::string LibraryFolderView::path(size_t row, bool sub) const {
  std::string folder = installation_.libraryFolders()[row].path;
  if (sub) folder += "UserLibraries\\";
  return folder;
}

LibraryFolderView::Slot& LibraryFolderView::slot(size_t row, bool sub) {
  Slot& s = slots_[row * 2 + (sub ? 1 : 0)];
  if (!s.opened) {
    s.opened = true;
    // A folder that cannot be opened holds no library here.
    if (!sub) {
      if (fs_.kind(path(row, sub)) == PathKind::Folder) s.folder = fs_.openFolder(path(row, sub)).valueOr(nullptr);
    } else if (Folder* parent = slot(row, false).folder.get()) {
      // Looked for inside its parent, which may hold thousands of libraries:
      // only the spellings of its name are taken from that listing.
      const std::optional<std::string> name = parent->findName("UserLibraries").valueOr(std::nullopt);
      if (name && parent->kind(*name) == PathKind::Folder) s.folder = parent->openFolder(*name).valueOr(nullptr);
    }
  }
  return s;
}

void LibraryFolderView::list(Slot& s) {
  s.listed = true;
  auto entries = s.folder->list("*");
  if (!entries) return;
  for (DirEntry& entry : *entries) {
    // Entries come in name order: of several that compare alike, the first
    // stays, as the file layer picks it.
    s.byFolded.emplace(FoldCase(entry.name), entry.kind);
    s.exact.emplace(std::move(entry.name), entry.kind);
  }
}

void LibraryFolderView::openAll() {
  for (size_t row = 1; row <= 3; ++row)
    for (bool sub : {false, true}) slot(row, sub);
}

void LibraryFolderView::listOpened() {
  for (Slot& s : slots_)
    if (s.folder && !s.listed) list(s);
}

bool LibraryFolderView::exists(size_t row, bool sub) { return slot(row, sub).folder != nullptr; }

bool LibraryFolderView::holdsFile(size_t row, bool sub, const std::string& name) {
  std::string folded;
  return holdsFile(row, sub, name, folded);
}

bool LibraryFolderView::holdsFile(size_t row, bool sub, const std::string& name, std::string& folded) {
  Slot& s = slot(row, sub);
  if (!s.folder) return false;
  if (!s.listed) {
    // One probe of the exact name is cheaper than listing a large folder
    // for it; a miss lists the folder once for every later name.
    const PathKind exact = s.folder->kind(name);
    if (exact != PathKind::Missing) return exact == PathKind::File;
    list(s);
  }
  if (auto hit = s.exact.find(name); hit != s.exact.end()) return hit->second == PathKind::File;
  if (folded.empty()) folded = FoldCase(name);
  const auto alike = s.byFolded.find(folded);
  return alike != s.byFolded.end() && alike->second == PathKind::File;
}

}  // namespace kestrel
