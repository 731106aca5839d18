// What the record tells of the libraries as they are now: the files each
// recorded library put in place that are still its, and how to check them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/files.h"
#include "record/record.h"

namespace kestrel {

struct OwnedFile {
  std::string path;  // below the installation folder, as recorded
  uint64_t size = 0;
  uint32_t crc = 0;
  // A later enable or disable rewrote its state tag (its first four bytes).
  bool switched = false;
  int64_t change = 0;  // the change that put it there
  // The archive it came from, where the record knows (the file's own or its
  // change's): file name and SHA-256.
  std::string archive;
  std::string sha256;
};

struct RecordedLibrary {
  std::string name;  // as the change spelt it
  std::vector<OwnedFile> files;
};

// Every library the record names, by its name folded as Windows compares
// file names, with the files whose content its changes put there and that
// no later change replaced or deleted. A file the change gave no library
// belongs to every library of its change.
std::map<std::string, RecordedLibrary> RecordedLibraries(const std::vector<RecordedChange>& changes);

// What a recorded file is found to be.
enum class FileCheck { Same, Missing, Changed };

// Checks files below the installation folder home for presence, size and
// CRC-32, each read once, never through a link, by several threads when
// there are more than a few; told of each file that is missing or changed,
// in order. A switched file counts as the same under either state tag.
Status CheckOwnedFiles(Folder& home, const std::vector<OwnedFile>& files,
                       const std::function<void(const OwnedFile&, FileCheck)>& found);

}  // namespace kestrel
