/*
 * Loads a whole file into the caller's buffer, looping over short reads up to the size taken at
 * opening.
 */
#include "platform/files.h"

namespace kestrel {

ReadStatus ReadWholeFile(FileSystem& fs, const std::string& path, std::vector<unsigned char>& out) {
  out.clear();
  auto file = fs.openRead(path);
  if (!file) return ReadStatus::OpenFailed;
  const int64_t size = file->size();
  if (size < 0) return ReadStatus::ReadFailed;
  out.resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < out.size()) {
    const int64_t got = file->read(out.data() + done, out.size() - done);
    if (got < 0) return ReadStatus::ReadFailed;
    if (got == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(got);
  }
  // Drops the zeroed tail: if size() gave 100 and reads ended at 60, out keeps 60 bytes, still Ok.
  out.resize(done);
  return ReadStatus::Ok;
}

}  // namespace kestrel
