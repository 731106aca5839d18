/*
 * Derives an installation's folders from its home by text alone, once at construction, and
 * separately looks on disk for those that installs put files into. The first are full paths, the
 * second relative to home.
 */
#include "common/installation.h"

namespace kestrel {

// home_ is declared, and so set, before the members built from it. No separator is added: "C:\PB\"
// gives "C:\PB\Residents\", but "C:\PB" would give "C:\PBResidents\".
Installation::Installation(std::string home)
    : home_(std::move(home)),
      libraryFolders_{{
          {home_ + "PureLibraries\\UserLibraries\\", std::nullopt},
          {home_ + "SubSystems\\UserLibThreadSafe\\PureLibraries\\", Subsystem::ThreadSafe},
          {home_ + "SubSystems\\UserLibUnicode\\PureLibraries\\", Subsystem::Unicode},
          {home_ + "SubSystems\\UserLibUnicodeThreadSafe\\PureLibraries\\", Subsystem::UnicodeThreadSafe},
      }},
      residents_(home_ + "Residents\\"),
      examples_(home_ + "Examples\\"),
      help_(home_ + "Help") {}

std::vector<std::string> Installation::folderTable() const {
  std::vector<std::string> folders;
  for (const LibraryFolder& folder : libraryFolders_) folders.push_back(folder.path);
  folders.insert(folders.end(), {residents_, examples_, help_});
  return folders;
}

std::vector<std::string> InstallDestinations(Folder& home) {
  std::vector<std::string> folders = {"", "PureLibraries\\UserLibraries\\", "Residents\\", "Help\\", "Examples\\"};
  for (const std::string parent : {"Subsystems\\", "Examples\\"}) {
    auto opened = OpenFolderBelow(home, parent);
    if (!opened) continue;
    auto entries = (*opened)->list("*");
    if (!entries) continue;
    for (const DirEntry& e : *entries) {
      // A link is left out even if it leads to a folder.
      if (e.link || e.kind != PathKind::Folder) continue;
      // "Foo" below "Subsystems\" gives "Subsystems\Foo\Purelibraries\", with no check that this
      // last folder exists.
      folders.push_back(parent + e.name + (parent == "Subsystems\\" ? "\\Purelibraries\\" : "\\"));
    }
  }
  return folders;
}

}  // namespace kestrel
