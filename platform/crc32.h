// The CRC-32 of ZIP archives and gzip, as zlib counts it, at the speed of
// the processor's carry-less multiply where it has one: verifying and
// staging read every byte of an installation's files through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel {

uint32_t Crc32(uint32_t crc, const void* data, size_t size);
inline uint32_t Crc32(uint32_t crc, std::string_view bytes) { return Crc32(crc, bytes.data(), bytes.size()); }
// The CRC of a run of bytes from the CRCs of its first part and of the
// second, which is secondSize bytes long.
uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize);

}  // namespace kestrel
