// The catalogue of installed libraries, read from disk on every refresh.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/installation.h"
#include "common/library_types.h"
#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

class LibraryFolderView;

// Whether the library's status is enabled.
inline bool IsEnabled(const LibraryEntry& entry) { return entry.status == LibraryStatus::Enabled; }

// The libraries of the main library folder, in the order listed: what the
// list shows of each. Their functions are read when they are needed.
struct Catalogue {
  std::vector<LibraryEntry> entries;

  // The first entry whose file name equals name (case-sensitive).
  std::optional<size_t> find(std::string_view name) const;
  // How the entries spell name, compared as Windows compares file names:
  // name itself when an entry is spelt so; else each spelling that equals
  // it, once, in list order. More than one only where the host lets names
  // that differ in case alone lie side by side.
  std::vector<std::string> spellings(std::string_view name) const;
  bool empty() const { return entries.empty(); }
};

// Every file matching pattern in folder and, recursively, in every
// sub-folder matching pattern, appended to files as full paths. A walk never
// enters a folder twice (link cycles) nor one outside the tree it started in.
void ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern,
                   std::vector<std::string>& files);
std::vector<std::string> ScanDirectory(FileSystem& fs, const std::string& folder, const std::string& pattern);

// The same walk for what changes the installation: folder (a path text that
// begins with homePath) is reached from home down, and nothing is taken for
// missing that could not be looked at: a folder that cannot be listed is an
// error, never one without files. A folder that is not there, or that only a
// link leads to, holds nothing; links to folders are not followed. found,
// when given, is told the number of files listed so far, as they are found.
Status ScanBelow(Folder& home, const std::string& homePath, const std::string& folder, const std::string& pattern,
                 std::vector<std::string>& files, const std::function<void(size_t)>& found = {});

// The places of the three subsystem folders that hold a file of library name.
SubsystemSet SubsystemMembership(LibraryFolderView& folders, const std::string& name);

// Reads every library file below the main library folder, as far as its
// row needs. A file that cannot be opened is reported through ui.
Catalogue ReadCatalogue(FileSystem& fs, Interaction& ui, const Installation& installation);

// Takes, on one reading thread, every library that becomes an entry, each
// followed by its function names, hidden ones too, in file order.
class LibraryNameReader {
 public:
  virtual ~LibraryNameReader() = default;
  // file: the library's place among the files read, in the entries' order.
  virtual void library(size_t file) = 0;
  virtual void name(std::string_view name) = 0;
};

struct CatalogueReading {
  // The subsystems of the rows; without, they stay empty.
  bool subsystems = true;
  // When given, every library file is read whole and its names are handed
  // to names(thread), the reader of the thread that read it. Asked for once
  // per thread (0, 1, ...) on the calling thread before the reading starts.
  std::function<LibraryNameReader&(size_t thread)> names;
};
Catalogue ReadCatalogue(FileSystem& fs, Interaction& ui, const Installation& installation,
                        const CatalogueReading& how);

// The subsystem words of the information view: "Threadsafe", "Unicode",
// "Thread+Unicode", comma-separated, each once.
std::string SubsystemWords(const SubsystemSet& subsystems);

// What a line of the information view is, for how it is shown.
enum class InfoLineKind {
  Plain,           // an empty line, a detail ("Used DLLs : ...")
  Heading,         // "Library NAME", "Available functions :"
  EnabledStatus,   // "Status : Enabled"
  DisabledStatus,  // "Status : Disabled"
  Function,        // ".Name(parameters)"
  Description,     // " 'what it does'"
};

// The lines that describe library name, in order ("" for an empty line):
// what the catalogue holds of each library of that name, then the functions
// of each, read from its file now.
std::vector<std::string> LibraryInfoLines(FileSystem& fs, Interaction& ui, const Catalogue& catalogue,
                                          const std::string& name);
// The same lines one by one with their kinds, without holding them all.
void ForEachLibraryInfoLine(FileSystem& fs, Interaction& ui, const Catalogue& catalogue, const std::string& name,
                            const std::function<void(std::string_view, InfoLineKind)>& emit);

}  // namespace kestrel
