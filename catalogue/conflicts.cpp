#include "catalogue/conflicts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#include "catalogue/library_file.h"
#include "catalogue/parallel_reads.h"
#include "platform/ascii.h"
#include "platform/hash_index.h"
#include "platform/large_array.h"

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
      : words_(std::max<size_t>(64, std::bit_ceil(std::max<size_t>(1, expectedNames)) * 16 / 32)),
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
  LargeZeroedWords words_;
  size_t mask_;
};

// The names of shared buckets, compared in full.
class ExactNames {
 public:
  void add(std::string_view name, uint64_t hash, uint32_t owner) {
    // The buckets took the low bits: names here share them more often than not.
    const uint64_t slot = std::rotr(hash, 32);
    const uint32_t* found = index_.find(slot, [&](uint32_t known) {
      return names_[known].hash == hash && FunctionNamesEqual(names_[known].text, name);
    });
    if (!found) {
      if (names_.size() >= UINT32_MAX / 2) throw LimitExceeded("more names than a table of clashes can hold");
      names_.push_back({name, hash, owner, -1});
      index_.add(slot, static_cast<uint32_t>(names_.size() - 1),
                 [this](uint32_t known) { return std::rotr(names_[known].hash, 32); });
      return;
    }
    Name& known = names_[*found];
    if (known.lastOwner == owner) return;
    if (known.clash < 0) {
      known.clash = static_cast<int32_t>(clashes_.size());
      clashes_.push_back({*found, NameClash{known.text, {known.lastOwner, owner}}});
    } else {
      clashes_[static_cast<size_t>(known.clash)].second.owners.push_back(owner);
    }
    known.lastOwner = owner;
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

  std::vector<Name> names_;
  HashIndex index_;  // of names_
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
  size_t size() const { return size_; }
  void push_back(uint64_t key) {
    if (size_ % kPerBlock == 0 && size_ / kPerBlock == blocks_.size()) blocks_.push_back(std::make_unique_for_overwrite<Block>());
    Block& block = *blocks_[size_ / kPerBlock];
    block.low[size_ % kPerBlock] = static_cast<uint32_t>(key);
    block.high[size_ % kPerBlock] = static_cast<uint8_t>(key >> 32);
    ++size_;
  }
  // Shrinks to n keys.
  void resize(size_t n) {
    size_ = std::min(size_, n);
    blocks_.resize((size_ + kPerBlock - 1) / kPerBlock);
  }
  void clear() {
    std::vector<std::unique_ptr<Block>>().swap(blocks_);
    size_ = 0;
  }
  // Every key in order, a block at a time; ahead(key) is told each key a
  // few turns before f gets it, to fetch what f will need.
  template <typename Ahead, typename F>
  void forEach(Ahead&& ahead, F&& f) const {
    constexpr size_t kAhead = 16;
    for (size_t start = 0; start < size_; start += kPerBlock) {
      const Block& block = *blocks_[start / kPerBlock];
      auto key = [&block](size_t k) { return uint64_t{block.high[k]} << 32 | block.low[k]; };
      const size_t n = std::min(kPerBlock, size_ - start);
      for (size_t k = 0; k < std::min(kAhead, n); ++k) ahead(key(k));
      for (size_t k = 0; k < n; ++k) {
        if (k + kAhead < n) ahead(key(k + kAhead));
        f(key(k));
      }
    }
  }

 private:
  static constexpr size_t kPerBlock = 16384;
  struct Block {
    uint32_t low[kPerBlock];
    uint8_t high[kPerBlock];
  };
  std::vector<std::unique_ptr<Block>> blocks_;
  size_t size_ = 0;
};

// The keys of the names of some libraries, a run of keys for each.
struct KeyRuns {
  struct Run {
    uint32_t library;  // an entry, or while reading the file's place
    uint32_t keys;
  };
  NameKeys keys;
  std::vector<Run> runs;
};

// Gathers the keys of the libraries one thread reads.
class KeyReader : public LibraryNameReader {
 public:
  void library(size_t file) override {
    keys.runs.push_back({static_cast<uint32_t>(file), 0});
    start_ = keys.keys.size();
    dropped_ = false;
  }
  void name(std::string_view name) override {
    if (dropped_) return;
    try {
      keys.keys.push_back(NameHash(name) & kKeyBits);
      ++keys.runs.back().keys;
    } catch (const std::bad_alloc&) {
      // A library whose names cannot be held clashes with nothing.
      keys.keys.resize(start_);
      keys.runs.back().keys = 0;
      dropped_ = true;
    }
  }
  KeyRuns keys;

