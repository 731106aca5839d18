/*
 * Keeps an installation reversible until its last move has succeeded. Staging resolves the folder,
 * making missing ones, and fills a temporary file inside it; commit then renames any file in the
 * way to a backup and the temporary to its final name, item by item. Items and the path cache hold
 * raw pointers to folder states owned in one list, so those states must outlive both. Once a
 * commit succeeds or a rollback ends, the destructor has nothing to undo.
 */
#include "installer/staged_files.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "platform/text.h"

namespace kestrel {

namespace {

// Open folder handles are capped; an archive may spread its files over
// thousands of folders.
constexpr size_t kMaxOpenHandles = 64;

// Shared by every instance in the process, since the prefix holds only the process number and two
// instances would otherwise pick the same names.
std::atomic<uint64_t> nextName{0};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithSeparator(std::string folder) {
  if (folder.empty() || !IsSeparator(folder.back())) folder += '\\';
  return folder;
}

}  // namespace

StagedFiles::StagedFiles(FileSystem& fs) : fs_(fs), prefix_("~kestrel-" + std::to_string(::getpid()) + "-") {}

StagedFiles::~StagedFiles() {
  if (!finished_) rollback();
}

// Compares the folder exactly as given, so a run of files into one folder skips the case folding
// and map lookup.
StagedFiles::FolderState* StagedFiles::folderFor(const std::string& folder) {
  if (lastState_ && folder == lastFolder_) return lastState_;
  lastFolder_ = folder;
  lastState_ = folderForPath(folder);
  return lastState_;
}

// Recurses towards the root until it meets a cached or existing folder, then makes the missing
// ones on the way back. Unusable results are cached too, so a folder that could not be opened is
// not tried again for the next file.
StagedFiles::FolderState* StagedFiles::folderForPath(const std::string& folder) {
  const std::string path = WithSeparator(folder);
  const std::string key = FoldCase(path);
  if (auto found = folders_.find(key); found != folders_.end()) return found->second;

  // The parent and the last component: a folder is found or made inside its
  // parent's handle and listing, so a run of new folders side by side costs
  // one listing of their parent, not one path lookup each.
  const size_t cut = path.size() >= 2 ? path.find_last_of("\\/", path.size() - 2) : std::string::npos;
  // For "Lib\Sub\" the cut is at 3, which gives the parent "Lib\" and the name "Sub".
  const std::string parentPath = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string name = cut == std::string::npos ? std::string() : path.substr(cut + 1, path.size() - cut - 2);

  FolderState* parent = nullptr;
  if (!parentPath.empty()) {
    if (auto known = folders_.find(FoldCase(parentPath)); known != folders_.end()) parent = known->second;
  }
  if (!parent) {
    const bool exists = fs_.kind(path) == PathKind::Folder;
    if (exists || name == ".." || parentPath.empty()) {
      // There already, or a form only the file layer resolves: taken whole.
      auto state = std::make_unique<FolderState>();
      state->path = path;
      if (exists) state->handle = fs_.openFolder(path);
      if (state->handle) {
        ++openHandles_;
        state->usable = true;
        listInto(*state);
      }
      return remember(key, std::move(state));
    }
    parent = folderForPath(parentPath);
  }
  // A doubled separator or "." names the parent itself.
  if (name.empty() || name == ".") return remember(key, parent);

  auto state = std::make_unique<FolderState>();
  Folder* parentFolder = parent->usable ? handle(*parent) : nullptr;
  if (parentFolder) {
    std::string exact = name;
    bool made = false;
    // The listing is searched by folded name, so "SUB" finds an existing "Sub" and the path goes
    // on with the spelling on disk.
    if (auto existing = parent->names.find(FoldCase(name)); existing != parent->names.end()) {
      exact = existing->second;
    } else if (parentFolder->makeFolder(name)) {
      made = true;
      parent->names.emplace(FoldCase(name), name);
    }
    state->path = parent->path + exact + "\\";
    if (made) created_.push_back(state->path);
    state->handle = parentFolder->openFolder(exact);
    if (state->handle) {
      ++openHandles_;
      state->usable = true;
      // A folder just made is empty and needs no listing.
      if (!made) listInto(*state);
    }
  } else {
    state->path = path;
  }
  return remember(key, std::move(state));
}

void StagedFiles::listInto(FolderState& state) {
  if (auto entries = state.handle->list("*"))
    for (const DirEntry& entry : *entries) state.names.emplace(FoldCase(entry.name), entry.name);
}

StagedFiles::FolderState* StagedFiles::remember(const std::string& key, std::unique_ptr<FolderState> state) {
  FolderState* raw = state.get();
  owned_.push_back(std::move(state));
  folders_.emplace(key, raw);
  return raw;
}

StagedFiles::FolderState* StagedFiles::remember(const std::string& key, FolderState* alias) {
  folders_.emplace(key, alias);
  return alias;
}

// Opens a closed handle again by path. With 64 open, all are closed first and the count restarts,
// so a pointer from an earlier call must not be used after a call for another folder.
Folder* StagedFiles::handle(FolderState& state) {
  if (state.handle) return state.handle.get();
  if (!state.usable) return nullptr;
  if (openHandles_ >= kMaxOpenHandles) {
    for (auto& other : owned_) other->handle.reset();
    openHandles_ = 0;
  }
  state.handle = fs_.openFolder(state.path);
  if (state.handle) ++openHandles_;
  return state.handle.get();
}

// Gives an empty string after 100 taken names, which commit treats as a failed move.
std::string StagedFiles::freeName(Folder& folder, const char* suffix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix_ + std::to_string(nextName.fetch_add(1)) + suffix;
    if (!folder.attributes(name)) return name;
  }
  return {};
}

