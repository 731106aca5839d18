// A compiler installation: its folder and the folders below it that the
// program reads and changes, spelt as the compiler's own folder table spells
// them (the file layer finds them whatever their case on disk).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "common/library_values.h"
#include "platform/files/files.h"

namespace kestrel {

struct LibraryFolder {
  std::string path;
  std::optional<Subsystem> subsystem;  // none for the main folder
};

class Installation {
 public:
  // No installation: every folder is empty.
  Installation() : Installation(std::string()) {}
  // home ends in a separator; every folder is home followed by its path.
  explicit Installation(std::string home);

  bool empty() const { return home_.empty(); }
  const std::string& home() const { return home_; }

  // The main user library folder, then the thread-safe, Unicode and
  // thread-safe Unicode subsystem folders.
  const std::array<LibraryFolder, 4>& libraryFolders() const { return libraryFolders_; }
  const std::string& userLibraries() const { return libraryFolders_[0].path; }
  // The "UserLibraries\" folder inside subsystem folder row (1 to 3).
  std::string subsystemUserLibraries(size_t row) const { return libraryFolders_[row].path + "UserLibraries\\"; }
  const std::string& residents() const { return residents_; }
  const std::string& examples() const { return examples_; }
  // Without a trailing separator, as the folder table has it.
  const std::string& help() const { return help_; }

  // The seven folders in the folder table's order: the four library
  // folders, residents, examples, help.
  std::vector<std::string> folderTable() const;

 private:
  std::string home_;
  std::array<LibraryFolder, 4> libraryFolders_;
  std::string residents_;
  std::string examples_;
  std::string help_;
};

// The folders below the installation folder home that installs put files
// into, relative to it ("" for home itself): the main library folder,
// residents, help and examples, and every sub-folder of "Subsystems\" (its
// library folder) and of "Examples\" that is there.
std::vector<std::string> InstallDestinations(Folder& home);

}  // namespace kestrel
