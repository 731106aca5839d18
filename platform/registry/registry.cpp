/*
 * Passes key opening, prefetching and subkey listing on to one heap-held RegistryTree, which the
 * keys handed out also point to. An open key is a place in that tree, a hive and a node, so
 * reading its values takes no new path lookup. queryValue adds the size check and the conversion
 * to UTF-8.
 */
#include "platform/registry/registry.h"

#include "platform/registry/registry_parser.h"
#include "platform/registry/registry_tree.h"
#include "platform/registry/registry_version.h"
#include "platform/text.h"

namespace kestrel {

const RegistryValue* RegistryKey::value(std::string_view name) const {
  return RegistryTree::value({hive_, node_}, name);
}

std::vector<std::string> RegistryKey::subkeyNames() const { return tree_->subkeyNames({hive_, node_}); }

Registry::Registry(const std::string& prefix) : tree_(std::make_unique<RegistryTree>(prefix)) {}

// Defined here, where RegistryTree is complete, as unique_ptr needs to delete it.
Registry::~Registry() = default;
Registry::Registry(Registry&&) noexcept = default;
Registry& Registry::operator=(Registry&&) noexcept = default;

std::optional<RegistryKey> Registry::openKey(RegistryRoot root, std::string_view subkeyPath) const {
  const auto place = tree_->open(root, subkeyPath);
  if (!place) return std::nullopt;
  return RegistryKey(tree_.get(), place->hive, place->node);
}

void Registry::prefetch(const std::vector<KeyPath>& keys) const { tree_->prefetch(keys); }

Registry::ReadStats Registry::readStats() const { return tree_->readStats(); }

bool Registry::queryValue(const RegistryKey& key, std::string_view valueName, size_t bufferSize,
                          std::string& text) const {
  const RegistryValue* value = key.value(valueName);
  if (!value) return false;
  // A REG_SZ "abc" is stored as 8 bytes, so it counts as 4 and fits a buffer of 4 but not of 3.
  if (IsRegistryStringType(value->type)) {
    // Windows-1252 holds every UTF-16 unit in one byte (unmappable ones as "?").
    if (value->data.size() / 2 > bufferSize) return false;
    text = RegistryStringText(*value);
    return true;
  }
  if (value->data.size() > bufferSize) return false;
  // Without a zero, find gives npos and substr takes all the data.
  text = AnsiToUtf8(std::string_view(value->data).substr(0, value->data.find('\0')));
  return true;
}

uint32_t Registry::osVersion() const { return ReadOsVersion(*this); }

}  // namespace kestrel
