#include "platform/file_change.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <list>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "platform/text.h"
#include "platform/windows_path.h"

namespace kestrel {

namespace {

constexpr const char* kJournal = "journal";
constexpr const char* kHeader = "kestrel change 1";
// Folder handles kept open while a change runs: an archive may spread its
// files over thousands of folders.
constexpr size_t kMaxOpenFolders = 64;

// The files a change puts in place, as it stages them or as its journal
// lists them. A change may bring a hundred thousand, so each is a fixed
// record: the names lie back to back in one text, and folders and devices,
// which the files share, are each kept once.
class Placements {
 public:
  size_t size() const { return records_.size(); }
  void clear() { *this = Placements(); }
  void reserve(size_t records, size_t nameBytes) {
    records_.reserve(records);
    names_.reserve(nameBytes);
  }

  // The new placement's number, or nothing when its devices are more than
  // a record can tell apart.
  std::optional<size_t> add(std::string_view folder, std::string_view name, size_t slot, const FileIdentity& staged) {
    Record r{};
    const auto device = deviceIndex(staged.device);
    if (!device) return std::nullopt;
    r.stagedDevice = *device;
    r.stagedInode = staged.inode;
    r.folder = intern(folder);
    r.slot = slot;
    names_.append(name);
    r.nameEnd = names_.size();
    records_.push_back(r);
    return records_.size() - 1;
  }

  // Below the installation folder as spelt there, "\" at the end.
  const std::string& folder(size_t i) const { return folders_[records_[i].folder]; }
  // As in place.
  std::string_view name(size_t i) const {
    const size_t start = i == 0 ? 0 : records_[i - 1].nameEnd;
    return std::string_view(names_).substr(start, records_[i].nameEnd - start);
  }
  // Its name in the staging folder.
  size_t slot(size_t i) const { return records_[i].slot; }
  FileIdentity staged(size_t i) const { return {devices_[records_[i].stagedDevice], records_[i].stagedInode}; }
  bool replaces(size_t i) const { return records_[i].replaces; }
  FileIdentity old(size_t i) const { return {devices_[records_[i].oldDevice], records_[i].oldInode}; }
  // The replaced file has a second name in the staging folder.
  bool linked(size_t i) const { return records_[i].linked; }

  bool restage(size_t i, size_t slot, const FileIdentity& staged) {
    const auto device = deviceIndex(staged.device);
    if (!device) return false;
    records_[i].slot = slot;
    records_[i].stagedDevice = *device;
    records_[i].stagedInode = staged.inode;
    return true;
  }
  void setReplaces(size_t i, bool replaces) { records_[i].replaces = replaces; }
  bool setOld(size_t i, const FileIdentity& old) {
    const auto device = deviceIndex(old.device);
    if (!device) return false;
    records_[i].oldDevice = *device;
    records_[i].oldInode = old.inode;
    return true;
  }
  void setLinked(size_t i, bool linked) { records_[i].linked = linked; }

 private:
  struct Record {
    uint64_t nameEnd;  // past its name in names_
    uint64_t stagedInode;
    uint64_t oldInode;
    uint32_t folder;  // in folders_
    uint32_t slot;
    uint16_t stagedDevice, oldDevice;  // in devices_
    bool replaces, linked;
  };

  std::optional<uint16_t> deviceIndex(uint64_t device) {
    for (size_t i = 0; i < devices_.size(); ++i)
      if (devices_[i] == device) return static_cast<uint16_t>(i);
    if (devices_.size() > UINT16_MAX) return std::nullopt;
    devices_.push_back(device);
    return static_cast<uint16_t>(devices_.size() - 1);
  }

  // Files come in runs into one folder: only the latest folders are looked
  // through, and one met again after many others is kept again.
  uint32_t intern(std::string_view folder) {
    constexpr size_t kLooked = 16;
    for (size_t i = folders_.size(); i-- > 0 && folders_.size() - i <= kLooked;)
      if (folders_[i] == folder) return static_cast<uint32_t>(i);
    folders_.emplace_back(folder);
    return static_cast<uint32_t>(folders_.size() - 1);
  }

  std::vector<Record> records_;
  std::string names_;
  std::vector<std::string> folders_;
  std::vector<uint64_t> devices_;
};

struct Removal {
  std::string relative;
  bool folder = false;
  std::optional<FileIdentity> identity;  // when it was there as the journal was written
};

std::string SlotName(size_t slot) { return std::to_string(slot); }
std::string OldName(size_t slot) { return std::to_string(slot) + ".old"; }

// Staged files lie in sub-folders of the staging folder, a few hundred to
// each: in one folder of thousands every file's creation and move costs more.
constexpr size_t kShardSize = 64;

class Shards {
 public:
  explicit Shards(Folder& staging) : staging_(staging) {}

  // The sub-folder of a slot, made when asked to; nullptr (errno set) when
  // it is not there or cannot be opened. Slots are mostly taken in order, so
  // the last one stays open.
  Folder* of(size_t slot, bool create = false) {
    const size_t shard = slot / kShardSize;
    if (current_ && shard == shard_) return current_.get();
    current_.reset();
    const std::string name = std::to_string(shard);
    if (create && !staging_.makeFolder(name) && errno != EEXIST) return nullptr;
    current_ = staging_.openFolder(name, false);
    shard_ = shard;
    return current_.get();
  }
  std::optional<FileIdentity> identity(const std::string& name, size_t slot) {
    Folder* folder = of(slot);
    return folder ? folder->identity(name) : std::nullopt;
  }
  void close() { current_.reset(); }

