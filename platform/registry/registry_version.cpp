/*
 * Packs the version numbers recorded in a prefix's registry into one 32-bit word. ReadOsVersion
 * starts from the defaults, opens the key once and overwrites only what it finds, so a missing key
 * or a value of the wrong type still leaves an answer. Major and minor come as a pair from one
 * source.
 */
#include "platform/registry/registry_version.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_parser.h"

namespace kestrel {

namespace {

std::optional<uint32_t> ReadDword(const RegistryKey& key, std::string_view name) {
  const auto* v = key.value(name);
  if (!v || v->type != RegDword || v->data.size() < 4) return std::nullopt;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended over the
  // higher bytes.
  const auto b = [&](int i) { return static_cast<uint32_t>(static_cast<unsigned char>(v->data[i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// Leading decimal numbers of a string value: "6.3" gives {6, 3}, "19045" {19045}.
std::vector<uint32_t> ReadNumbers(const RegistryKey& key, std::string_view name) {
  std::vector<uint32_t> numbers;
  const auto* v = key.value(name);
  if (!v || !IsRegistryStringType(v->type)) return numbers;
  const std::string text = RegistryStringText(*v);
  size_t p = 0;
  while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
    uint32_t n = 0;
    while (p < text.size() && text[p] >= '0' && text[p] <= '9') {
      // Past 0xFFFFFFF further digits are read but not added, so n cannot wrap: at most 268435455
      // * 10 + 9 fits 32 bits.
      n = n > 0xFFFFFFF ? n : n * 10 + static_cast<uint32_t>(text[p] - '0');
      ++p;
    }
    numbers.push_back(n);
    if (p >= text.size() || text[p] != '.') break;
    ++p;
  }
  return numbers;
}

}  // namespace

uint32_t ReadOsVersion(const Registry& registry) {
  uint32_t major = Registry::kDefaultMajor, minor = Registry::kDefaultMinor, build = Registry::kDefaultBuild;
  if (const auto key = registry.openKey(RegistryRoot::LocalMachine, Registry::kVersionKey)) {
    if (const auto m = ReadDword(*key, "CurrentMajorVersionNumber")) {
      major = *m;
      minor = ReadDword(*key, "CurrentMinorVersionNumber").value_or(0);
    } else if (const auto v = ReadNumbers(*key, "CurrentVersion"); !v.empty()) {
      major = v[0];
      minor = v.size() > 1 ? v[1] : 0;
    }
    auto b = ReadNumbers(*key, "CurrentBuildNumber");
    if (b.empty()) b = ReadNumbers(*key, "CurrentBuild");
    if (!b.empty()) build = b[0];
  }
  // 10.0.19045 gives 0x4A65000A, as 19045 is 0x4A65.
  return (major & 0xFF) | (minor & 0xFF) << 8 | (build & 0xFFFF) << 16;
}

}  // namespace kestrel
