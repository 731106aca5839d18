/*
 * Opens a folder below one that is already open, going down one component and one handle at a
 * time. StepName turns a component into the entry's real spelling, or makes the folder when asked.
 * The caller then refuses a link and opens the entry without following links. The new handle
 * replaces the one before it, so a parent is closed once its child is open; root stays the
 * caller's.
 */
#include <cerrno>

#include "platform/files/files.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

std::string Within(const Folder& folder, const std::string& name) { return JoinPath(folder.path(), name); }

// The entry of current that part names, made when missing and create says so.
Result<std::string> StepName(Folder& current, const std::string& part, bool create, std::string& walked,
                             const std::function<Status(const std::string&)>& madeFolder) {
  auto name = current.findName(part);
  if (!name) return name.error();
  if (*name) {
    walked += **name + "\\";
    return **name;
  }
  // Only a folder that says the name is not there lacks it.
  if (!create) return Error::FromErrno(ENOENT);
  // The callback hears of the folder before it exists, so a refusal ends the walk with nothing
  // made for this part.
  walked += part + "\\";
  if (madeFolder)
    if (Status agreed = madeFolder(walked); !agreed) return agreed.error();
  // EEXIST counts as made; the caller still checks what stands there.
  if (Status made = current.makeFolder(part); !made && made.error().code != EEXIST) return made.error();
  return part;
}

}  // namespace

Result<std::unique_ptr<Folder>> OpenFolderBelow(Folder& root, const std::string& relative, bool create,
                                                const std::function<Status(const std::string&)>& madeFolder) {
  std::unique_ptr<Folder> owned;
  Folder* current = &root;
  std::string walked;
  for (const std::string& part : PathComponents(relative)) {
    if (part == ".") continue;
    if (part == "..") return Error::Because("the path leads out of the installation folder");
    auto name = StepName(*current, part, create, walked, madeFolder);
    if (!name) return name.error();
    const auto attributes = current->attributes(*name);
    if (!attributes) return attributes.error();
    if (*attributes && (**attributes & AttrReparsePoint))
      return Error::Because(Within(*current, *name) + " is a symbolic link");
    auto next = current->openFolder(*name, false);
    if (!next) {
      if (*attributes && !(**attributes & AttrDirectory)) return Error::Because(Within(*current, *name) + " is no folder");
      return next.error();
    }
    owned = std::move(*next);
    current = owned.get();
  }
  // Nothing was walked, as for ".", so the caller gets a second handle on root, one it can own.
  if (!owned) {
    auto again = root.openFolder(".", false);
    if (!again) return again.error();
    owned = std::move(*again);
  }
  return owned;
}

}  // namespace kestrel