 private:
  Folder& staging_;
  std::unique_ptr<Folder> current_;
  size_t shard_ = 0;
};

std::string IdText(const FileIdentity& id) { return std::to_string(id.device) + ":" + std::to_string(id.inode); }

std::optional<FileIdentity> ParseId(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  FileIdentity id;
  const char* end = text.data() + colon;
  if (std::from_chars(text.data(), end, id.device).ptr != end) return std::nullopt;
  end = text.data() + text.size();
  if (std::from_chars(text.data() + colon + 1, end, id.inode).ptr != end) return std::nullopt;
  return id;
}

std::optional<size_t> ParseNumber(std::string_view text) {
  size_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || std::from_chars(text.data(), end, value).ptr != end) return std::nullopt;
  return value;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) break;
    start = tab + 1;
  }
  return fields;
}

// The folder part (ending in "\", or empty) and the last component.
std::pair<std::string, std::string> SplitLast(std::string relative) {
  while (!relative.empty() && IsPathSeparator(relative.back())) relative.pop_back();
  return {FolderPart(relative), FileNamePart(relative)};
}

std::string Join(const std::string& folder, const std::string& name) { return JoinPath(folder, name); }

// Journal texts hold one record a line and fields split by tabs; names
// holding either cannot be Windows names anyway.
bool Recordable(std::string_view text) { return text.find_first_of("\t\n") == std::string_view::npos; }

// Whether name folds to folded; a name of ASCII characters is compared as it
// is, without making its folded text.
bool FoldsTo(std::string_view name, std::string_view folded) {
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return FoldCase(name) == folded;
  if (name.size() != folded.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 32) : name[i];
    if (c != folded[i]) return false;
  }
  return true;
}

// Open folders below the installation folder by their relative paths, with
// the names each holds: a thousand files into one folder list it once.
class FolderCache {
 public:
  // The names a folder holds, found by their folded spelling: those its
  // listing showed (or this change made) and those staged into it. A slot
  // holds a reference and 1, 0 when free: a listed name by its place among
  // the cache's listed names, a staged one by its placement, whose name it
  // is then.
  struct NameTable {
    std::vector<uint32_t> slots;
    size_t count = 0;
  };
  static constexpr uint32_t kStaged = 0x80000000u;

  struct Entry {
    std::unique_ptr<Folder> handle;
    std::string relative;  // as spelt on disk, "\\" at the end, empty for the installation folder
    NameTable names;
    bool listed = false;
    uint64_t device = 0;
    std::list<Entry*>::iterator open;  // its place among the open ones, while open
  };
  using Made = std::function<Status(const std::string&)>;

  // placements: where the names of staged files are; none when nothing is staged.
  explicit FolderCache(Folder& home, const Placements* placements = nullptr) : home_(home), placements_(placements) {}

  std::string_view text(uint32_t reference) const {
    if (reference & kStaged) return placements_->name(reference & ~kStaged);
    const size_t start = reference == 0 ? 0 : listed_[reference - 1];
    return std::string_view(listedText_).substr(start, listed_[reference] - start);
  }

  // The slot of the name that folds to folded, or nullptr. The slot stays
  // valid until a name is added to the folder.
  uint32_t* findName(Entry& entry, std::string_view folded) {
    NameTable& table = entry.names;
    if (table.slots.empty()) return nullptr;
    const size_t mask = table.slots.size() - 1;
    for (size_t at = Hash(folded) & mask; table.slots[at] != 0; at = (at + 1) & mask)
      if (FoldsTo(text(table.slots[at] - 1), folded)) return &table.slots[at];
    return nullptr;
  }

  // A name not yet in the folder, listed or made there.
  void addListed(Entry& entry, std::string_view folded, std::string_view name) {
    listedText_.append(name);
    listed_.push_back(listedText_.size());
    addName(entry, folded, static_cast<uint32_t>(listed_.size() - 1));
  }
  // A name not yet in the folder, staged there as a placement.
  void addStaged(Entry& entry, std::string_view folded, size_t placement) {
    addName(entry, folded, kStaged | static_cast<uint32_t>(placement));
  }

  // The folder at relative, found (or with create made) inside its parent's
  // listing: a run of new folders side by side costs one listing of their
  // parent, not one lookup each. No link is followed.
  Result<Entry*> get(const std::string& relative, bool create = false, const Made& made = {}) {
    // A run of files into one folder asks for it by the same text.
    if (last_ && last_->handle && relative == lastAsked_) return last_;
    auto found = find(Normal(relative), create, made);
    if (found) lastAsked_ = relative;
    return found;
  }

  static std::string Normal(const std::string& relative) {
    std::string normal;
    size_t start = 0;
    while (start < relative.size()) {
      size_t end = relative.find_first_of("\\/", start);
      if (end == std::string::npos) end = relative.size();
      const std::string part = relative.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      // Left in: the walk refuses it.
      normal += part + "\\";
    }
    return normal;
  }

  void listNames(Entry& entry) {
    if (entry.listed) return;
    entry.listed = true;
    if (auto listed = entry.handle->list("*")) {
      for (const DirEntry& e : *listed) {
        // Of names alike, the first stays.
        const std::string folded = FoldCase(e.name);
        if (!findName(entry, folded)) addListed(entry, folded, e.name);
      }
    }
  }

  void closeAll() {
    for (Entry* entry : open_) entry->handle.reset();
    open_.clear();
  }

