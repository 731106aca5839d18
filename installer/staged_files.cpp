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

std::atomic<uint64_t> nextName{0};

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

std::string WithSeparator(std::string folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder;
}

// The folders of path from the deepest up, each ending in a separator; empty
// components (a doubled separator) name no folder of their own. Host-style
// paths use "/", which the file layer takes as a separator too.
std::vector<std::string> FolderChain(const std::string& path) {
  std::vector<std::string> chain;
  size_t end = path.size();
  while (end > 0) {
    const std::string prefix = path.substr(0, end);
    if (prefix.size() < 2 || !IsSeparator(prefix[prefix.size() - 2])) chain.push_back(prefix);
    const size_t cut = prefix.size() >= 2 ? prefix.find_last_of("\\/", prefix.size() - 2) : std::string::npos;
    if (cut == std::string::npos) break;
    end = cut + 1;
  }
  return chain;
}

}  // namespace

StagedFiles::StagedFiles(FileSystem& fs) : fs_(fs), prefix_("~kestrel-" + std::to_string(::getpid()) + "-") {}

StagedFiles::~StagedFiles() {
  if (!finished_) rollback();
}

StagedFiles::FolderState* StagedFiles::folderFor(const std::string& folder) {
  if (lastState_ && folder == lastFolder_) return lastState_;
  lastFolder_ = folder;
  lastState_ = folderForPath(folder);
  return lastState_;
}

StagedFiles::FolderState* StagedFiles::folderForPath(const std::string& folder) {
  const std::string path = WithSeparator(folder);
  const std::string key = FoldCase(path);
  auto found = folders_.find(key);
  if (found != folders_.end()) return found->second.get();

  auto state = std::make_unique<FolderState>();
  state->path = path;
  // Note the folders that are missing, so a rollback can take them away again.
  std::vector<std::string> missing;
  for (const std::string& prefix : FolderChain(path)) {
    if (fs_.kind(prefix) == PathKind::Folder) break;
    missing.push_back(prefix);
  }
  const bool made = fs_.makeFolderPath(path);
  for (const std::string& prefix : missing)
    if (fs_.kind(prefix) == PathKind::Folder) state->created.push_back(prefix);
  if (made) {
    if (Folder* open = handle(*state)) {
      if (auto entries = open->list("*")) {
        for (const DirEntry& entry : *entries) state->names.emplace(FoldCase(entry.name), entry.name);
      }
    }
  }
  FolderState* raw = state.get();
  folders_.emplace(key, std::move(state));
  return raw;
}

Folder* StagedFiles::handle(FolderState& state) {
  if (state.handle) return state.handle.get();
  if (openHandles_ >= kMaxOpenHandles) {
    for (auto& [key, other] : folders_) other->handle.reset();
    openHandles_ = 0;
  }
  state.handle = fs_.openFolder(state.path);
  if (state.handle) ++openHandles_;
  return state.handle.get();
}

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
  Folder* open = handle(*state);
  if (!open) return false;

  std::string final = fileName;
  const std::string key = FoldCase(fileName);
  const auto existing = state->names.find(key);
  const bool replaces = existing != state->names.end();
  if (replaces) {
    final = existing->second;
    if (auto present = open->attributes(final); present && (*present & (AttrDirectory | AttrReadOnly))) return false;
  }

  std::string temporary;
  auto file = createTemporary(*open, temporary);
  if (!file) return false;
  const bool written = write(*file);
  file.reset();
  if (!written) {
    open->deleteFile(temporary);
    return false;
  }
  state->names.emplace(key, final);
  items_.push_back(Item{state, temporary, final, {}, attributes, replaces, false});
  return true;
}

bool StagedFiles::commit(size_t* failedItem) {
  for (size_t i = 0; i < items_.size(); ++i) {
    Item& item = items_[i];
    Folder* open = handle(*item.folder);
    bool moved = open != nullptr;
    if (moved && item.replaces && open->attributes(item.final)) {
      item.backup = freeName(*open, ".bak");
      moved = !item.backup.empty() && open->rename(item.final, item.backup, false);
      if (!moved) item.backup.clear();
    }
    if (moved) moved = open->rename(item.temporary, item.final, false);
    if (!moved) {
      if (failedItem) *failedItem = i;
      undoFrom(i);
      return false;
    }
    item.placed = true;
  }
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
  for (size_t i = last + 1; i-- > 0;) {
    Item& item = items_[i];
    Folder* open = handle(*item.folder);
    if (!open) continue;
    if (item.placed) open->deleteFile(item.final);
    if (!item.backup.empty()) open->rename(item.backup, item.final, false);
    item.placed = false;
    item.backup.clear();
  }
  rollback();
}

void StagedFiles::rollback() {
  for (Item& item : items_) {
    if (item.placed) continue;
    if (Folder* open = handle(*item.folder)) open->deleteFile(item.temporary);
  }
  items_.clear();
  lastState_ = nullptr;
  removeCreatedFolders();
  finished_ = true;
}

void StagedFiles::removeCreatedFolders() {
  for (auto& [key, state] : folders_) state->handle.reset();
  openHandles_ = 0;
  // Deeper folders first, whichever state noted them.
  std::vector<std::string> created;
  for (auto& [key, state] : folders_) created.insert(created.end(), state->created.begin(), state->created.end());
  std::sort(created.begin(), created.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : created) fs_.removeEmptyFolder(folder);
  folders_.clear();
}

}  // namespace kestrel
