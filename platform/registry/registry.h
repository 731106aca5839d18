// Read-only view of a Wine prefix's registry, standing in for the Windows
// registry: system.reg is HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER, and
// HKEY_CLASSES_ROOT shows HKCU\Software\Classes over HKLM\Software\Classes.
// Both files are opened when the view is made and read when a key is first
// asked for, a chunk at a time; only the keys asked for, and those on the way
// to them, are kept. Nothing is ever written. Behind it: registry_lines.h
// reads a file's lines, registry_parser.h makes sense of them,
// registry_tree.h holds the keys asked for and registry_version.h reads the
// Windows version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wine_prefix.h"

namespace kestrel {

enum class RegistryRoot { ClassesRoot, CurrentUser, LocalMachine };

// Value types, numbered as Windows numbers them.
enum RegistryType : uint32_t {
  RegNone = 0,
  RegSz = 1,
  RegExpandSz = 2,
  RegBinary = 3,
  RegDword = 4,
  RegDwordBigEndian = 5,
  RegLink = 6,
  RegMultiSz = 7,
  RegQword = 11,
};

struct RegistryValue {
  uint32_t type = RegNone;
  std::string data;  // the bytes Windows stores: strings in UTF-16LE with their terminating zero
};

struct RegistryHive;
struct RegistryNode;
class RegistryTree;

// An open key. It points into the Registry that opened it, which must
// outlive it; dropping the handle is closing the key.
class RegistryKey {
 public:
  // The value of that name (compared without regard to case; "" is the
  // default value), or null.
  const RegistryValue* value(std::string_view name) const;
  // Names of the direct subkeys as written in the file (the first spelling
  // met), in no set order. The first call reads the key's file once more.
  std::vector<std::string> subkeyNames() const;

 private:
  friend class Registry;
  RegistryKey(RegistryTree* tree, RegistryHive* hive, RegistryNode* node) : tree_(tree), hive_(hive), node_(node) {}
  RegistryTree* tree_;
  RegistryHive* hive_;
  RegistryNode* node_;
};

class Registry {
 public:
  // Opens <prefix>/system.reg and <prefix>/user.reg; what they hold is read
  // later, from the files as they were opened. A missing, unreadable or
  // unrecognised file holds no keys.
  explicit Registry(const std::string& prefix = WinePrefix());
  ~Registry();
  Registry(Registry&&) noexcept;
  Registry& operator=(Registry&&) noexcept;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Opens root\subkeyPath for reading, as RegOpenKeyExA does (components
  // separated by "\", compared without regard to case, symbolic links
  // followed). An empty path opens the root itself. A key not fetched before
  // costs a pass over the files (one more for each link met on the way).
  std::optional<RegistryKey> openKey(RegistryRoot root, std::string_view subkeyPath) const;

  struct KeyPath {
    RegistryRoot root;
    std::string path;
  };
  // Reads these keys, and those on the way to them, all in one pass over
  // each file (one more for each link met on the way), so that opening them
  // afterwards reads nothing. Keys are kept for the life of the view.
  void prefetch(const std::vector<KeyPath>& keys) const;

  // RegQueryValueExA into a buffer of bufferSize bytes. False when the value
  // is missing or its data does not fit; string types (REG_SZ, REG_EXPAND_SZ,
  // REG_MULTI_SZ) take one byte per UTF-16 unit, as in Windows-1252, so a
  // plain string needs its length plus the terminating zero. On success text
  // is the value up to its first zero: for string types the characters in
  // UTF-8, for other types the bytes read as Windows-1252 and converted.
  bool queryValue(const RegistryKey& key, std::string_view valueName, size_t bufferSize,
                  std::string& text) const;

  // GetVersion() as on Windows NT: major version in bits 0-7, minor in bits
  // 8-15, the build number in bits 16-31, all as recorded under
  // HKLM\Software\Microsoft\Windows NT\CurrentVersion; Windows 10 build 19045
  // for whatever the prefix does not record (platform/registry/registry_version.h).
  uint32_t osVersion() const;

  static constexpr uint32_t kDefaultMajor = 10;
  static constexpr uint32_t kDefaultMinor = 0;
  static constexpr uint32_t kDefaultBuild = 19045;
  // The HKEY_LOCAL_MACHINE key osVersion() reads.
  static constexpr std::string_view kVersionKey = "Software\\Microsoft\\Windows NT\\CurrentVersion";

  // The files are read this many bytes at a time; a line is copied only when
  // it spans two reads.
  static constexpr size_t kReadChunk = size_t{64} << 10;

  // What reading has cost so far, for tests and measurements.
  struct ReadStats {
    size_t filePasses = 0;       // passes over either file
    size_t keysHeld = 0;         // keys kept, both files together, roots aside
    size_t lineBufferBytes = 0;  // most bytes ever held for a line spanning reads
  };
  ReadStats readStats() const;

 private:
  std::unique_ptr<RegistryTree> tree_;
};

}  // namespace kestrel