 private:
  Result<Entry*> find(const std::string& normal, bool create, const Made& made) {
    if (normal.find("..\\") == 0 || normal.find("\\..\\") != std::string::npos)
      return Error::Because("the path leads out of the installation folder");
    const std::string key = FoldCase(normal);
    if (last_ && key == lastKey_ && last_->handle) return last_;
    Entry* entry = nullptr;
    if (auto known = entries_.find(key); known != entries_.end()) {
      entry = known->second.get();
      if (!entry->handle) {
        // Opened again inside its parent, itself found (and opened) so.
        if (entry->relative.empty()) {
          entry->handle = home_.openFolder(".", false);
        } else {
          const size_t cut = normal.find_last_of('\\', normal.size() - 2);
          auto parent = find(cut == std::string::npos ? std::string() : normal.substr(0, cut + 1), false, {});
          if (!parent) return parent.error();
          const std::string& relative = entry->relative;
          const size_t at = relative.find_last_of('\\', relative.size() - 2);
          const size_t from = at == std::string::npos ? 0 : at + 1;
          entry->handle = (*parent)->handle->openFolder(relative.substr(from, relative.size() - from - 1), false);
        }
        if (!entry->handle) return Error::FromErrno();
        opened(*entry);
      } else {
        used(*entry);
      }
    } else if (normal.empty()) {
      auto root = std::make_unique<Entry>();
      root->handle = home_.openFolder(".", false);
      if (!root->handle) return Error::FromErrno();
      entry = remember(key, std::move(root));
      opened(*entry);
    } else {
      const size_t cut = normal.find_last_of('\\', normal.size() - 2);
      const std::string parentPath = cut == std::string::npos ? std::string() : normal.substr(0, cut + 1);
      const std::string leaf = normal.substr(parentPath.size(), normal.size() - parentPath.size() - 1);
      auto found = find(parentPath, create, made);
      if (!found) return found.error();
      Entry& parent = **found;
      listNames(parent);
      std::string actual = leaf;
      bool fresh = false;
      const std::string foldedLeaf = FoldCase(leaf);
      if (const uint32_t* known = findName(parent, foldedLeaf)) {
        actual = text(*known - 1);
        const auto attributes = parent.handle->attributes(actual);
        const std::string path = Join(parent.handle->path(), actual);
        if (attributes && (*attributes & AttrReparsePoint)) return Error::Because(path + " is a symbolic link");
        if (attributes && !(*attributes & AttrDirectory)) return Error::Because(path + " is no folder");
      } else {
        if (!create) return Error::FromErrno(ENOENT);
        if (made)
          if (Status agreed = made(parent.relative + leaf + "\\"); !agreed) return agreed.error();
        if (!parent.handle->makeFolder(leaf) && errno != EEXIST) return Error::FromErrno();
        addListed(parent, foldedLeaf, leaf);
        fresh = true;
      }
      auto child = std::make_unique<Entry>();
      child->handle = parent.handle->openFolder(actual, false);
      if (!child->handle) return Error::FromErrno();
      child->relative = parent.relative + actual + "\\";
      child->listed = fresh;
      entry = remember(key, std::move(child));
      opened(*entry);
    }
    if (entry->device == 0)
      if (auto id = entry->handle->selfIdentity()) entry->device = id->device;
    last_ = entry;
    lastKey_ = key;
    return entry;
  }

  Entry* remember(const std::string& key, std::unique_ptr<Entry> entry) {
    Entry* raw = entry.get();
    entries_.emplace(key, std::move(entry));
    return raw;
  }

  // Handles are capped: the one used longest ago is closed.
  void opened(Entry& entry) {
    open_.push_front(&entry);
    entry.open = open_.begin();
    if (open_.size() <= kMaxOpenFolders) return;
    Entry* oldest = open_.back();
    open_.pop_back();
    oldest->handle.reset();
  }
  void used(Entry& entry) { open_.splice(open_.begin(), open_, entry.open); }

  static size_t Hash(std::string_view folded) { return std::hash<std::string_view>{}(folded); }

  void addName(Entry& entry, std::string_view folded, uint32_t reference) {
    NameTable& table = entry.names;
    // At most seven tenths full.
    if ((table.count + 1) * 10 > table.slots.size() * 7) {
      std::vector<uint32_t> old = std::move(table.slots);
      table.slots.assign(std::max<size_t>(16, 2 * old.size()), 0);
      for (const uint32_t slot : old)
        if (slot != 0) place(table, FoldCase(text(slot - 1)), slot);
    }
    place(table, folded, reference + 1);
    ++table.count;
  }

  static void place(NameTable& table, std::string_view folded, uint32_t slot) {
    const size_t mask = table.slots.size() - 1;
    size_t at = Hash(folded) & mask;
    while (table.slots[at] != 0) at = (at + 1) & mask;
    table.slots[at] = slot;
  }

  Folder& home_;
  const Placements* placements_;
  std::string listedText_;       // the listed names back to back
  std::vector<uint64_t> listed_;  // where each ends in listedText_
  std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;  // by folded relative path
  Entry* last_ = nullptr;
  std::string lastKey_;
  std::string lastAsked_;
  std::list<Entry*> open_;  // most recently used first
};

// The journal of a change, as written or as read back.
struct JournalContent {
  bool valid = false;  // a journal of ours
  ChangeKind kind = ChangeKind::Install;
  bool committed = false;
  bool aborted = false;
  std::vector<std::string> folders;
  Placements placements;
  std::vector<Removal> removals;
};

