/*
 * Counts with ISA-L and joins with zlib, which agree on this CRC: start with 0, go on with the
 * last result.
 */
#include "platform/crc32.h"

#include <isa-l/crc.h>
#include <zlib.h>

namespace kestrel {

uint32_t Crc32(uint32_t crc, const void* data, size_t size) {
  return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

uint32_t Crc32Combine(uint32_t first, uint32_t second, uint64_t secondSize) {
  return static_cast<uint32_t>(crc32_combine64(first, second, static_cast<z_off64_t>(secondSize)));
}

}  // namespace kestrel
