// Open folders below the installation folder by their relative paths, with
// the names each holds: a thousand files into one folder list it once.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "change/journal.h"
#include "platform/files/files.h"
#include "platform/hash_index.h"
#include "platform/packed_texts.h"
#include "platform/result.h"

namespace kestrel {

class FolderCache {
 public:
  // The names a folder holds are found by their folded spelling: those its
  // listing showed (or this change made) and those staged into it. A
  // reference stands for a listed name by its place among the cache's
  // listed names, for a staged one by its placement (with kStaged), whose
  // name it is then.
  static constexpr uint32_t kStaged = 0x80000000u;

  struct Entry {
    std::unique_ptr<Folder> handle;
    std::string relative;  // as spelt on disk, "\\" at the end, empty for the installation folder
    HashIndex names;
    bool listed = false;
    uint64_t device = 0;
    std::list<Entry*>::iterator open;  // its place among the open ones, while open
  };
  using Made = std::function<Status(const std::string&)>;

  // placements: where the names of staged files are; none when nothing is staged.
  explicit FolderCache(Folder& home, const Placements* placements = nullptr) : home_(home), placements_(placements) {}

  std::string_view text(uint32_t reference) const;

  // The reference of the name that folds to folded, or nullptr; it may be
  // given another reference of that name, and stays valid until a name is
  // added to the folder.
  uint32_t* findName(Entry& entry, std::string_view folded);

  // A name not yet in the folder, staged there as a placement.
  void addStaged(Entry& entry, std::string_view folded, size_t placement) {
    addName(entry, folded, kStaged | static_cast<uint32_t>(placement));
  }

  // The folder at relative, found (or with create made) inside its parent's
  // listing: a run of new folders side by side costs one listing of their
  // parent, not one lookup each. No link is followed. made is told of each
  // folder before it is made, and may refuse.
  Result<Entry*> get(const std::string& relative, bool create = false, const Made& made = {});

  // Reads the names of the folder, once; a folder that cannot be listed is
  // an error, never one that holds nothing.
  Status listNames(Entry& entry);

  void closeAll();

 private:
  static std::string Normal(const std::string& relative);
  Result<Entry*> find(const std::string& normal, bool create, const Made& made);
  Result<Entry*> reopen(Entry& entry, const std::string& normal);
  Entry* remember(const std::string& key, std::unique_ptr<Entry> entry);
  // Handles are capped: the one used longest ago is closed.
  void opened(Entry& entry);
  void used(Entry& entry) { open_.splice(open_.begin(), open_, entry.open); }
  void addListed(Entry& entry, std::string_view folded, std::string_view name);
  void addName(Entry& entry, std::string_view folded, uint32_t reference);

  Folder& home_;
  const Placements* placements_;
  PackedTexts listed_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;  // by folded relative path
  Entry* last_ = nullptr;
  std::string lastKey_;
  std::string lastAsked_;
  std::list<Entry*> open_;  // most recently used first
};

}  // namespace kestrel
