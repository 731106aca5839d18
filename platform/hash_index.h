// An open-addressing table of references: 32-bit numbers that stand for
// what the caller keeps elsewhere (a place in an array, a record). It holds
// the references only; the caller hashes what they stand for and says
// whether one matches, so that millions of names cost four bytes a slot
// and no copy of a name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrel {

class HashIndex {
 public:
  static constexpr uint32_t kFree = UINT32_MAX;  // never a reference

  size_t size() const { return count_; }

  // Room for count references before the table grows; while it is empty.
  void reserve(size_t count) {
    if (count_ == 0) cells_.assign(CellsFor(count), kFree);
  }

  // The cell of the first reference, among those placed under hash, that
  // matches(reference) accepts; nullptr when none does. The cell may be
  // given another reference of the same hash, and stays valid until the
  // next add.
  template <typename Matches>
  uint32_t* find(uint64_t hash, Matches&& matches) {
    if (cells_.empty()) return nullptr;
    const size_t mask = cells_.size() - 1;
    for (size_t at = hash & mask; cells_[at] != kFree; at = (at + 1) & mask)
      if (matches(cells_[at])) return &cells_[at];
    return nullptr;
  }

  // Adds reference under hash, after those placed before; when the table
  // grows, hashOf(reference) gives each reference's hash again.
  template <typename HashOf>
  void add(uint64_t hash, uint32_t reference, HashOf&& hashOf) {
    if ((count_ + 1) * 2 > cells_.size()) {
      std::vector<uint32_t> old = std::move(cells_);
      cells_.assign(std::max(CellsFor(count_ + 1), 2 * old.size()), kFree);
      for (const uint32_t kept : old)
        if (kept != kFree) place(hashOf(kept), kept);
    }
    place(hash, reference);
    ++count_;
  }

 private:
  // A power of two, at most half full.
  static size_t CellsFor(size_t count) {
    size_t cells = 16;
    while (cells < 2 * count) cells *= 2;
    return cells;
  }
  void place(uint64_t hash, uint32_t reference) {
    const size_t mask = cells_.size() - 1;
    size_t at = hash & mask;
    while (cells_[at] != kFree) at = (at + 1) & mask;
    cells_[at] = reference;
  }

  std::vector<uint32_t> cells_;
  size_t count_ = 0;
};

}  // namespace kestrel
