#include "catalogue/conflicts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <unordered_set>

#include "catalogue/library_file.h"
#include "platform/ascii.h"

namespace kestrel {

namespace {

// The eight bytes of a word with the ASCII capitals made small, all at once.
uint64_t FoldAsciiWord(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t low = x & (0x7F * kOnes);
  const uint64_t fromA = low + (0x80 - 'A') * kOnes;      // top bit: at least 'A'
  const uint64_t pastZ = low + (0x80 - 'Z' - 1) * kOnes;  // top bit: past 'Z'
  const uint64_t capitals = fromA & ~pastZ & ~x & (0x80 * kOnes);
  return x | capitals >> 2;
}

// A hash of the folded name, a word at a time: a refresh can hold millions.
inline uint64_t NameHash(std::string_view name) {
  uint64_t hash = name.size() * 0x9E3779B97F4A7C15ull;
  auto mix = [&hash](uint64_t word) {
    hash = (hash ^ FoldAsciiWord(word)) * 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  };
  const char* p = name.data();
  size_t left = name.size();
  for (; left >= 8; p += 8, left -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    mix(word);
  }
  if (left > 0) {
    uint64_t word = 0;
    for (size_t k = 0; k < left; ++k) word |= uint64_t{static_cast<unsigned char>(p[k])} << (8 * k);
    mix(word);
  }
  return hash * 0x94D049BB133111EBull ^ (hash >> 29);
}

// Two bits for every hash bucket: some name fell into it, and a second one
// did. Almost every name is declared once; this sorts those out in two bytes
// a name, a tenth of what a table of every name takes, and leaves the exact
// comparison to the few names whose bucket is shared.
class SharedBuckets {
 public:
  explicit SharedBuckets(size_t expectedNames)
      : words_(std::max<size_t>(64, std::bit_ceil(std::max<size_t>(1, expectedNames)) * 16 / 32), 0),
        mask_(words_.size() * 32 - 1) {}

  void prefetch(uint64_t hash) const { __builtin_prefetch(&words_[(hash & mask_) / 32]); }
  void note(uint64_t hash) {
    const size_t bucket = hash & mask_;
    uint64_t& word = words_[bucket / 32];
    const uint64_t seen = uint64_t{1} << (bucket % 32 * 2);
    word |= (word & seen) << 1 | seen;
  }
  bool shared(uint64_t hash) const {
    const size_t bucket = hash & mask_;
    return (words_[bucket / 32] >> (bucket % 32 * 2 + 1)) & 1;
  }

 private:
  std::vector<uint64_t> words_;
  size_t mask_;
};

// The names of shared buckets, compared in full.
class ExactNames {
 public:
  void add(std::string_view name, uint64_t hash, uint32_t owner) {
    if ((names_.size() + 1) * 2 > slots_.size()) grow();
    const size_t mask = slots_.size() - 1;
    // The buckets took the low bits: names here share them more often than not.
    for (size_t slot = std::rotr(hash, 32) & mask;; slot = (slot + 1) & mask) {
      const uint32_t taken = slots_[slot];
      if (taken == 0) {
        names_.push_back({name, hash, owner, -1});
        slots_[slot] = static_cast<uint32_t>(names_.size());
        return;
      }
      Name& known = names_[taken - 1];
      if (known.hash != hash || !FunctionNamesEqual(known.text, name)) continue;
      if (known.lastOwner == owner) return;
      if (known.clash < 0) {
        known.clash = static_cast<int32_t>(clashes_.size());
        clashes_.push_back({taken - 1, NameClash{known.text, {known.lastOwner, owner}}});
      } else {
        clashes_[static_cast<size_t>(known.clash)].second.owners.push_back(owner);
      }
      known.lastOwner = owner;
      return;
    }
  }

  // A clash is found at its second declaration; it is listed by its first.
  std::vector<NameClash> clashes() {
    std::sort(clashes_.begin(), clashes_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NameClash> out;
    out.reserve(clashes_.size());
    for (auto& clash : clashes_) out.push_back(std::move(clash.second));
    return out;
  }

 private:
  struct Name {
    std::string_view text;
    uint64_t hash;
    uint32_t lastOwner;
    int32_t clash;  // index into clashes_, or -1
  };

  void grow() {
    if (names_.size() >= UINT32_MAX / 2) throw std::length_error("too many names");
    std::vector<uint32_t> slots(std::max<size_t>(1024, slots_.size() * 2), 0);
    const size_t mask = slots.size() - 1;
    for (size_t i = 0; i < names_.size(); ++i) {
      size_t slot = std::rotr(names_[i].hash, 32) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<uint32_t>(i + 1);
    }
    slots_.swap(slots);
  }

  std::vector<Name> names_;
  std::vector<uint32_t> slots_;  // index into names_ + 1; 0 is free
  std::vector<std::pair<size_t, NameClash>> clashes_;  // with the index of its name
};

}  // namespace

bool FunctionNamesEqual(std::string_view a, std::string_view b) { return EqualsIgnoringAsciiCase(a, b); }

std::vector<NameClash> FindNameClashes(const std::function<void(const NameSink&)>& names, size_t expectedNames) {
  // Each name waits a few turns while its bucket is fetched: with millions
  // of names nearly every bucket is a miss of the cache.
  struct Waiting {
    std::string_view name;
    uint64_t hash;
    uint32_t owner;
  };
  constexpr size_t kAhead = 16;
  Waiting waiting[kAhead];
  SharedBuckets buckets(expectedNames);
  ExactNames exact;
  auto pass = [&](auto&& take) {
    size_t next = 0, count = 0;
    names([&](std::string_view name, uint32_t owner) {
      const Waiting arrived{name, NameHash(name), owner};
      buckets.prefetch(arrived.hash);
      if (count == kAhead) {
        take(waiting[next]);
      } else {
        ++count;
      }
      waiting[next] = arrived;
      next = (next + 1) % kAhead;
    });
    for (size_t k = 0; k < count; ++k) take(waiting[(next + kAhead - count + k) % kAhead]);
  };

  pass([&](const Waiting& w) { buckets.note(w.hash); });
  pass([&](const Waiting& w) {
    if (buckets.shared(w.hash)) exact.add(w.name, w.hash, w.owner);
  });
  return exact.clashes();
}

namespace {

// Forty bits of a name's hash: among millions of names hardly two that
// differ share them, and five bytes a name are kept instead of eight.
constexpr uint64_t kKeyBits = 0xFFFFFFFFFFull;

// The keys of every name, in blocks that stay where they are: one array of
// millions would grow by copies of itself, twice its size at a time.
class NameKeys {
 public:
  size_t size() const { return low_.size(); }
  void push_back(uint64_t key) {
    low_.push_back(static_cast<uint32_t>(key));
    high_.push_back(static_cast<uint8_t>(key >> 32));
  }
  uint64_t operator[](size_t i) const { return uint64_t{high_[i]} << 32 | low_[i]; }
  void resize(size_t n) {
    low_.resize(n);
    high_.resize(n);
  }
  void clear() {
    std::deque<uint32_t>().swap(low_);
    std::deque<uint8_t>().swap(high_);
  }