void AppendPlacementRecord(std::string& out, const Placements& placements, size_t i) {
  out += "place\t" + SlotName(placements.slot(i)) + "\t" + IdText(placements.staged(i)) + "\t" +
         (placements.replaces(i) ? IdText(placements.old(i)) : "-") + "\t" + (placements.linked(i) ? "1" : "0") + "\t";
  out += placements.folder(i);
  out += '\t';
  out += placements.name(i);
  out += '\n';
}

std::string RemovalRecord(const Removal& r) {
  return std::string(r.folder ? "rmdir\t" : "delete\t") + (r.identity ? IdText(*r.identity) : "-") + "\t" +
         r.relative + "\n";
}

JournalContent ReadJournal(Folder& staging) {
  JournalContent content;
  auto file = staging.openRead(kJournal);
  if (!file) return content;
  uLong crc = crc32(0L, Z_NULL, 0);
  bool first = true;
  bool stop = false;
  // One record a line; only whole lines count: a crash may cut the last one short.
  const auto take = [&](std::string_view line) {
    const std::vector<std::string_view> f = Fields(line);
    if (content.committed) {
      if (line == "abort") content.aborted = true;
      return;
    }
    if (!first && f[0] == "commit" && f.size() == 2) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "%08lx", static_cast<unsigned long>(crc));
      // A commit record counts only over the very records it was written after.
      content.committed = f[1] == expected;
      if (!content.committed) stop = true;
      return;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(line.data()), static_cast<uInt>(line.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>("\n"), 1);
    if (first) {
      first = false;
      if (f.size() != 2 || f[0] != kHeader || (f[1] != "install" && f[1] != "uninstall")) {
        stop = true;
        return;
      }
      content.valid = true;
      content.kind = f[1] == "install" ? ChangeKind::Install : ChangeKind::Uninstall;
    } else if (f[0] == "folder" && f.size() == 2) {
      content.folders.emplace_back(f[1]);
    } else if (f[0] == "place" && f.size() == 7) {
      const auto slot = ParseNumber(f[1]);
      const auto staged = ParseId(f[2]);
      if (!slot || !staged) return;
      std::optional<FileIdentity> old;
      if (f[3] != "-") {
        old = ParseId(f[3]);
        if (!old) return;
      }
      const auto placement = content.placements.add(f[5], f[6], *slot, *staged);
      if (!placement) return;
      if (old) {
        content.placements.setReplaces(*placement, true);
        content.placements.setOld(*placement, *old);
      }
      content.placements.setLinked(*placement, f[4] == "1");
    } else if ((f[0] == "delete" || f[0] == "rmdir") && f.size() == 3) {
      Removal r;
      r.folder = f[0] == "rmdir";
      if (f[1] != "-") r.identity = ParseId(f[1]);
      r.relative = std::string(f[2]);
      content.removals.push_back(std::move(r));
    }
  };
  // Read in pieces: the journal of a large change runs to megabytes.
  std::string pending;
  char buffer[65536];
  while (!stop) {
    const int64_t got = file->read(buffer, sizeof buffer);
    if (got <= 0) break;
    pending.append(buffer, static_cast<size_t>(got));
    size_t start = 0;
    for (size_t end = pending.find('\n'); end != std::string::npos && !stop;
         start = end + 1, end = pending.find('\n', start))
      take(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
  }
  return content;
}

enum class Deletion { Done, Missing, Failed };

// Deletes what a removal names, reached from the installation folder down
// without following a link, and only if it is still the file recorded.
Deletion Delete(Folder& home, const Removal& removal, Error& why) {
  auto [parentPath, leaf] = SplitLast(removal.relative);
  if (leaf.empty() || leaf == "..") {
    why = Error::Because("the path leads out of the installation folder");
    return Deletion::Failed;
  }
  auto parent = OpenFolderBelow(home, parentPath);
  if (!parent) {
    why = parent.error();
    return why.code == ENOENT ? Deletion::Missing : Deletion::Failed;
  }
  const auto name = (*parent)->findName(leaf);
  if (!name) return Deletion::Missing;
  if (removal.identity && (*parent)->identity(*name) != removal.identity) return Deletion::Missing;
  const bool removed = removal.folder ? (*parent)->removeFolder(*name) : (*parent)->deleteFile(*name);
  if (removed) return Deletion::Done;
  why = Error::FromErrno();
  return Deletion::Failed;
}

// Takes back what placements put in place, last first: a file of ours in
// place goes, and the file it replaced comes back.
size_t UndoPlacements(Folder& home, Folder& staging, const Placements& placements, std::vector<std::string>& problems) {
  FolderCache folders(home);
  Shards shards(staging);
  size_t undone = 0;
  for (size_t i = placements.size(); i-- > 0;) {
    const size_t slot = placements.slot(i);
    const std::string name(placements.name(i));
    const bool oldKept = shards.identity(OldName(slot), slot).has_value();
    auto entry = folders.get(placements.folder(i));
    if (!entry) {
      if (oldKept) problems.push_back(Join(home.path(), placements.folder(i) + name) + ": " + entry.error().reason);
      continue;
    }
    Folder& folder = *(*entry)->handle;
    const auto current = folder.identity(name);
    bool ok = true;
    if (current == placements.staged(i)) {
      ok = oldKept ? shards.of(slot)->move(OldName(slot), folder, name) : folder.deleteFile(name);
      if (ok) ++undone;
    } else if (!current && oldKept) {
      ok = shards.of(slot)->move(OldName(slot), folder, name);
    }
    if (!ok) problems.push_back(Join(folder.path(), name) + ": " + Error::FromErrno().reason);
  }
  return undone;
}

