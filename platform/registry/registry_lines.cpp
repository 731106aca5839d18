/*
 * Hands out lines as views: into the chunk buffer when a line lies within one read, into spanning_
 * when it was begun in an earlier one. next() takes lines off rest_ and calls read() once that is
 * empty, which overwrites the chunk. A view therefore lasts only until the following call.
 */
#include "platform/registry/registry_lines.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace kestrel {

namespace {

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

RegistryLineReader::RegistryLineReader(int fd, uint64_t limit, size_t chunkBytes)
    : fd_(fd),
      limit_(limit),
      chunkBytes_(std::max<size_t>(chunkBytes, 1)),
      chunk_(std::make_unique_for_overwrite<char[]>(chunkBytes_)) {}

std::optional<std::string_view> RegistryLineReader::next() {
  if (!open_) spanning_.clear();  // it was handed out by the last call
  for (;;) {
    if (rest_.empty() && !read()) break;
    const size_t newline = rest_.find('\n');
    std::string_view piece = rest_.substr(0, newline);
    bool hasNul = false;
    if (!cut_) {
      if (const size_t nul = piece.find('\0'); nul != std::string_view::npos) {
        piece = piece.substr(0, nul);
        hasNul = true;
      }
    }
    if (newline == std::string_view::npos) {
      // Kept before cut_ is set, as keep() drops whatever comes after that; the copy is needed
      // because the next read overwrites the chunk.
      keep(piece);
      cut_ = cut_ || hasNul;
      open_ = true;
      rest_ = {};
      continue;
    }
    rest_.remove_prefix(newline + 1);
    if (!open_) return WithoutCr(piece);
    keep(piece);
    open_ = cut_ = false;
    // Trimmed only once joined, so a "\r" ending one chunk with its "\n" starting the next is
    // still removed.
    return WithoutCr(spanning_);
  }
  // A file not read through does not end in the line it was cut in.
  if (!open_ || failed_) return std::nullopt;
  open_ = false;
  return WithoutCr(spanning_);
}

bool RegistryLineReader::read() {
  while (!ended_ && offset_ < limit_) {
    const auto size = static_cast<size_t>(std::min<uint64_t>(chunkBytes_, limit_ - offset_));
    const ssize_t got = ::pread(fd_, chunk_.get(), size, static_cast<off_t>(offset_));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed_ = true;
    if (got <= 0) break;  // on 0 the file shrank since it was opened
    offset_ += static_cast<uint64_t>(got);
    rest_ = std::string_view(chunk_.get(), static_cast<size_t>(got));
    return true;
  }
  // Stays set, so after the end or a failure further calls read nothing more.
  ended_ = true;
  return false;
}

void RegistryLineReader::keep(std::string_view piece) {
  if (!cut_) spanning_.append(piece);
  spanningBytes_ = std::max(spanningBytes_, spanning_.capacity());
}

}  // namespace kestrel
