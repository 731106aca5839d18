// The catalogue of installed libraries, rebuilt from disk on every refresh.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/program.h"

namespace kestrel {

class LibraryFolderView;

// Appends to fileList the full path of every file matching pattern in folder
// and, recursively, in every sub-folder matching pattern. A walk never
// enters a folder twice (link cycles) nor one outside the tree it started in.
void ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern,
                   std::vector<std::string>& fileList);

// The subsystem tags of library name: "[TS]", "[UC]", "[TS+UC]" for each place
// of the three subsystem folders that holds a file of that name, joined by a blank.
std::string SubsystemMembership(Program& program, const std::string& name);
std::string SubsystemMembership(Program& program, LibraryFolderView& folders, const std::string& name);

// Reads every library file below folder into the catalogue and function list.
void ScanLibraryFolder(Program& program, const std::string& folder);
void ScanLibraryFolder(Program& program, LibraryFolderView& folders, const std::string& folder);

// Empties the catalogue and function list and scans the main library folder.
void RebuildCatalogue(Program& program);

// The subsystem words of the information view: "Threadsafe", "Unicode",
// "Thread+Unicode", comma-separated, each once.
std::string SubsystemWords(const std::string& subsystems);

// The lines that describe library name, in order ("" for an empty line).
std::vector<std::string> LibraryInfoLines(const Program& program, const std::string& name);
// The same lines one by one, without holding them all.
void ForEachLibraryInfoLine(const Program& program, const std::string& name,
                            const std::function<void(std::string_view)>& emit);

// Finds the first catalogue entry whose file name equals name (case-sensitive)
// and makes it the current entry.
bool FindCatalogueEntry(Program& program, const std::string& name);

}  // namespace kestrel
