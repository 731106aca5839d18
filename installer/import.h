// Importing a set of libraries that another installation exported: each
// library's archive is found by its SHA-256 in a folder the user names, and
// every archive needed goes in as one change, with each library's status as
// exported.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "common/library_values.h"
#include "installer/install_library.h"
#include "installer/install_plan.h"
#include "platform/files/files.h"
#include "platform/interaction.h"
#include "platform/result.h"

namespace kestrel {

struct ExportedFile {
  std::string path;  // below the compiler folder
  uint64_t size = 0;
  uint32_t crc = 0;
};

// One library of an export, as `kestrel export` writes it.
struct ExportedLibrary {
  std::string name;
  LibraryStatus status = LibraryStatus::Enabled;
  std::string pbVersion;
  bool recorded = false;
  std::string archive;  // the archive's file name: a hint only
  std::string sha256;
  std::vector<ExportedFile> files;
};

// The libraries of an export document, or why text is none: not JSON, or
// not in the export's form (a name that is no file name, a path outside the
// installation, a SHA-256 that is not 64 hex digits ...).
Result<std::vector<ExportedLibrary>> ReadExport(std::string_view text);
Result<std::vector<ExportedLibrary>> ReadExportFile(FileSystem& fs, const std::string& path);

// One archive found for the import, with what of it goes in.
struct ImportArchive {
  std::string path;      // in the folder searched
  std::string fileName;  // as it lies there
  std::string sha256;
  InstallPlan plan;            // only the files of the exported libraries
  std::vector<bool> disabled;  // per item: written with the disabled state tag
  std::vector<std::string> names;  // its libraries that are imported
};

struct ImportLine {
  enum class State {
    Install,      // from archives[archive]
    Here,         // installed here already with the same files and status
    NotRecorded,  // the export ties it to no archive
    Missing,      // no file in the folder holds its archive
  };
  ExportedLibrary library;
  State state = State::Install;
  size_t archive = 0;
};

// Two archives that would put different files at one place.
struct ImportClash {
  std::string path;  // below the compiler folder
  std::string first, second;  // the archives' file names
};

struct ImportPlan {
  std::vector<ImportLine> lines;  // in the export's order
  std::vector<ImportArchive> archives;
  std::vector<ImportClash> clashes;
  // Nothing is missing and nothing clashes.
  bool complete() const;
  bool needsNothing() const;
};

// What importing libraries onto this installation takes, from the archives
// in the folder from (only the regular files directly in it, each read
// once at most; an archive's exported name is tried first). Paths in the
// export never lead anywhere outside from or the installation.
Result<ImportPlan> PlanImport(FileSystem& fs, const Installation& installation, const Catalogue& catalogue,
                              const std::vector<ExportedLibrary>& libraries, const std::string& from);

// Puts every archive of a complete plan in place as one change under the
// installation's lock: all of them or nothing, recorded as an import. One
// "Could not unzip file" message per item that failed.
Extraction ImportArchives(FileSystem& fs, const Installation& installation, Interaction& ui, const ImportPlan& plan);

}  // namespace kestrel
