// The sub-folders of the staging folder that hold a change's staged files
// and the kept copies of the files they replace.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/files/files.h"

namespace kestrel {

class Shards {
 public:
  explicit Shards(Folder& staging) : staging_(staging) {}

  // The sub-folder of a slot, made when asked to; an error when it is not
  // there (ENOENT) or cannot be opened. Slots are mostly taken in order, so
  // the last one stays open.
  Result<Folder*> of(size_t slot, bool create = false);
  // What is in a slot's shard under name: nothing when nothing is, an error
  // when it could not be told.
  Result<std::optional<EntryStat>> stat(const std::string& name, size_t slot);
  void close() { current_.reset(); }

 private:
  Folder& staging_;
  std::unique_ptr<Folder> current_;
  size_t shard_ = 0;
};

// Deletes a file of ours from the staging folder, read-only or not: a staged
// file takes the attributes of the entry it was extracted from.
Status DeleteStaged(Folder& folder, const std::string& name);

}  // namespace kestrel
