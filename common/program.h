// Program-wide state: set up once at start, shared by every subsystem, so it
// lives below all of them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/library_types.h"
#include "platform/files.h"
#include "platform/interaction.h"

namespace kestrel {

inline constexpr const char* kProgramName = "Kestrel Manager";

struct LibraryFolder {
  std::string path;
  std::string tag;
};

// One entry of an installation scheme; filled by the installer.
struct InstallItem {
  std::string ArchiveName;
  std::string FileName;
  int32_t Kind = 0;
  std::string Destination;
};

struct Program {
  Program(FileSystem& files, Interaction& interaction) : fs(files), ui(interaction) {}

  FileSystem& fs;
  Interaction& ui;

  std::string programVersion;
  std::string compilerHome;
  int64_t ideWindow = 0;
  int librariesChanged = 0;

  std::array<LibraryFolder, 4> libraryFolders;
  std::array<std::string, 7> compilerFolders;

  std::vector<LibraryEntry> catalogue;
  size_t currentEntry = 0;  // set by FindCatalogueEntry
  // The function list: every library's functions in catalogue order, and
  // where the run of each catalogue entry begins and how long it is.
  FunctionTable functions;
  std::vector<std::pair<size_t, size_t>> functionRuns;
  // The names of the functions the information view hides, likewise: the
  // compiler sees them, so they can clash with another library's.
  FunctionTable hiddenFunctions;
  std::vector<std::pair<size_t, size_t>> hiddenRuns;
  std::vector<std::string> fileList;
  std::vector<InstallItem> installPlan;

  // Rebuilds the catalogue (and, in the GUI, the library list). The argument
  // is resetSelection: 1 selects the first row afterwards, 0 keeps the
  // selected library. The GUI replaces the headless default.
  std::function<void(int)> refreshCatalogue;
};

}  // namespace kestrel
