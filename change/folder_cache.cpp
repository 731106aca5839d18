/*
 * Turns a folder path below the installation folder into an open handle plus the names in it,
 * matched without regard to case. A lookup normalizes the path, then walks up to a parent it can
 * resolve and comes back down, opening or making one folder per level by its spelling on disk.
 * Entries stay known by their folded path while their handles come and go, so a known entry
 * without a handle is opened again through its parent. Names are held as numbers that point either
 * at a listed name or at a staged placement.
 */
#include "change/folder_cache.h"

#include <algorithm>
#include <cerrno>

#include "platform/ascii.h"
#include "platform/text.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

// Folder handles kept open while a change runs: an archive may spread its
// files over thousands of folders.
constexpr size_t kMaxOpenFolders = 64;

// Takes text that is already folded; "Maps" and "maps" hashed as they stand would miss each other.
size_t Hash(std::string_view folded) { return std::hash<std::string_view>{}(folded); }

// Whether name folds to folded; a name of ASCII characters is compared as it
// is, without making its folded text.
bool FoldsTo(std::string_view name, std::string_view folded) {
  if (!IsAscii(name)) return FoldCase(name) == folded;
  return EqualsIgnoringAsciiCase(name, folded);
}

}  // namespace

// The kStaged bit tells the two sources apart and must be cleared before the rest serves as a
// placement number.
std::string_view FolderCache::text(uint32_t reference) const {
  if (reference & kStaged) return placements_->name(reference & ~kStaged);
  return listed_[reference];
}

uint32_t* FolderCache::findName(Entry& entry, std::string_view folded) {
  return entry.names.find(Hash(folded), [&](uint32_t reference) { return FoldsTo(text(reference), folded); });
}

void FolderCache::addListed(Entry& entry, std::string_view folded, std::string_view name) {
  addName(entry, folded, static_cast<uint32_t>(listed_.add(name)));
}

// The table is handed references, not text, so it also gets a way to work out the hash of a
// reference it already holds.
void FolderCache::addName(Entry& entry, std::string_view folded, uint32_t reference) {
  entry.names.add(Hash(folded), reference, [this](uint32_t known) { return Hash(FoldCase(text(known))); });
}

Result<FolderCache::Entry*> FolderCache::get(const std::string& relative, bool create, const Made& made) {
  // A run of files into one folder asks for it by the same text.
  if (last_ && last_->handle && relative == lastAsked_) return last_;
  auto found = find(Normal(relative), create, made);
  if (found) lastAsked_ = relative;
  return found;
}

// Each part ends in "\", so "data\.\maps" becomes "data\maps\" and the installation folder itself
// is the empty text. The slicing in find and reopen relies on that ending.
std::string FolderCache::Normal(const std::string& relative) {
  std::string normal;
  for (const std::string& part : PathComponents(relative)) {
    // ".." is left in: the walk refuses it.
    if (part != ".") normal += part + "\\";
  }
  return normal;
}

// A failed listing leaves listed unset, so the next call tries again instead of taking the folder
// for empty.
Status FolderCache::listNames(Entry& entry) {
  if (entry.listed) return {};
  auto listed = entry.handle->list("*");
  if (!listed) return listed.error();
  entry.listed = true;
  for (const DirEntry& e : *listed) {
    // Of names alike, the first stays.
    const std::string folded = FoldCase(e.name);
    if (!findName(entry, folded)) addListed(entry, folded, e.name);
  }
  return {};
}

// Entries and their names survive; a null handle is what tells find to open the folder again.
void FolderCache::closeAll() {
  for (Entry* entry : open_) entry->handle.reset();
  open_.clear();
}

// Opened again inside its parent, itself found (and opened) so.
Result<FolderCache::Entry*> FolderCache::reopen(Entry& entry, const std::string& normal) {
  Result<std::unique_ptr<Folder>> handle = Error::FromErrno(ENOENT);
  if (entry.relative.empty()) {
    handle = home_.openFolder(".", false);
  } else {
    const size_t cut = normal.find_last_of('\\', normal.size() - 2);
    auto parent = find(cut == std::string::npos ? std::string() : normal.substr(0, cut + 1), false, {});
    if (!parent) return parent.error();
    const std::string& relative = entry.relative;
    // The search starts before the final "\": for "Data\Maps\" it stops at 4, so from is 5 and the
    // four characters "Maps" are opened, in the spelling on disk rather than the one asked for.
    const size_t at = relative.find_last_of('\\', relative.size() - 2);
    const size_t from = at == std::string::npos ? 0 : at + 1;
    handle = (*parent)->handle->openFolder(relative.substr(from, relative.size() - from - 1), false);
  }
  if (!handle) return handle.error();
  entry.handle = std::move(*handle);
  opened(entry);
  return &entry;
}

