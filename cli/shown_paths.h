// Paths as the command line prints them. The core builds Windows path texts
// ("/home/me/PureBasic/PureLibraries\UserLibraries\Foo"); a user of a Linux
// shell wants one that the shell takes as it is.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/files/files.h"

namespace kestrel {

// Whether path begins with a drive ("C:") or is a UNC path ("\\server"):
// a Windows path, which no host form would make clearer.
bool IsWindowsPath(std::string_view path);

class ShownPaths {
 public:
  // workingFolder: absolute, where relative paths start.
  ShownPaths(FileSystem& fs, std::string workingFolder);

  // A Windows path as it is. Any other is a host path, shown absolute with
  // "/" between its parts, each part that exists spelt as it is on disk; a
  // trailing separator stays. "" stays "".
  std::string operator()(std::string_view path);
  // The same for a path whose file name came from a folder listing, so is
  // spelt as on disk already: only its folder is looked up, once for all
  // the files in it.
  std::string listed(std::string_view path);

  const std::string& workingFolder() const { return workingFolder_; }

 private:
  // folder (ending in a separator, or "" for the working folder) as shown,
  // with a "/" at its end.
  const std::string& folder(const std::string& folder);
  std::string hostForm(std::string_view path);

  FileSystem& fs_;
  std::string workingFolder_;  // with a "/" at its end
  std::unordered_map<std::string, std::string> folders_;
};

}  // namespace kestrel
