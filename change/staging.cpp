#include "change/staging.h"

#include <cerrno>

#include "change/journal.h"

namespace kestrel {

Folder* Shards::of(size_t slot, bool create) {
  const size_t shard = slot / kShardSize;
  if (current_ && shard == shard_) return current_.get();
  current_.reset();
  const std::string name = ShardName(slot);
  if (create && !staging_.makeFolder(name) && errno != EEXIST) return nullptr;
  current_ = staging_.openFolder(name, false);
  shard_ = shard;
  return current_.get();
}

std::optional<EntryStat> Shards::stat(const std::string& name, size_t slot) {
  Folder* folder = of(slot);
  return folder ? folder->stat(name) : std::nullopt;
}

bool DeleteStaged(Folder& folder, const std::string& name) {
  if (folder.deleteFile(name)) return true;
  if (errno != EACCES) return false;
  return folder.setAttributes(name, 0) && folder.deleteFile(name);
}

}  // namespace kestrel
