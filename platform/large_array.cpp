#include "platform/large_array.h"

#include <sys/mman.h>

#include <algorithm>

namespace kestrel {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

LargeZeroedWords::LargeZeroedWords(size_t count) : count_(count) {
  const size_t wanted = std::max<size_t>(1, count) * sizeof(uint64_t);
  if (wanted < 2 * kHugePage) {
    // Too small for huge pages to pay: a page or two more would be wasted.
    void* area = ::mmap(nullptr, wanted, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED) throw std::bad_alloc();
    words_ = static_cast<uint64_t*>(area);
    bytes_ = wanted;
    return;
  }
  // Whole huge pages, one more to align to: the unused ends go back.
  const size_t rounded = (wanted + kHugePage - 1) / kHugePage * kHugePage;
  const size_t mapped = rounded + kHugePage;
  void* area = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(area);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(area, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + rounded) ::munmap(reinterpret_cast<void*>(aligned + rounded), end - (aligned + rounded));
  words_ = reinterpret_cast<uint64_t*>(aligned);
  bytes_ = rounded;
  // Only advice: without huge pages the table works as well, only slower.
  ::madvise(words_, bytes_, MADV_HUGEPAGE);
}

LargeZeroedWords::~LargeZeroedWords() {
  if (words_) ::munmap(words_, bytes_);
}

}  // namespace kestrel