std::unique_ptr<File> StagedFiles::createTemporary(Folder& folder, std::string& name) {
  // The name is new to this process; a leftover of an earlier one with the
  // same process number only costs another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    name = prefix_ + std::to_string(nextName.fetch_add(1)) + ".tmp";
    if (auto file = folder.createNew(name)) return file;
  }
  return nullptr;
}

bool StagedFiles::stage(const std::string& folder, const std::string& fileName, uint32_t attributes,
                        const std::function<bool(File&)>& write) {
  FolderState* state = folderFor(folder);
  Folder* open = state->usable ? handle(*state) : nullptr;
  if (!open) return false;

  std::string final = fileName;
  const std::string key = FoldCase(fileName);
  const auto existing = state->names.find(key);
  const bool replaces = existing != state->names.end();
  if (replaces) {
    final = existing->second;
    // A name staged earlier but not yet on disk has no attributes and passes this test.
    if (auto present = open->attributes(final); present && (*present & (AttrDirectory | AttrReadOnly))) return false;
  }

  std::string temporary;
  auto file = createTemporary(*open, temporary);
  if (!file) return false;
  const bool written = write(*file);
  // The file is closed before it is deleted here or renamed by commit.
  file.reset();
  if (!written) {
    open->deleteFile(temporary);
    return false;
  }
  // Makes later stages see this name: "README.TXT" after "Readme.txt" takes the first spelling and
  // counts as replacing it.
  state->names.emplace(key, final);
  items_.push_back(Item{state, temporary, final, {}, attributes, replaces, false});
  return true;
}

bool StagedFiles::commit(size_t* failedItem) {
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    Folder* open = handle(*item.folder);
    bool moved = open != nullptr;
    // Asks the disk again, because a replaced name may come from an earlier item or have gone
    // since the listing; without a file there is nothing to back up.
    if (moved && item.replaces && open->attributes(item.final)) {
      item.backup = freeName(*open, ".bak");
      moved = !item.backup.empty() && open->rename(item.final, item.backup, false);
      // Undoing takes a non-empty backup name to mean that the old file was moved there.
      if (!moved) item.backup.clear();
    }
    if (moved) moved = open->rename(item.temporary, item.final, false);
    if (!moved) {
      if (failedItem) *failedItem = i;
      // The failing item is included, since its old file may already be under the backup name.
      undoFrom(i);
      return false;
    }
    item.placed = true;
  }
  // Runs only after every move succeeded, as deleted backups cannot be put back. Read-only waits
  // until here so that undoing never meets a file this run has protected; without that bit no
  // attributes are set.
  for (Item& item : items_) {
    Folder* open = handle(*item.folder);
    if (!open) continue;
    if (item.attributes & AttrReadOnly) open->setAttributes(item.final, item.attributes);
    if (!item.backup.empty()) open->deleteFile(item.backup);
  }
  finished_ = true;
  return true;
}

void StagedFiles::undoFrom(size_t last) {
  // Goes backwards because two items may share a final name: the second one's backup is the first
  // one's file, which has to return before it is deleted in its turn.
  for (size_t i = last + 1; i-- > 0;) {
    Item& item = items_[i];
    Folder* open = handle(*item.folder);
    if (!open) continue;
    // The new file must leave the final name before the backup can take it again.
    if (item.placed) open->deleteFile(item.final);
    if (!item.backup.empty()) open->rename(item.backup, item.final, false);
    item.placed = false;
    item.backup.clear();
  }
  rollback();
}

void StagedFiles::rollback() {
  // Temporary files go before the folders, which can only be removed once empty. After undoFrom no
  // item is marked placed, so all are visited, including those whose temporary name was already
  // moved away.
  for (Item& item : items_) {
    if (item.placed) continue;
    if (Folder* open = handle(*item.folder)) open->deleteFile(item.temporary);
  }
  items_.clear();
  // The cached pointer would dangle once the folder states are destroyed below.
  lastState_ = nullptr;
  removeCreatedFolders();
  finished_ = true;
}

void StagedFiles::removeCreatedFolders() {
  // No handle may stay open on a folder about to be removed.
  for (auto& state : owned_) state->handle.reset();
  openHandles_ = 0;
  // Made parents first, so the deepest go first when taken in reverse.
  for (auto folder = created_.rbegin(); folder != created_.rend(); ++folder) fs_.removeEmptyFolder(*folder);
  created_.clear();
  folders_.clear();
  owned_.clear();
}

}  // namespace kestrel