// Puts in place what is still staged.
size_t CompletePlacements(Folder& home, Folder& staging, const Placements& placements,
                          std::vector<std::string>& problems) {
  FolderCache folders(home);
  Shards shards(staging);
  size_t placed = 0;
  for (size_t i = 0; i < placements.size(); ++i) {
    const size_t slot = placements.slot(i);
    const std::string name(placements.name(i));
    if (shards.identity(SlotName(slot), slot) != placements.staged(i)) continue;
    auto entry = folders.get(placements.folder(i), true);
    if (!entry) {
      problems.push_back(Join(home.path(), placements.folder(i) + name) + ": " + entry.error().reason);
      continue;
    }
    if (shards.of(slot)->move(SlotName(slot), *(*entry)->handle, name)) {
      ++placed;
    } else {
      problems.push_back(Join((*entry)->handle->path(), name) + ": " + Error::FromErrno().reason);
    }
  }
  return placed;
}

// Removes the staging folder with whatever it holds, and folders the change
// made (last first, each only when empty). The journal goes after the
// folders it names and before the staging folder, so a crash on the way
// leaves either the journal to do it again or nothing to do.
size_t Dismantle(Folder& home, std::unique_ptr<Folder> staging, const std::vector<std::string>& created,
                 bool journalFirst) {
  size_t removed = 0;
  if (staging && journalFirst) staging->deleteFile(kJournal);
  if (staging) {
    if (auto entries = staging->list("*")) {
      for (const DirEntry& e : *entries) {
        if (e.name == kJournal) continue;
        if (e.kind == PathKind::Folder && !e.link) {
          // A shard: its staged files (and second names of replaced ones) go first.
          if (auto shard = staging->openFolder(e.name, false)) {
            if (auto staged = shard->list("*"))
              for (const DirEntry& f : *staged)
                if (shard->deleteFile(f.name) && f.name.find('.') == std::string::npos) ++removed;
          }
          staging->removeFolder(e.name);
        } else {
          staging->deleteFile(e.name);
        }
      }
    }
  }
  for (auto folder = created.rbegin(); folder != created.rend(); ++folder) {
    auto [parentPath, leaf] = SplitLast(*folder);
    if (auto parent = OpenFolderBelow(home, parentPath)) (*parent)->removeFolder(leaf);
  }
  if (staging && !journalFirst) staging->deleteFile(kJournal);
  staging.reset();
  home.removeFolder(kChangeFolder);
  return removed;
}

// Completes or undoes what a change that did not end left.
Recovery RecoverChange(Folder& home) {
  Recovery recovery;
  const auto attributes = home.attributes(kChangeFolder);
  if (!attributes) return recovery;
  if (!(*attributes & AttrDirectory)) {
    // Not ours to follow: whatever stands under our name is only removed.
    home.deleteFile(kChangeFolder);
    return recovery;
  }
  auto staging = home.openFolder(kChangeFolder, false);
  if (!staging) {
    recovery.problems.push_back(Join(home.path(), kChangeFolder) + ": " + Error::FromErrno().reason);
    return recovery;
  }
  const JournalContent journal = ReadJournal(*staging);
  recovery.kind = journal.kind;
  if (!journal.valid) {
    // Made, or finished, without a journal: nothing in place depends on it.
    recovery.leftovers = Dismantle(home, std::move(staging), {}, false);
    return recovery;
  }
  if (journal.committed && !journal.aborted) {
    recovery.outcome = Recovery::Outcome::Completed;
    recovery.files = CompletePlacements(home, *staging, journal.placements, recovery.problems);
    for (const Removal& removal : journal.removals) {
      Error why;
      const Deletion done = Delete(home, removal, why);
      if (done == Deletion::Done) ++recovery.files;
      if (done == Deletion::Failed) recovery.problems.push_back(Join(home.path(), removal.relative) + ": " + why.reason);
    }
    Dismantle(home, std::move(staging), {}, true);
  } else {
    recovery.outcome = Recovery::Outcome::Undone;
    recovery.files = UndoPlacements(home, *staging, journal.placements, recovery.problems);
    Dismantle(home, std::move(staging), journal.folders, false);
  }
  return recovery;
}

bool IsLegacyTemporary(const std::string& name, const char* suffix) {
  return name.rfind("~kestrel-", 0) == 0 && name.size() > 13 && name.compare(name.size() - 4, 4, suffix) == 0;
}

// Earlier versions staged files beside their destinations as
// ~kestrel-PROCESS-N.tmp and set replaced files aside as .bak; a killed run
// left them there. The temporary files are removed; a set-aside file may be
// the only copy of what it replaced, so it stays and is named.
void SweepLegacyLeftovers(Folder& home, Recovery& recovery) {
  std::vector<std::string> folders = {"", "PureLibraries\\UserLibraries\\", "Residents\\", "Help\\", "Examples\\"};
  for (const char* parent : {"Subsystems\\", "Examples\\"}) {
    auto opened = OpenFolderBelow(home, parent);
    if (!opened) continue;
    auto entries = (*opened)->list("*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.link || e.kind != PathKind::Folder) continue;
      folders.push_back(std::string(parent) + e.name + (std::string(parent) == "Subsystems\\" ? "\\Purelibraries\\" : "\\"));
    }
  }
  for (const std::string& relative : folders) {
    auto folder = OpenFolderBelow(home, relative);
    if (!folder) continue;
    auto entries = (*folder)->list("~kestrel-*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      if (e.kind != PathKind::File || e.link) continue;
      if (IsLegacyTemporary(e.name, ".tmp") && (*folder)->deleteFile(e.name)) ++recovery.leftovers;
      if (IsLegacyTemporary(e.name, ".bak")) recovery.keptAside.push_back(Join((*folder)->path(), e.name));
    }
  }
}