Result<FolderCache::Entry*> FolderCache::find(const std::string& normal, bool create, const Made& made) {
  // As each part ends in "\", these two tests catch ".." as a whole part anywhere, yet let a name
  // such as "a..\" through.
  if (normal.find("..\\") == 0 || normal.find("\\..\\") != std::string::npos)
    return Error::Because("the path leads out of the installation folder");
  const std::string key = FoldCase(normal);
  if (last_ && key == lastKey_ && last_->handle) return last_;
  Entry* entry = nullptr;
  if (auto known = entries_.find(key); known != entries_.end()) {
    entry = known->second.get();
    if (!entry->handle) {
      if (auto again = reopen(*entry, normal); !again) return again.error();
    } else {
      used(*entry);
    }
  } else if (normal.empty()) {
    auto root = std::make_unique<Entry>();
    auto handle = home_.openFolder(".", false);
    if (!handle) return handle.error();
    root->handle = std::move(*handle);
    entry = remember(key, std::move(root));
    opened(*entry);
  } else {
    const size_t cut = normal.find_last_of('\\', normal.size() - 2);
    const std::string parentPath = cut == std::string::npos ? std::string() : normal.substr(0, cut + 1);
    const std::string leaf = normal.substr(parentPath.size(), normal.size() - parentPath.size() - 1);
    // Passing create and made on lets missing parents be made from the top down; the recursion
    // ends at the empty path or at a known folder.
    auto found = find(parentPath, create, made);
    if (!found) return found.error();
    Entry& parent = **found;
    // A folder that could not be listed is not one without the name: making
    // it again would put a second tree beside the first.
    if (Status listed = listNames(parent); !listed) return listed.error();
    std::string actual = leaf;
    bool fresh = false;
    const std::string foldedLeaf = FoldCase(leaf);
    if (const uint32_t* known = findName(parent, foldedLeaf)) {
      actual = text(*known);
      const auto attributes = parent.handle->attributes(actual);
      const std::string path = JoinPath(parent.handle->path(), actual);
      if (!attributes) return attributes.error();
      // Following a link could lead outside the installation folder, so the walk stops here.
      if (*attributes && (**attributes & AttrReparsePoint)) return Error::Because(path + " is a symbolic link");
      if (*attributes && !(**attributes & AttrDirectory)) return Error::Because(path + " is no folder");
    } else {
      if (!create) return Error::FromErrno(ENOENT);
      // made hears of the folder before it exists, and its error stops the walk with this folder
      // not made.
      if (made)
        if (Status agreed = made(parent.relative + leaf + "\\"); !agreed) return agreed.error();
      const Status madeFolder = parent.handle->makeFolder(leaf);
      // EEXIST means the folder appeared after the parent was listed. It is used, but not as
      // fresh, so its contents are still listed when needed; a folder made here starts out empty
      // and skips that.
      if (!madeFolder && madeFolder.error().code != EEXIST) return madeFolder.error();
      fresh = static_cast<bool>(madeFolder);
      addListed(parent, foldedLeaf, leaf);
    }
    auto child = std::make_unique<Entry>();
    auto handle = parent.handle->openFolder(actual, false);
    if (!handle) return handle.error();
    child->handle = std::move(*handle);
    child->relative = parent.relative + actual + "\\";
    child->listed = fresh;
    entry = remember(key, std::move(child));
    opened(*entry);
  }
  if (entry->device == 0) {
    const auto id = entry->handle->selfIdentity();
    if (!id) return id.error();
    entry->device = id->device;
  }
  last_ = entry;
  lastKey_ = key;
  return entry;
}

// The key must be new: emplace keeps an existing entry, and raw could then point at a freed one.
// The map owns entries through pointers, so raw stays good as the map grows.
FolderCache::Entry* FolderCache::remember(const std::string& key, std::unique_ptr<Entry> entry) {
  Entry* raw = entry.get();
  entries_.emplace(key, std::move(entry));
  return raw;
}

// The newest handle goes to the front, and a 65th open folder closes the one at the back. A closed
// entry's place in open_ is no longer valid, so its handle must be tested first; an Entry kept
// across later lookups may have lost its handle too.
void FolderCache::opened(Entry& entry) {
  open_.push_front(&entry);
  entry.open = open_.begin();
  if (open_.size() <= kMaxOpenFolders) return;
  Entry* oldest = open_.back();
  open_.pop_back();
  oldest->handle.reset();
}

}  // namespace kestrel
