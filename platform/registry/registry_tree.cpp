#include "platform/registry/registry_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "platform/registry/registry_lines.h"
#include "platform/registry/registry_parser.h"
#include "platform/text.h"

namespace kestrel {

namespace {

// Real prefixes keep system.reg in the tens of megabytes; anything far beyond
// that is not a registry file worth reading.
constexpr uintmax_t kMaxFileBytes = uintmax_t{256} << 20;
constexpr int kMaxLinkHops = 16;
// A lookup needs one pass, and one more for each link on its way; this cap
// only guards against a mistake that would keep asking for more.
constexpr int kMaxPasses = 4 * kMaxLinkHops;
constexpr std::string_view kLinkValue = "SymbolicLinkValue";

// Key path components, as the registry splits them: a leading "\" is an
// error, repeated ones count as one.
std::optional<std::vector<std::string>> SplitKeyPath(std::string_view path) {
  if (!path.empty() && path.front() == '\\') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Fills in, during one pass, the held keys that wait for it.
class HiveReader final : public RegistryParseSink {
 public:
  explicit HiveReader(RegistryHive& hive) : hive_(hive) {}

  void keyBegin() override { node_ = hive_.root(); }

  // From the node reached down to its child part, when that is held.
  // Collects part as a subkey name of the node when those are wanted.
  bool keyPart(std::string_view part) override {
    RegistryNode* node = node_;
    if (node->wantSubkeys && node->subkeysSeen.insert(FoldCase(part)).second) node->subkeys->emplace_back(part);
    // Folding keeps each character's length in UTF-8 within a factor of
    // three: a part far longer than every child is none of them, and is not
    // copied to be folded.
    if (node->children.empty() || part.size() > 4 * node->longestChild) return false;
    const auto it = node->children.find(FoldCase(part));
    if (it == node->children.end()) return false;
    node_ = it->second;
    if (node_->reading()) node_->exists = true;
    return true;
  }

  bool keyEnd() override {
    key_ = node_;
    return key_->reading();
  }

  void link() override { key_->link = true; }

  // Under a key read only for its shape, only the link's target is kept.
  bool valueWanted(std::string_view name) override {
    name_ = FoldCase(name);
    return key_->wanted == RegistryNode::Whole || name_ == LinkName();
  }

  void value(RegistryValue value) override { key_->values[name_] = std::move(value); }

  static const std::string& LinkName() {
    static const std::string folded = FoldCase(kLinkValue);
    return folded;
  }

 private:
  RegistryHive& hive_;
  RegistryNode* node_ = nullptr;
  RegistryNode* key_ = nullptr;
  std::string name_;  // folded, of the value last wanted
};

// One pass over the hive's file for every held key that waits for one.
void Scan(RegistryHive& hive, std::string& arch, Registry::ReadStats& stats) {
  const auto clear = [&] {
    for (auto& node : hive.nodes) {
      if (node.reading()) {
        node.exists = &node == hive.root();
        node.link = false;
        node.values.clear();
      }
      if (node.wantSubkeys) {
        node.subkeys.emplace();
        node.subkeysSeen.clear();
      }
    }
  };
  clear();
  if (hive.fd >= 0) {
    ++stats.filePasses;
    const std::string before = arch;
    HiveReader reader(hive);
    RegistryParser parser(reader, arch);
    RegistryLineReader lines(hive.fd, hive.size, Registry::kReadChunk);
    while (const auto line = lines.next())
      if (!parser.line(*line)) break;
    stats.lineBufferBytes = std::max(stats.lineBufferBytes, lines.spanningBytes());
    if (lines.failed()) {
      // A file that cannot be read through holds no keys.
      clear();
      arch = before;
    } else {
      parser.finish();
    }
  }
  for (auto& node : hive.nodes) {
    if (node.reading()) node.known = node.wanted;
    node.wantSubkeys = false;
    node.subkeysSeen = {};
  }
  hive.pending = false;
}

enum class Outcome { Found, Missing, Unread };

using Place = RegistryTree::Place;

struct Opened {
  Outcome outcome;
  Place place{};
};

// Walks paths through the held keys. Where a key on the way has not been
// read, it and the rest of the path are marked for the next pass, taking the
// unread keys to exist and not to be links, so that a path without links is
// settled by one pass.
class Walker {
 public:
  Walker(RegistryHive& machine, RegistryHive& user) : machine_(machine), user_(user) {}

  // whole: the key reached is wanted with its values.
  Opened walk(Place at, const std::vector<std::string>& parts, size_t first, bool whole) {
    bool unread = false;
    for (size_t i = first; i < parts.size(); ++i) {
      RegistryNode* child = at.hive->child(at.node, FoldCase(parts[i]));
      const bool last = i + 1 == parts.size();
      at.node = child;
      if (child->known == RegistryNode::Unread) {
        at.hive->want(child, last && whole ? RegistryNode::Whole : RegistryNode::Shape);
        unread = true;
        continue;
      }
      if (!child->exists) return {unread ? Outcome::Unread : Outcome::Missing};
      if (child->link) {
        if (unread) return {Outcome::Unread};
        const auto target = follow(at, last && whole);
        if (target.outcome != Outcome::Found) return target;
        at = target.place;
      } else if (last && whole) {
        at.hive->want(child, RegistryNode::Whole);
      }
    }
    if (unread) return {Outcome::Unread};
    if (whole && at.node->known < RegistryNode::Whole) {
      at.hive->want(at.node, RegistryNode::Whole);
      return {Outcome::Unread};
    }
    return {Outcome::Found, at};
  }

 private:
  // A link key stands for the key its SymbolicLinkValue names, an absolute
  // path "\Registry\Machine\..." or "\Registry\User\<user>\...".
  Opened follow(Place at, bool whole) {
    for (;;) {
      if (at.node->known == RegistryNode::Unread) {  // a root reached through a link
        at.hive->want(at.node, whole ? RegistryNode::Whole : RegistryNode::Shape);
        return {Outcome::Unread};
      }
      if (!at.node->link) return {Outcome::Found, at};
      if (++hops_ > kMaxLinkHops) return {Outcome::Missing};
      const auto& values = at.node->values;
      const auto it = values.find(FoldCase(kLinkValue));
      if (it == values.end() || it->second.type != RegLink) return {Outcome::Missing};
      std::string path = RegistryUtf16ToUtf8(it->second.data);
      path = path.substr(0, path.find('\0'));
      if (!path.starts_with('\\')) return {Outcome::Missing};
      const auto parts = SplitKeyPath(std::string_view(path).substr(1));
      if (!parts || parts->size() < 2 || !NamesEqualNoCase((*parts)[0], "Registry")) return {Outcome::Missing};
      Opened target{Outcome::Missing};
      if (NamesEqualNoCase((*parts)[1], "Machine"))
        target = walk({&machine_, machine_.root()}, *parts, 2, whole);
      else if (NamesEqualNoCase((*parts)[1], "User") && parts->size() >= 3)
        target = walk({&user_, user_.root()}, *parts, 3, whole);
      if (target.outcome != Outcome::Found) return target;
      at = target.place;
    }
  }

  RegistryHive& machine_;
  RegistryHive& user_;
  int hops_ = 0;
};

// root\parts as openKey finds it, with the classes root's and the 32-bit
// branch's second places to look. Both places are walked even when the first
// is not read yet, so that one pass reads them together.
Opened Open(RegistryHive& machineHive, RegistryHive& userHive, RegistryRoot root, std::vector<std::string> parts) {
  const auto open = [&](RegistryHive& hive) {
    return Walker(machineHive, userHive).walk({&hive, hive.root()}, parts, 0, true);
  };
  switch (root) {
    case RegistryRoot::CurrentUser:
      return open(userHive);
    case RegistryRoot::ClassesRoot: {
      parts.insert(parts.begin(), {"Software", "Classes"});
      const auto user = open(userHive);
      if (user.outcome == Outcome::Found) return user;
      const auto machine = open(machineHive);
      return user.outcome == Outcome::Unread ? user : machine;
    }
    case RegistryRoot::LocalMachine: {
      const auto native = open(machineHive);
      if (native.outcome == Outcome::Found) return native;
      // 32-bit installers on a 64-bit prefix write below Software\Wow6432Node,
      // where a 32-bit program would have been sent to look.
      if (parts.size() < 2 || !NamesEqualNoCase(parts[0], "Software") || NamesEqualNoCase(parts[1], "Wow6432Node") ||
          NamesEqualNoCase(parts[1], "Classes"))
        return native;
      parts.insert(parts.begin() + 1, "Wow6432Node");
      const auto wow = open(machineHive);
      return native.outcome == Outcome::Unread ? native : wow;
    }
  }
  return {Outcome::Missing};
}

}  // namespace

RegistryHive::~RegistryHive() {
  if (fd >= 0) ::close(fd);
}

void RegistryHive::open(const std::filesystem::path& file) {
  // O_NONBLOCK: opening a FIFO put in the file's place must not hang.
  const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (opened < 0) return;
  struct stat st {};
  if (::fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uintmax_t>(st.st_size) > kMaxFileBytes) {
    ::close(opened);
    return;
  }
  fd = opened;
  size = static_cast<uint64_t>(st.st_size);
}

RegistryNode* RegistryHive::child(RegistryNode* at, std::string folded) {
  const auto it = at->children.find(folded);
  if (it != at->children.end()) return it->second;
  RegistryNode* node = &nodes.emplace_back();
  at->longestChild = std::max(at->longestChild, folded.size());
  at->children.emplace(std::move(folded), node);
  return node;
}

void RegistryHive::want(RegistryNode* node, RegistryNode::Depth depth) {
  if (node->known >= depth || node->wanted >= depth) return;
  node->wanted = depth;
  pending = true;
}

RegistryTree::RegistryTree(const std::string& prefix) {
  machine_.open(std::filesystem::path(prefix) / "system.reg");
  user_.open(std::filesystem::path(prefix) / "user.reg");
}

void RegistryTree::read() {
  if (!machineArch_ || machine_.pending) {
    std::string arch;
    Scan(machine_, arch, stats_);
    machineArch_ = arch;
  }
  if (user_.pending) {
    std::string arch = *machineArch_;
    Scan(user_, arch, stats_);
  }
}

std::optional<RegistryTree::Place> RegistryTree::open(RegistryRoot root, std::string_view path) {
  const auto parts = SplitKeyPath(path);
  if (!parts) return std::nullopt;
  const std::lock_guard lock(mutex_);
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    const auto opened = Open(machine_, user_, root, *parts);
    if (opened.outcome == Outcome::Found) return opened.place;
    if (opened.outcome == Outcome::Missing) return std::nullopt;
    read();
  }
  return std::nullopt;
}

void RegistryTree::prefetch(const std::vector<Registry::KeyPath>& keys) {
  std::vector<std::pair<RegistryRoot, std::vector<std::string>>> paths;
  for (const auto& key : keys)
    if (auto parts = SplitKeyPath(key.path)) paths.emplace_back(key.root, std::move(*parts));
  const std::lock_guard lock(mutex_);
  for (int pass = 0; pass <= kMaxPasses; ++pass) {
    bool unread = false;
    for (const auto& [root, parts] : paths)
      if (Open(machine_, user_, root, parts).outcome == Outcome::Unread) unread = true;
    if (!unread) return;
    read();
  }
}

std::vector<std::string> RegistryTree::subkeyNames(Place key) {
  const std::lock_guard lock(mutex_);
  if (!key.node->subkeys) {
    key.node->wantSubkeys = true;
    key.hive->pending = true;
    read();
  }
  return *key.node->subkeys;
}

const RegistryValue* RegistryTree::value(Place key, std::string_view name) {
  // A key handed out is read whole and never changes again: no lock needed.
  const auto& values = key.node->values;
  const auto it = values.find(FoldCase(name));
  return it == values.end() ? nullptr : &it->second;
}

Registry::ReadStats RegistryTree::readStats() {
  const std::lock_guard lock(mutex_);
  Registry::ReadStats stats = stats_;
  stats.keysHeld = machine_.nodes.size() + user_.nodes.size() - 2;
  return stats;
}

}  // namespace kestrel