 private:
  std::deque<uint32_t> low_;
  std::deque<uint8_t> high_;
};

}  // namespace

std::vector<FunctionConflict> FindFunctionConflicts(FileSystem& fs, const Catalogue& catalogue) {
  // One reading of every library keeps only a key of each name; almost
  // every name is declared once, and only the libraries whose names have
  // keys alike to another's are read again for the names themselves.
  NameKeys keys;
  std::vector<size_t> firstKey(catalogue.entries.size() + 1, 0);
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    firstKey[i] = keys.size();
    try {
      ForEachFunctionName(fs, catalogue.entries[i].path,
                          [&keys](std::string_view name, bool) { keys.push_back(NameHash(name) & kKeyBits); });
    } catch (const std::bad_alloc&) {
      // A library whose names cannot be held clashes with nothing.
      keys.resize(firstKey[i]);
    }
  }
  firstKey[catalogue.entries.size()] = keys.size();

  SharedBuckets buckets(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) buckets.note(keys[k]);
  // Keys of shared buckets with their libraries; those declared by two
  // libraries or more are the candidates.
  std::vector<std::pair<uint64_t, uint32_t>> shared;
  for (size_t i = 0; i < catalogue.entries.size(); ++i)
    for (size_t k = firstKey[i]; k < firstKey[i + 1]; ++k)
      if (buckets.shared(keys[k])) shared.emplace_back(keys[k], static_cast<uint32_t>(i));
  keys.clear();
  std::sort(shared.begin(), shared.end());
  std::unordered_set<uint64_t> candidates;
  std::vector<bool> involved(catalogue.entries.size(), false);
  for (size_t k = 0; k < shared.size();) {
    size_t end = k + 1;
    while (end < shared.size() && shared[end].first == shared[k].first) ++end;
    if (shared[end - 1].second != shared[k].second) {
      candidates.insert(shared[k].first);
      for (size_t m = k; m < end; ++m) involved[shared[m].second] = true;
    }
    k = end;
  }
  std::vector<std::pair<uint64_t, uint32_t>>().swap(shared);

  // The names themselves, compared in full, each library's public functions
  // before its hidden ones, as the information view lists them.
  std::deque<std::string> texts;
  ExactNames exact;
  for (size_t i = 0; i < catalogue.entries.size(); ++i) {
    if (!involved[i]) continue;
    std::vector<std::string> hidden;
    ForEachFunctionName(fs, catalogue.entries[i].path, [&](std::string_view name, bool isHidden) {
      const uint64_t hash = NameHash(name);
      if (!candidates.count(hash & kKeyBits)) return;
      if (isHidden) {
        hidden.emplace_back(name);
        return;
      }
      texts.emplace_back(name);
      exact.add(texts.back(), hash, static_cast<uint32_t>(i));
    });
    for (std::string& name : hidden) {
      texts.push_back(std::move(name));
      exact.add(texts.back(), NameHash(texts.back()), static_cast<uint32_t>(i));
    }
  }
  std::vector<FunctionConflict> conflicts;
  for (NameClash& clash : exact.clashes()) {
    FunctionConflict conflict;
    conflict.name = clash.name;
    conflict.entries.assign(clash.owners.begin(), clash.owners.end());
    conflicts.push_back(std::move(conflict));
  }
  return conflicts;
}

std::string ConflictLibraries(const Catalogue& catalogue, const std::vector<size_t>& entries) {
  std::string text;
  for (size_t entry : entries) {
    if (entry >= catalogue.entries.size()) continue;
    if (!text.empty()) text += ", ";
    text += FileNamePart(catalogue.entries[entry].path) + " (" + catalogue.entries[entry].status + ")";
  }
  return text;
}

std::string ConflictLine(const Catalogue& catalogue, const FunctionConflict& conflict) {
  return conflict.name + '\t' + ConflictLibraries(catalogue, conflict.entries);
}

}  // namespace kestrel
