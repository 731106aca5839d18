// SHA-256, for naming an archive by what it holds rather than by its name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files/files.h"
#include "platform/result.h"

namespace kestrel {

class Sha256 {
 public:
  Sha256();
  void add(const void* data, size_t size);
  // The digest as 64 lower-case hex digits; the object is spent after.
  std::string hex();

 private:
  void block(const unsigned char* p);
  std::array<uint32_t, 8> h_;
  std::array<unsigned char, 64> buffer_{};
  size_t filled_ = 0;
  uint64_t total_ = 0;
};

std::string Sha256Hex(std::string_view bytes);
// Of a whole file, read in large pieces.
Result<std::string> Sha256OfFile(FileSystem& fs, const std::string& path);

}  // namespace kestrel
