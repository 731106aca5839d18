// The lines of a registry file, split as Wine's loader splits them: at "\n",
// each cut at its first NUL and without a final "\r". The file is read a
// chunk at a time and a line is copied only when it spans two chunks, so
// memory stays near the longest line whatever the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel {

class RegistryLineReader {
 public:
  // Reads the first `limit` bytes of fd, chunkBytes (at least 1) at a time,
  // from its start whatever its offset; fd stays open and the caller's. A
  // file that turns out shorter ends where it ends.
  RegistryLineReader(int fd, uint64_t limit, size_t chunkBytes);

  // The next line, valid until the next call. Nothing at the end of the
  // bytes, or once a read failed. A last line without "\n" is a line.
  std::optional<std::string_view> next();

  // Whether a read failed: the lines handed out then were not the whole file.
  bool failed() const { return failed_; }
  // The most bytes ever held for a line spanning chunks.
  size_t spanningBytes() const { return spanningBytes_; }

 private:
  bool read();
  void keep(std::string_view piece);

  int fd_;
  uint64_t limit_;
  size_t chunkBytes_;
  std::unique_ptr<char[]> chunk_;
  std::string_view rest_;  // of the chunk, not yet handed out
  uint64_t offset_ = 0;
  bool ended_ = false;
  bool failed_ = false;
  std::string spanning_;  // a line begun in an earlier chunk, up to any NUL
  bool open_ = false;     // such a line is underway (it may be empty)
  bool cut_ = false;      // it had a NUL: the rest of it is not kept
  size_t spanningBytes_ = 0;
};

}  // namespace kestrel
