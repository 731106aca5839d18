// Large tables that are read and written at random: fresh zeroed pages from
// the system, in huge pages where it has them, so that a random access costs
// a cache miss and not a page-table walk too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace kestrel {

class LargeZeroedWords {
 public:
  // Throws std::bad_alloc when the memory cannot be had.
  explicit LargeZeroedWords(size_t count);
  ~LargeZeroedWords();
  LargeZeroedWords(const LargeZeroedWords&) = delete;
  LargeZeroedWords& operator=(const LargeZeroedWords&) = delete;

  size_t size() const { return count_; }
  uint64_t& operator[](size_t i) { return words_[i]; }
  const uint64_t& operator[](size_t i) const { return words_[i]; }

 private:
  uint64_t* words_ = nullptr;
  size_t count_ = 0;
  size_t bytes_ = 0;
};

}  // namespace kestrel