 private:
  size_t start_ = 0;
  bool dropped_ = false;
};

// The conflicts of the catalogue whose names have these keys.
std::vector<FunctionConflict> ConflictsOfKeys(FileSystem& fs, const Catalogue& catalogue, std::deque<KeyRuns>& all) {
  size_t total = 0;
  for (const KeyRuns& runs : all) total += runs.keys.size();
  auto buckets = std::make_unique<SharedBuckets>(total);
  auto prefetch = [&buckets](uint64_t key) { buckets->prefetch(key); };
  for (const KeyRuns& runs : all) runs.keys.forEach(prefetch, [&buckets](uint64_t key) { buckets->note(key); });
  // Keys of shared buckets with their libraries; those declared by two
  // libraries or more are the candidates. About one name in sixteen lands
  // in a shared bucket: room for them is made at the start, as fresh memory
  // is slow to come by, and each thread adds a batch at a time.
  std::vector<std::pair<uint64_t, uint32_t>> shared;
  shared.reserve(total / 10 + 1024);
  std::mutex sharedLock;
  RunOnThreads(all.size(), [&](size_t t) {
    KeyRuns& runs = all[t];
    std::vector<std::pair<uint64_t, uint32_t>> batch;
    batch.reserve(4096);
    auto flush = [&] {
      std::lock_guard<std::mutex> hold(sharedLock);
      shared.insert(shared.end(), batch.begin(), batch.end());
      batch.clear();
    };
    auto run = runs.runs.begin();
    uint32_t left = 0;
    runs.keys.forEach(prefetch, [&](uint64_t key) {
      while (left == 0) left = (run++)->keys;
      --left;
      if (!buckets->shared(key)) return;
      batch.emplace_back(key, std::prev(run)->library);
      if (batch.size() == batch.capacity()) flush();
    });
    flush();
    runs.keys.clear();
  });
  buckets.reset();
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

}  // namespace

std::vector<FunctionConflict> FindFunctionConflicts(FileSystem& fs, const Catalogue& catalogue) {
  // One reading of every library keeps only a key of each name; almost
  // every name is declared once, and only the libraries whose names have
  // keys alike to another's are read again for the names themselves.
  const size_t count = catalogue.entries.size();
  std::vector<std::string> paths(count);
  for (size_t i = 0; i < count; ++i) paths[i] = catalogue.entries[i].path;
  const FilesByFolder files = OpenFoldersOf(fs, paths);
  std::deque<KeyReader> readers(ParallelReaders(files));
  std::vector<uint8_t> byPath(count, 0);
  ReadInParallel(files, [&](size_t thread, size_t i, Result<std::unique_ptr<File>> file) {
    if (!file) {
      byPath[i] = 1;
      return;
    }
    KeyReader& reader = readers[thread];
    reader.library(i);
    ReadLibraryRowAndNames(**file, [&reader](std::string_view name) { reader.name(name); });
  });
  // Opened again by their paths, here, where the file system's lookups are.
  for (size_t i = 0; i < count; ++i) {
    if (!byPath[i]) continue;
    readers[0].library(i);
    ForEachFunctionName(fs, paths[i], [&](std::string_view name, bool) { readers[0].name(name); });
  }
  std::deque<KeyRuns> all;
  for (KeyReader& reader : readers) all.push_back(std::move(reader.keys));
  readers.clear();
  return ConflictsOfKeys(fs, catalogue, all);
}

CatalogueConflicts ReadCatalogueConflicts(FileSystem& fs, Interaction& ui, const Installation& installation) {
  // The keys are gathered while the catalogue is read: every file is opened
  // once for its row and its names.
  std::deque<KeyReader> readers;
  CatalogueReading how;
  how.subsystems = false;
  how.names = [&readers](size_t thread) -> LibraryNameReader& {
    while (readers.size() <= thread) readers.emplace_back();
    return readers[thread];
  };
  CatalogueConflicts result;
  result.catalogue = ReadCatalogue(fs, ui, installation, how);

  // A library's place among the files read becomes its entry.
  std::vector<uint32_t> files;
  for (const KeyReader& reader : readers)
    for (const KeyRuns::Run& run : reader.keys.runs) files.push_back(run.library);
  std::sort(files.begin(), files.end());
  std::deque<KeyRuns> all;
  for (KeyReader& reader : readers) {
    for (KeyRuns::Run& run : reader.keys.runs)
      run.library = static_cast<uint32_t>(std::lower_bound(files.begin(), files.end(), run.library) - files.begin());
    all.push_back(std::move(reader.keys));
  }
  readers.clear();
  result.conflicts = ConflictsOfKeys(fs, result.catalogue, all);
  return result;
}

std::string ConflictLibraries(const Catalogue& catalogue, const std::vector<size_t>& entries) {
  std::string text;
  for (size_t entry : entries) {
    if (entry >= catalogue.entries.size()) continue;
    if (!text.empty()) text += ", ";
    text += FileNamePart(catalogue.entries[entry].path) + " (" + StatusText(catalogue.entries[entry].status) + ")";
  }
  return text;
}

std::string ConflictLine(const Catalogue& catalogue, const FunctionConflict& conflict) {
  return conflict.name + '\t' + ConflictLibraries(catalogue, conflict.entries);
}

std::vector<std::string> EnableConflictWarnings(FileSystem& fs, const Catalogue& catalogue, const std::string& name) {
  std::vector<std::string> warnings;
  for (const FunctionConflict& conflict : FindFunctionConflicts(fs, catalogue)) {
    bool ours = false;
    std::vector<size_t> others;
    for (size_t entry : conflict.entries) {
      const LibraryEntry& library = catalogue.entries[entry];
      if (FileNamePart(library.path) == name)
        ours = true;
      else if (IsEnabled(library))
        others.push_back(entry);
    }
    if (ours && !others.empty())
      warnings.push_back("Function " + conflict.name + " of " + name + " is already declared by " +
                         ConflictLibraries(catalogue, others));
  }
  return warnings;
}

}  // namespace kestrel
