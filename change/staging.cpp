/*
 * Opens the staging sub-folder that a slot falls in, one at a time, and looks up or deletes files
 * there; the pointer handed out is good only until a slot of another shard is asked for or close()
 * is called.
 */
#include "change/staging.h"

#include <cerrno>

#include "change/journal.h"

namespace kestrel {

Result<Folder*> Shards::of(size_t slot, bool create) {
  const size_t shard = slot / kShardSize;
  if (current_ && shard == shard_) return current_.get();
  current_.reset();
  const std::string name = ShardName(slot);
  // A folder that exists already serves as well as one just made.
  if (create)
    if (Status made = staging_.makeFolder(name); !made && made.error().code != EEXIST) return made.error();
  auto opened = staging_.openFolder(name, false);
  if (!opened) return opened.error();
  current_ = std::move(*opened);
  shard_ = shard;
  return current_.get();
}

Result<std::optional<EntryStat>> Shards::stat(const std::string& name, size_t slot) {
  auto folder = of(slot);
  if (!folder) {
    // No shard holds nothing.
    if (folder.error().missing()) return std::optional<EntryStat>();
    return folder.error();
  }
  return (*folder)->stat(name);
}

Status DeleteStaged(Folder& folder, const std::string& name) {
  Status deleted = folder.deleteFile(name);
  if (deleted || deleted.error().code != EACCES) return deleted;
  // Clearing the attributes lifts read-only; if that fails, its error is returned and the second
  // delete is not tried.
  if (Status writable = folder.setAttributes(name, 0); !writable) return writable;
  return folder.deleteFile(name);
}

}  // namespace kestrel