std::string Count(size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

std::string Recovery::summary(const std::string& home) const {
  std::string line;
  const bool install = kind == ChangeKind::Install;
  if (outcome == Outcome::Completed) {
    line = install ? "An interrupted installation into " + home + " was completed: " + Count(files, "file", "files") +
                         " put in place."
                   : "An interrupted uninstall in " + home + " was completed: " + Count(files, "file", "files") +
                         " deleted.";
  } else if (outcome == Outcome::Undone) {
    line = install ? "An interrupted installation into " + home + " was undone: the installation is as it was before."
                   : "An interrupted uninstall in " + home + " was called off before it deleted anything.";
  }
  auto add = [&line](const std::string& sentence) { line += (line.empty() ? "" : " ") + sentence; };
  if (leftovers) add("Removed " + Count(leftovers, "temporary file", "temporary files") + " left by an earlier run.");
  if (!keptAside.empty())
    add("Kept " + Count(keptAside.size(), "file", "files") +
        " that an earlier version set aside while replacing it; it may be the only copy of the replaced file: " +
        keptAside.front() + (keptAside.size() > 1 ? " and others." : "."));
  if (!problems.empty())
    add("Could not finish " + Count(problems.size(), "file", "files") + ": " + problems.front() +
        (problems.size() > 1 ? " and others." : "."));
  return line;
}

Result<std::unique_ptr<InstallationLock>> InstallationLock::Take(FileSystem& fs, const std::string& home,
                                                                 const LockWaiter& wait) {
  if (home.empty()) return Error::Because("no installation folder");
  auto folder = fs.openFolder(home);
  if (!folder) return Error::FromErrno();
  if (!folder->tryLock()) {
    if (errno != EWOULDBLOCK) return Error::FromErrno();
    if (!wait) return Error::FromErrno(EWOULDBLOCK);
    if (!wait([&folder] { return folder->tryLock(); })) return Error::Because("gave up waiting for another program");
  }
  std::unique_ptr<InstallationLock> lock(new InstallationLock(std::move(folder), home));
  lock->recovery_ = RecoverChange(*lock->home_);
  return lock;
}

Result<std::unique_ptr<InstallationLock>> TakeInstallationLock(FileSystem& fs, const std::string& home, Interaction& ui) {
  auto lock = InstallationLock::Take(fs, home, [&](const std::function<bool()>& tryAgain) {
    return ui.waitUntil("Waiting for another program to finish its change to " + home + " ...", tryAgain);
  });
  if (lock && !(*lock)->recovery().empty()) ui.notice((*lock)->recovery().summary(home));
  return lock;
}

Recovery RecoverInstallation(FileSystem& fs, const std::string& home) {
  auto lock = InstallationLock::Take(fs, home, {});
  if (!lock) return {};
  Recovery recovery = (*lock)->recovery();
  SweepLegacyLeftovers((*lock)->home(), recovery);
  return recovery;
}

// --- the change ---

// Writes staged files to the disk in the background while more are staged,
// so that the sync before the commit finds little left to write.
class WriteBehind {
 public:
  explicit WriteBehind(std::unique_ptr<Folder> folder) : folder_(std::move(folder)) {
    if (folder_) thread_ = std::thread([this] { run(); });
  }
  ~WriteBehind() { stop(); }
  void stop() {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void run() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!wake_.wait_for(hold, std::chrono::milliseconds(50), [this] { return stopping_; })) {
      hold.unlock();
      folder_->writeBack();
      hold.lock();
    }
  }

  std::unique_ptr<Folder> folder_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

struct FileChange::State {
  State(InstallationLock& l, ChangeKind k) : lock(l), kind(k), folders(l.home(), &placements) {}

  Status append(const std::string& text) {
    if (journal->write(text.data(), text.size()) != static_cast<int64_t>(text.size())) return Error::FromErrno();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return {};
  }

  InstallationLock& lock;
  ChangeKind kind;
  Placements placements;  // before folders, which read their names
  FolderCache folders;
  std::unique_ptr<Folder> staging;
  std::unique_ptr<Shards> shards;
  uint64_t stagingDevice = 0;
  std::unique_ptr<File> journal;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::string> created;
  std::vector<Removal> removals;
  size_t nextSlot = 0;
  bool committed = false;  // a commit record may be on disk
  bool finished = false;
  std::unique_ptr<WriteBehind> writeBehind;
  std::function<void(size_t, size_t)> progress;
};

FileChange::FileChange(InstallationLock& lock, ChangeKind kind) : state_(std::make_unique<State>(lock, kind)) {}

Result<std::unique_ptr<FileChange>> FileChange::Begin(InstallationLock& lock, ChangeKind kind) {
  std::unique_ptr<FileChange> change(new FileChange(lock, kind));
  State& s = *change->state_;
  Folder& home = lock.home();
  if (!home.makeFolder(kChangeFolder)) return Error::FromErrno();
  s.staging = home.openFolder(kChangeFolder, false);
  if (!s.staging) {
    const Error why = Error::FromErrno();
    home.removeFolder(kChangeFolder);
    return why;
  }
  if (auto id = s.staging->selfIdentity()) s.stagingDevice = id->device;
  s.shards = std::make_unique<Shards>(*s.staging);
  if (kind == ChangeKind::Install) s.writeBehind = std::make_unique<WriteBehind>(s.staging->openFolder(".", false));
  s.journal = s.staging->createNew(kJournal);
  Status header = s.journal ? s.append(std::string(kHeader) + (kind == ChangeKind::Install ? "\tinstall\n" : "\tuninstall\n"))
                            : Status(Error::FromErrno());
  if (!header) {
    change->rollback();
    return header.error();
  }
  return change;
}

FileChange::~FileChange() {
  if (!state_->finished && !state_->committed) rollback();
}

void FileChange::reserve(size_t files, size_t nameBytes) { state_->placements.reserve(files, nameBytes); }

size_t FileChange::size() const { return state_->placements.size() + state_->removals.size(); }

Result<size_t> FileChange::stage(const std::string& folder, const std::string& fileName, uint32_t attributes,
                                 const std::function<Status(File&)>& write) {
  State& s = *state_;
  if (fileName.empty() || !Recordable(fileName) || !Recordable(folder)) return Error::FromErrno(EINVAL);
  auto entry = s.folders.get(folder, true, [&s](const std::string& relative) -> Status {
    // Written down before the folder exists, so that an undo finds it.
    s.created.push_back(relative);
    return s.append("folder\t" + relative + "\n");
  });
  if (!entry) return entry.error();
  FolderCache::Entry& place = **entry;
  if (place.device != s.stagingDevice)
    return Error::Because(Join(place.handle->path(), "") + " lies on another file system than the installation folder");
  s.folders.listNames(place);

  const std::string folded = FoldCase(fileName);
  std::string final = fileName;
  const uint32_t* known = s.folders.findName(place, folded);
  if (known) final = s.folders.text(*known - 1);
  // Staged before in this change: that placement.
  const bool stagedBefore = known && ((*known - 1) & FolderCache::kStaged);
  const size_t before = stagedBefore ? (*known - 1) & ~FolderCache::kStaged : 0;
  // The folder's listing, read under the lock, tells what is there.
  const bool present = known && !stagedBefore;
  if (present) {
    if (const auto attributes = place.handle->attributes(final)) {
      if (*attributes & AttrDirectory) return Error::Because(Join(place.handle->path(), final) + " is a folder");
      if (*attributes & AttrReadOnly) return Error::FromErrno(EACCES);
    }
  }

  const size_t slot = s.nextSlot++;
  const std::string slotName = SlotName(slot);
  Folder* shard = s.shards->of(slot, true);
  auto file = shard ? shard->createNew(slotName) : nullptr;
  if (!file) return Error::FromErrno();
  Status written = write(*file);
  // Asked of the open file: no lookup in a folder of thousands.
  auto id = written ? file->identity() : std::nullopt;
  file.reset();
  if (written && (attributes & AttrReadOnly) && !shard->setAttributes(slotName, attributes))
    written = Error::FromErrno();
  if (written && !id) id = shard->identity(slotName);
  if (written && !id) written = Error::FromErrno();
  if (!written) {
    shard->deleteFile(slotName);
    return written.error();
  }

  if (stagedBefore) {
    // A later entry for the same file replaces the earlier one, as extracting
    // them one after the other would.
    const size_t earlierSlot = s.placements.slot(before);
    if (!s.placements.restage(before, slot, *id)) {
      shard->deleteFile(slotName);
      return Error::FromErrno(EXDEV);
    }
    if (Folder* earlierShard = s.shards->of(earlierSlot)) earlierShard->deleteFile(SlotName(earlierSlot));
    return before;
  }
  const auto placement = s.placements.add(place.relative, final, slot, *id);
  if (!placement) {
    shard->deleteFile(slotName);
    return Error::FromErrno(EXDEV);
  }
  s.placements.setReplaces(*placement, present);
  // Found again: nothing was added to the folder meanwhile, but the write ran
  // code of the caller's.
  if (uint32_t* listed = s.folders.findName(place, folded))
    *listed = (FolderCache::kStaged | static_cast<uint32_t>(*placement)) + 1;
  else
    s.folders.addStaged(place, folded, *placement);
  return *placement;
}

void FileChange::remove(const std::string& relative) {
  State& s = *state_;
  Removal removal;
  removal.relative = relative;
  removal.folder = !relative.empty() && (relative.back() == '\\' || relative.back() == '/');
  auto [parentPath, leaf] = SplitLast(relative);
  if (auto parent = OpenFolderBelow(s.lock.home(), parentPath))
    if (auto name = (*parent)->findName(leaf)) removal.identity = (*parent)->identity(*name);
  s.removals.push_back(std::move(removal));
}

Status FileChange::commit(const std::function<void(size_t, const Error&)>& failed) {
  State& s = *state_;
  Folder& home = s.lock.home();
  auto fail = [this](const Error& why) -> Status {
    rollback();
    return why;
  };
  auto failItem = [&](size_t i, const Error& why) -> Status {
    if (failed) failed(i, why);
    return fail(why);
  };

  // What each placement replaces is kept by a second name before anything
  // in place changes. The records go out in pieces: those of a large change
  // run to megabytes, and none counts before the commit record.
  constexpr size_t kRecordsPiece = 65536;
  std::string records;
  const auto flush = [&](size_t atLeast) -> Status {
    if (records.size() < atLeast) return {};
    Status written = s.append(records);
    records.clear();
    return written;
  };
  Placements& placements = s.placements;
  for (size_t i = 0; i < placements.size(); ++i) {
    const std::string name(placements.name(i));
    if (!Recordable(placements.folder(i)) || !Recordable(name)) return failItem(i, Error::FromErrno(EINVAL));
    // A file the listing did not show is not looked for: the move into
    // place will not replace one.
    if (placements.replaces(i)) {
      auto entry = s.folders.get(placements.folder(i));
      if (!entry) return failItem(i, entry.error());
      Folder& folder = *(*entry)->handle;
      const auto present = folder.attributes(name);
      placements.setReplaces(i, present.has_value());
      if (present) {
        if (*present & AttrDirectory) return failItem(i, Error::Because(Join(folder.path(), name) + " is a folder"));
        if (*present & AttrReadOnly) return failItem(i, Error::FromErrno(EACCES));
        const auto old = folder.identity(name);
        if (!old) return failItem(i, Error::FromErrno());
        if (!placements.setOld(i, *old)) return failItem(i, Error::FromErrno(EXDEV));
        const size_t slot = placements.slot(i);
        Folder* shard = s.shards->of(slot);
        if (!shard) return failItem(i, Error::FromErrno());
        const bool linked = folder.link(name, *shard, OldName(slot));
        placements.setLinked(i, linked);
        // Where the file system has no second names the old file is moved aside
        // at its turn instead; the journal covers that moment too.
        if (!linked && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV)
          return failItem(i, Error::FromErrno());
      }
    }
    AppendPlacementRecord(records, placements, i);
    if (Status written = flush(kRecordsPiece); !written) return fail(written.error());
  }
  for (const Removal& r : s.removals) {
    if (!Recordable(r.relative)) return fail(Error::FromErrno(EINVAL));
    records += RemovalRecord(r);
  }
  if (Status written = flush(0); !written) return fail(written.error());
  if (s.writeBehind) s.writeBehind->stop();
  if (!s.staging->syncFileSystem()) return fail(Error::FromErrno());

  char commit[32];
  std::snprintf(commit, sizeof commit, "commit\t%08lx\n", static_cast<unsigned long>(s.crc));
  s.committed = true;
  const std::string commitRecord = commit;
  if (s.journal->write(commitRecord.data(), commitRecord.size()) != static_cast<int64_t>(commitRecord.size()) ||
      !s.journal->sync()) {
    const Error why = Error::FromErrno();
    // The record may be on disk: only an abort record after it makes undoing
    // safe. Without one, the next start completes the change.
    static const std::string abort = "abort\n";
    if (s.journal->write(abort.data(), abort.size()) == static_cast<int64_t>(abort.size()) && s.journal->sync()) {
      s.committed = false;
      rollback();
    } else {
      s.finished = true;
    }
    return why;
  }

  // From here the change is carried out; a failure takes it back.
  const size_t steps = placements.size() + s.removals.size();
  for (size_t i = 0; i < placements.size(); ++i) {
    const std::string name(placements.name(i));
    const size_t slot = placements.slot(i);
    const bool replaces = placements.replaces(i);
    auto entry = s.folders.get(placements.folder(i));
    bool moved = static_cast<bool>(entry);
    Error why = entry ? Error{} : entry.error();
    Folder* shard = moved ? s.shards->of(slot) : nullptr;
    moved = shard != nullptr;
    if (moved && replaces && !placements.linked(i) && (*entry)->handle->identity(name))
      moved = (*entry)->handle->move(name, *shard, OldName(slot));
    if (moved) moved = shard->move(SlotName(slot), *(*entry)->handle, name, replaces);
    if (!moved) {
      if (entry) why = Error::FromErrno();
      if (failed) failed(i, why);
      static const std::string abort = "abort\n";
      if (s.journal->write(abort.data(), abort.size()) != static_cast<int64_t>(abort.size()) || !s.journal->sync()) {
        // Left for the next start, which completes it.
        s.finished = true;
        return why;
      }
      std::vector<std::string> problems;
      s.folders.closeAll();
      s.shards.reset();
      UndoPlacements(home, *s.staging, s.placements, problems);
      s.journal.reset();
      Dismantle(home, std::move(s.staging), s.created, false);
      s.finished = true;
      return why;
    }
    if (s.progress) s.progress(i + 1, steps);
  }
  for (size_t i = 0; i < s.removals.size(); ++i) {
    Error why;
    if (Delete(home, s.removals[i], why) == Deletion::Failed && failed) failed(i, why);
    if (s.progress) s.progress(placements.size() + i + 1, steps);
  }
  s.journal.reset();
  s.folders.closeAll();
  s.shards.reset();
  Dismantle(home, std::move(s.staging), {}, true);
  s.finished = true;
  return {};
}

void FileChange::setProgress(std::function<void(size_t, size_t)> progress) { state_->progress = std::move(progress); }

void FileChange::rollback() {
  State& s = *state_;
  if (s.finished || s.committed) return;
  s.writeBehind.reset();
  s.journal.reset();
  s.folders.closeAll();
  s.shards.reset();
  Dismantle(s.lock.home(), std::move(s.staging), s.created, false);
  s.placements.clear();
  s.removals.clear();
  s.finished = true;
}

}  // namespace kestrel
