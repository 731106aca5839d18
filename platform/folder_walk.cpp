/*
 * Walks a relative path from an open root folder, one component at a time, and returns the last
 * folder opened. Each name is looked up, checked and opened through the folder reached before it,
 * and a symbolic link or ".." ends the walk with an error. Missing folders are made only when
 * create is set.
 */
#include <cerrno>

#include "platform/files.h"
#include "platform/windows_path.h"

namespace kestrel {

namespace {

std::string Within(const Folder& folder, const std::string& name) { return JoinPath(folder.path(), name); }

}  // namespace

Result<std::unique_ptr<Folder>> OpenFolderBelow(Folder& root, const std::string& relative, bool create,
                                                const std::function<Status(const std::string&)>& madeFolder) {
  std::unique_ptr<Folder> owned;
  Folder* current = &root;
  std::string walked;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find_first_of("\\/", start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return Error::Because("the path leads out of the installation folder");

    std::optional<std::string> name = current->findName(part);
    if (!name) {
      // Only a folder that says the name is not there lacks it.
      if (errno != ENOENT) return Error::FromErrno();
      if (!create) return Error::FromErrno(ENOENT);
      // madeFolder hears the path below root before the folder exists, so its error stops the walk
      // with this folder not made.
      walked += part + "\\";
      if (madeFolder)
        if (Status agreed = madeFolder(walked); !agreed) return agreed.error();
      // EEXIST means the folder appeared since the lookup; the checks below then apply to it as
      // well.
      if (!current->makeFolder(part) && errno != EEXIST) return Error::FromErrno();
      name = part;
    } else {
      walked += *name + "\\";
    }
    const auto attributes = current->attributes(*name);
    if (!attributes && errno != ENOENT) return Error::FromErrno();
    if (attributes && (*attributes & AttrReparsePoint))
      return Error::Because(Within(*current, *name) + " is a symbolic link");
    auto next = current->openFolder(*name, false);
    if (!next) {
      // Kept now, because building the text below may change errno.
      const int problem = errno;
      if (attributes && !(*attributes & AttrDirectory)) return Error::Because(Within(*current, *name) + " is no folder");
      return Error::FromErrno(problem);
    }
    // The previous folder is released only here, after next was opened through it.
    owned = std::move(next);
    current = owned.get();
  }
  // A path such as "" or "." opens nothing on the way, yet the caller must get a handle of its
  // own.
  if (!owned) {
    owned = root.openFolder(".", false);
    if (!owned) return Error::FromErrno();
  }
  return owned;
}

}  // namespace kestrel
