#include <algorithm>
#include <new>

#include "platform/files/files.h"

namespace kestrel {

namespace {

constexpr size_t kChunk = 1 << 20;

}  // namespace

Status WriteAll(File& file, const void* data, size_t count) {
  auto put = file.write(data, count);
  if (!put) return put.error();
  // A disk that took only part without saying why.
  if (*put != count) return Error::FromErrno(EIO);
  return {};
}

Result<size_t> ReadAt(File& file, int64_t offset, void* buffer, size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  size_t got = 0;
  while (got < count) {
    const auto n = file.readAt(offset + static_cast<int64_t>(got), out + got, count - got);
    if (!n) return n.error();
    if (*n == 0) break;
    got += *n;
  }
  return got;
}

Status ReadPieces(File& file, const std::function<bool(std::string_view)>& take) {
  char piece[65536];
  for (;;) {
    const auto got = file.read(piece, sizeof piece);
    if (!got) return got.error();
    if (*got == 0 || !take(std::string_view(piece, *got))) return {};
  }
}

ReadStatus ReadWholeFile(FileSystem& fs, const std::string& path, ByteBuffer& out, size_t maxBytes) {
  out.clear();
  auto file = fs.openRead(path);
  if (!file) return ReadStatus::OpenFailed;
  return ReadWholeFile(**file, out, maxBytes);
}

ReadStatus ReadWholeFile(File& file, ByteBuffer& out, size_t maxBytes) {
  out.clear();
  const auto sized = file.size();
  if (!sized || *sized < 0) return ReadStatus::ReadFailed;
  const int64_t size = *sized;
  if (static_cast<uint64_t>(size) > maxBytes) return ReadStatus::TooLarge;
  try {
    // The size is a good first guess, but the file may grow or shrink while
    // it is read; one byte more than the limit tells that it grew past it.
    const size_t limit = maxBytes == SIZE_MAX ? maxBytes : maxBytes + 1;
    size_t done = 0;
    out.resize(std::min<size_t>(static_cast<size_t>(size), limit));
    for (;;) {
      if (done == out.size()) {
        // Every byte the file had when it was opened is read: what it is
        // read as. Only a file that said it was empty is read to its end.
        if (size > 0 && done >= static_cast<size_t>(size)) break;
        if (out.size() >= limit) break;
        out.resize(std::min(limit, out.size() + kChunk));
      }
      const auto got = file.read(out.data() + done, out.size() - done);
      if (!got) return ReadStatus::ReadFailed;
      if (*got == 0) break;
      done += *got;
    }
    out.resize(done);
    if (done > maxBytes) {
      out.clear();
      return ReadStatus::TooLarge;
    }
  } catch (const std::bad_alloc&) {
    ByteBuffer().swap(out);
    return ReadStatus::ReadFailed;
  }
  return ReadStatus::Ok;
}

}  // namespace kestrel
