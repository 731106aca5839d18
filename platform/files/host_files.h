// The file layer on a Linux host.
//
// A Windows path text maps to the host by turning "\" into "/" and a drive
// letter "X:" into the Wine prefix's dosdevices/x: entry. Windows compares
// names without regard to case; where a component does not exist with its
// exact name it is resolved case-insensitively against the folder's entries.
// The exact name is tried first, so the usual lookup costs one stat.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/files/files.h"
#include "platform/wine_prefix.h"

namespace kestrel {

class HostFileSystem : public FileSystem {
 public:
  explicit HostFileSystem(std::string winePrefix = WinePrefix());

  PathKind kind(const std::string& path) override;
  Result<std::vector<DirEntry>> list(const std::string& folder, const std::string& pattern) override;
  Result<FolderKey> folderKey(const std::string& path) override;
  Result<std::unique_ptr<File>> openRead(const std::string& path) override;
  Result<std::unique_ptr<File>> openReadWrite(const std::string& path) override;
  Result<std::unique_ptr<File>> createOrReplace(const std::string& path) override;
  Status deleteFile(const std::string& path) override;
  Status removeEmptyFolder(const std::string& path) override;
  Status makeFolderPath(const std::string& path) override;
  Status setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) override;
  Status setAttributes(const std::string& path, uint32_t attributes) override;
  Result<std::unique_ptr<Folder>> openFolder(const std::string& path) override;
  std::optional<std::string> hostPath(const std::string& path) override;
  void forgetCachedLookups() override;
  // A folder's handle opens and reads by its descriptor alone.
  bool readsInParallel() const override { return true; }

  // The host path a Windows path text stands for, before any case
  // resolution. Empty for a drive letter the prefix does not map.
  std::optional<std::string> mapPath(const std::string& path) const;

 private:
  // Host path of what exists at path now (the entry itself, links not
  // followed at the last component). Empty when nothing is there.
  std::optional<std::string> resolve(const std::string& path);
  // The same, or why nothing is there.
  Result<std::string> resolved(const std::string& path);
  // The host path a folder's host path names now, as resolve() finds it,
  // kept until forgetCachedLookups(); empty when it is no folder.
  const std::optional<std::string>& resolveFolder(const std::string& host);
  // Component by component, from the longest prefix that exists exactly.
  std::optional<std::string> resolveWalk(const std::string& host);
  // The entry of folder dir whose name equals name without regard to case.
  std::optional<std::string> findNoCase(const std::string& dir, const struct stat& dirStat, const std::string& name);

  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    std::unordered_map<std::string, std::string> byFoldedName;
  };

  std::string prefix_;
  std::unordered_map<std::string, Listing> listings_;
  std::unordered_map<std::string, std::optional<std::string>> folders_;
  mutable std::unordered_map<char, bool> drives_;
};

}  // namespace kestrel
