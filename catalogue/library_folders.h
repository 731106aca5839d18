// The folders of the library folder table as they are on disk, found once for
// a refresh or an operation: each is opened (or known to be missing) once,
// and listed at most once, so probing thousands of names in it costs no path
// lookups, and a missing folder costs nothing at all.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>

#include "common/installation.h"
#include "platform/files/files.h"

namespace kestrel {

class LibraryFolderView {
 public:
  LibraryFolderView(FileSystem& fs, const Installation& installation) : fs_(fs), installation_(installation) {}

  const Installation& installation() const { return installation_; }

  // The folder of table row 0 to 3; with sub, its "UserLibraries\" folder.
  bool exists(size_t row, bool sub = false);
  // Whether that folder holds a file of this name, as asking the file layer
  // for the kind of folder + name answers: the exact name first, otherwise
  // one spelt in another case.
  bool holdsFile(size_t row, bool sub, const std::string& name);
  // The same for many folders in a row: folded is the name's folded text,
  // made here at the first need when empty.
  bool holdsFile(size_t row, bool sub, const std::string& name, std::string& folded);
  // For many lookups to come: opens every folder now, through the file
  // system, then lists those opened through their own handles alone, which
  // another thread may do (nothing else may use this view meanwhile).
  void openAll();
  void listOpened();
  // The path text of that folder, as the folder table spells it.
  std::string path(size_t row, bool sub) const;

 private:
  struct Slot {
    bool opened = false;
    std::unique_ptr<Folder> folder;
    bool listed = false;
    std::unordered_map<std::string, PathKind> exact;
    std::unordered_map<std::string, PathKind> byFolded;  // of the name a lookup without case finds
  };
  Slot& slot(size_t row, bool sub);
  void list(Slot& slot);

  FileSystem& fs_;
  const Installation& installation_;
  std::array<Slot, 8> slots_;
};

}  // namespace kestrel
