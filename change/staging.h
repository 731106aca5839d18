// The sub-folders of the staging folder that hold a change's staged files
// and the kept copies of the files they replace.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/files.h"

namespace kestrel {

class Shards {
 public:
  explicit Shards(Folder& staging) : staging_(staging) {}

  // The sub-folder of a slot, made when asked to; nullptr (errno set) when
  // it is not there or cannot be opened. Slots are mostly taken in order, so
  // the last one stays open.
  Folder* of(size_t slot, bool create = false);
  // What is in a slot's shard under name; empty with errno ENOENT when
  // nothing is, another code when it could not be told.
  std::optional<EntryStat> stat(const std::string& name, size_t slot);
  void close() { current_.reset(); }

 private:
  Folder& staging_;
  std::unique_ptr<Folder> current_;
  size_t shard_ = 0;
};

// Deletes a file of ours from the staging folder, read-only or not: a staged
// file takes the attributes of the entry it was extracted from.
bool DeleteStaged(Folder& folder, const std::string& name);

}  // namespace kestrel
