// The keys of a prefix's two registry files, held only as far as they have
// been asked for. A lookup walks the keys held; where it meets one not read
// yet, that key and the rest of the path are marked, and each file is read
// once for everything marked (one more pass for each link met on the way).
// Every key not on the way to one asked for is read past. Lookups follow
// Windows' rules for the roots, symbolic links and the 32-bit branch of
// HKLM\Software. Thread-safe: the view is const to its users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/registry/registry.h"

namespace kestrel {

// A key someone asked for, or one on the way to it.
struct RegistryNode {
  // How much of the key is known: Shape is whether it exists and where it
  // links to, Whole adds all its values.
  enum Depth : uint8_t { Unread, Shape, Whole };

  std::unordered_map<std::string, RegistryNode*> children;  // the held ones, by folded name
  size_t longestChild = 0;  // the longest of their folded names, in bytes
  Depth known = Unread;
  Depth wanted = Unread;  // for the next pass, when more than known
  bool exists = false;
  bool link = false;
  std::unordered_map<std::string, RegistryValue> values;  // by folded name; short of Whole only the link's
  bool wantSubkeys = false;
  std::optional<std::vector<std::string>> subkeys;
  std::unordered_set<std::string> subkeysSeen;  // folded, while a pass collects them

  bool reading() const { return wanted > known; }
};

// One file and the keys held from it.
struct RegistryHive {
  RegistryHive() { nodes.emplace_back().exists = true; }
  ~RegistryHive();
  RegistryHive(const RegistryHive&) = delete;
  RegistryHive& operator=(const RegistryHive&) = delete;

  // Keeps the file open, so that every pass reads the file the view was made
  // from. One missing, not a regular file or oversized holds no keys.
  void open(const std::filesystem::path& file);

  RegistryNode* root() { return &nodes.front(); }
  RegistryNode* child(RegistryNode* at, std::string folded);
  void want(RegistryNode* node, RegistryNode::Depth depth);

  int fd = -1;
  uint64_t size = 0;
  // A deque, so that nodes never move: keys and values are handed out by address.
  std::deque<RegistryNode> nodes;  // nodes[0] is the root
  bool pending = false;            // some node waits for a pass
};

class RegistryTree {
 public:
  // A key found: it stays where it is, read whole, for the tree's life.
  struct Place {
    RegistryHive* hive;
    RegistryNode* node;
  };

  // Opens <prefix>/system.reg and <prefix>/user.reg; nothing is read yet.
  explicit RegistryTree(const std::string& prefix);

  // root\path, read as far as needed; nothing for a missing key or a path
  // that is no key path (one that starts with "\").
  std::optional<Place> open(RegistryRoot root, std::string_view path);
  // Reads these keys in one pass over each file (one more for each link).
  void prefetch(const std::vector<Registry::KeyPath>& keys);
  // The subkeys' names in their first spelling; the first call for a key
  // reads its file once more.
  std::vector<std::string> subkeyNames(Place key);
  // A value of a key found, by name regardless of case.
  static const RegistryValue* value(Place key, std::string_view name);
  Registry::ReadStats readStats();

 private:
  void read();

  std::mutex mutex_;
  RegistryHive machine_, user_;
  // The "#arch=" system.reg settles, which user.reg must agree with; known
  // after the first pass over system.reg.
  std::optional<std::string> machineArch_;
  Registry::ReadStats stats_;
};

}  // namespace kestrel
