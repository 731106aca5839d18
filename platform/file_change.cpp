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

struct Placement {
  std::string folder;  // below the installation folder as spelt there, "\" at the end
  std::string name;    // as in place
  size_t slot = 0;     // its name in the staging folder
  FileIdentity staged;
  uint32_t attributes = 0;
  bool replaces = false;
  FileIdentity old;
  bool linked = false;  // the replaced file has a second name in the staging folder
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

// Open folders below the installation folder by their relative paths, with
// the names each holds: a thousand files into one folder list it once.
class FolderCache {
 public:
  struct Entry {
    std::unique_ptr<Folder> handle;
    std::string relative;  // as spelt on disk, "\\" at the end, empty for the installation folder
    std::unordered_map<std::string, std::string> names;  // folded -> as on disk or staged
    std::unordered_map<std::string, size_t> staged;      // folded -> the placement staged there
    bool listed = false;
    uint64_t device = 0;
    std::list<Entry*>::iterator open;  // its place among the open ones, while open
  };
  using Made = std::function<Status(const std::string&)>;

  explicit FolderCache(Folder& home) : home_(home) {}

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
    if (auto listed = entry.handle->list("*"))
      for (const DirEntry& e : *listed) entry.names.emplace(FoldCase(e.name), e.name);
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
      if (auto known = parent.names.find(FoldCase(leaf)); known != parent.names.end()) {
        actual = known->second;
        const auto attributes = parent.handle->attributes(actual);
        const std::string path = Join(parent.handle->path(), actual);
        if (attributes && (*attributes & AttrReparsePoint)) return Error::Because(path + " is a symbolic link");
        if (attributes && !(*attributes & AttrDirectory)) return Error::Because(path + " is no folder");
      } else {
        if (!create) return Error::FromErrno(ENOENT);
        if (made)
          if (Status agreed = made(parent.relative + leaf + "\\"); !agreed) return agreed.error();
        if (!parent.handle->makeFolder(leaf) && errno != EEXIST) return Error::FromErrno();
        parent.names.emplace(FoldCase(leaf), leaf);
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

  Folder& home_;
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
  std::vector<Placement> placements;
  std::vector<Removal> removals;
};

std::string PlacementRecord(const Placement& p) {
  return "place\t" + SlotName(p.slot) + "\t" + IdText(p.staged) + "\t" + (p.replaces ? IdText(p.old) : "-") + "\t" +
         (p.linked ? "1" : "0") + "\t" + p.folder + "\t" + p.name + "\n";
}

std::string RemovalRecord(const Removal& r) {
  return std::string(r.folder ? "rmdir\t" : "delete\t") + (r.identity ? IdText(*r.identity) : "-") + "\t" +
         r.relative + "\n";
}

JournalContent ReadJournal(Folder& staging) {
  JournalContent content;
  auto file = staging.openRead(kJournal);
  if (!file) return content;
  std::string text;
  char buffer[65536];
  for (;;) {
    const int64_t got = file->read(buffer, sizeof buffer);
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  size_t start = 0;
  bool first = true;
  // Only whole lines count: a crash may cut the last one short.
  for (size_t end = text.find('\n'); end != std::string::npos; start = end + 1, end = text.find('\n', start)) {
    const std::string_view line(text.data() + start, end - start);
    const std::vector<std::string_view> f = Fields(line);
    if (content.committed) {
      if (line == "abort") content.aborted = true;
      continue;
    }
    if (!first && f[0] == "commit" && f.size() == 2) {
      char expected[16];
      std::snprintf(expected, sizeof expected, "%08lx", static_cast<unsigned long>(crc));
      // A commit record counts only over the very records it was written after.
      content.committed = f[1] == expected;
      if (!content.committed) break;
      continue;
    }
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data() + start), static_cast<uInt>(end - start + 1));
    if (first) {
      first = false;
      if (f.size() != 2 || f[0] != kHeader || (f[1] != "install" && f[1] != "uninstall")) return content;
      content.valid = true;
      content.kind = f[1] == "install" ? ChangeKind::Install : ChangeKind::Uninstall;
    } else if (f[0] == "folder" && f.size() == 2) {
      content.folders.emplace_back(f[1]);
    } else if (f[0] == "place" && f.size() == 7) {
      Placement p;
      const auto slot = ParseNumber(f[1]);
      const auto staged = ParseId(f[2]);
      if (!slot || !staged) continue;
      p.slot = *slot;
      p.staged = *staged;
      if (f[3] != "-") {
        const auto old = ParseId(f[3]);
        if (!old) continue;
        p.replaces = true;
        p.old = *old;
      }
      p.linked = f[4] == "1";
      p.folder = std::string(f[5]);
      p.name = std::string(f[6]);
      content.placements.push_back(std::move(p));
    } else if ((f[0] == "delete" || f[0] == "rmdir") && f.size() == 3) {
      Removal r;
      r.folder = f[0] == "rmdir";
      if (f[1] != "-") r.identity = ParseId(f[1]);
      r.relative = std::string(f[2]);
      content.removals.push_back(std::move(r));
    }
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
size_t UndoPlacements(Folder& home, Folder& staging, const std::vector<Placement>& placements,
                      std::vector<std::string>& problems) {
  FolderCache folders(home);
  Shards shards(staging);
  size_t undone = 0;
  for (auto p = placements.rbegin(); p != placements.rend(); ++p) {
    const bool oldKept = shards.identity(OldName(p->slot), p->slot).has_value();
    auto entry = folders.get(p->folder);
    if (!entry) {
      if (oldKept) problems.push_back(Join(home.path(), p->folder + p->name) + ": " + entry.error().reason);
      continue;
    }
    Folder& folder = *(*entry)->handle;
    const auto current = folder.identity(p->name);
    bool ok = true;
    if (current == p->staged) {
      ok = oldKept ? shards.of(p->slot)->move(OldName(p->slot), folder, p->name) : folder.deleteFile(p->name);
      if (ok) ++undone;
    } else if (!current && oldKept) {
      ok = shards.of(p->slot)->move(OldName(p->slot), folder, p->name);
    }
    if (!ok) problems.push_back(Join(folder.path(), p->name) + ": " + Error::FromErrno().reason);
  }
  return undone;
}

// Puts in place what is still staged.
size_t CompletePlacements(Folder& home, Folder& staging, const std::vector<Placement>& placements,
                          std::vector<std::string>& problems) {
  FolderCache folders(home);
  Shards shards(staging);
  size_t placed = 0;
  for (const Placement& p : placements) {
    if (shards.identity(SlotName(p.slot), p.slot) != p.staged) continue;
    auto entry = folders.get(p.folder, true);
    if (!entry) {
      problems.push_back(Join(home.path(), p.folder + p.name) + ": " + entry.error().reason);
      continue;
    }
    if (shards.of(p.slot)->move(SlotName(p.slot), *(*entry)->handle, p.name)) {
      ++placed;
    } else {
      problems.push_back(Join((*entry)->handle->path(), p.name) + ": " + Error::FromErrno().reason);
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
  State(InstallationLock& l, ChangeKind k) : lock(l), kind(k), folders(l.home()) {}

  Status append(const std::string& text) {
    if (journal->write(text.data(), text.size()) != static_cast<int64_t>(text.size())) return Error::FromErrno();
    crc = crc32(crc, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()));
    return {};
  }

  InstallationLock& lock;
  ChangeKind kind;
  FolderCache folders;
  std::unique_ptr<Folder> staging;
  std::unique_ptr<Shards> shards;
  uint64_t stagingDevice = 0;
  std::unique_ptr<File> journal;
  uLong crc = crc32(0L, Z_NULL, 0);
  std::vector<std::string> created;
  std::vector<Placement> placements;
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
  const auto known = place.names.find(folded);
  if (known != place.names.end()) final = known->second;
  const auto before = place.staged.find(folded);
  // The folder's listing, read under the lock, tells what is there.
  const bool present = known != place.names.end() && before == place.staged.end();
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

  if (before != place.staged.end()) {
    // A later entry for the same file replaces the earlier one, as extracting
    // them one after the other would.
    Placement& earlier = s.placements[before->second];
    if (Folder* earlierShard = s.shards->of(earlier.slot)) earlierShard->deleteFile(SlotName(earlier.slot));
    earlier.slot = slot;
    earlier.staged = *id;
    earlier.attributes = attributes;
    return before->second;
  }
  place.staged.emplace(folded, s.placements.size());
  place.names.emplace(folded, final);
  Placement p;
  p.folder = place.relative;
  p.name = final;
  p.slot = slot;
  p.staged = *id;
  p.attributes = attributes;
  p.replaces = present;
  s.placements.push_back(std::move(p));
  return s.placements.size() - 1;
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
  // in place changes.
  std::string records;
  for (size_t i = 0; i < s.placements.size(); ++i) {
    Placement& p = s.placements[i];
    if (!Recordable(p.folder) || !Recordable(p.name)) return failItem(i, Error::FromErrno(EINVAL));
    // A file the listing did not show is not looked for: the move into
    // place will not replace one.
    if (p.replaces) {
      auto entry = s.folders.get(p.folder);
      if (!entry) return failItem(i, entry.error());
      Folder& folder = *(*entry)->handle;
      const auto present = folder.attributes(p.name);
      p.replaces = present.has_value();
      if (!present) {
        records += PlacementRecord(p);
        continue;
      }
      if (*present & AttrDirectory) return failItem(i, Error::Because(Join(folder.path(), p.name) + " is a folder"));
      if (*present & AttrReadOnly) return failItem(i, Error::FromErrno(EACCES));
      const auto old = folder.identity(p.name);
      if (!old) return failItem(i, Error::FromErrno());
      p.old = *old;
      Folder* shard = s.shards->of(p.slot);
      if (!shard) return failItem(i, Error::FromErrno());
      p.linked = folder.link(p.name, *shard, OldName(p.slot));
      // Where the file system has no second names the old file is moved aside
      // at its turn instead; the journal covers that moment too.
      if (!p.linked && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK && errno != EXDEV)
        return failItem(i, Error::FromErrno());
    }
    records += PlacementRecord(p);
  }
  for (const Removal& r : s.removals) {
    if (!Recordable(r.relative)) return fail(Error::FromErrno(EINVAL));
    records += RemovalRecord(r);
  }
  if (Status written = s.append(records); !written) return fail(written.error());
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
  const size_t steps = s.placements.size() + s.removals.size();
  for (size_t i = 0; i < s.placements.size(); ++i) {
    const Placement& p = s.placements[i];
    auto entry = s.folders.get(p.folder);
    bool moved = static_cast<bool>(entry);
    Error why = entry ? Error{} : entry.error();
    Folder* shard = moved ? s.shards->of(p.slot) : nullptr;
    moved = shard != nullptr;
    if (moved && p.replaces && !p.linked && (*entry)->handle->identity(p.name))
      moved = (*entry)->handle->move(p.name, *shard, OldName(p.slot));
    if (moved) moved = shard->move(SlotName(p.slot), *(*entry)->handle, p.name, p.replaces);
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
    if (s.progress) s.progress(s.placements.size() + i + 1, steps);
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
