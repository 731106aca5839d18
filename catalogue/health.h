// What the compiler will miss: libraries that name, among the libraries they
// use, one that is not installed or only disabled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"
#include "common/installation.h"
#include "platform/files/files.h"

namespace kestrel {

enum class ProblemKind {
  Missing,   // no library file of that name anywhere under PureLibraries
  Disabled,  // only disabled user libraries of that name
};

struct LibraryProblem {
  size_t entry = 0;      // the catalogue entry that uses it
  std::string library;   // as the user library spells it
  ProblemKind kind = ProblemKind::Missing;
};

// The used LIBs of an entry, one name each, in the file's order.
std::vector<std::string_view> UsedLibraryNames(const LibraryEntry& entry);

// Which library names the installation holds, and whether any of a name is
// usable: the compiler's own libraries (any file below PureLibraries, its
// root and sub-folders) count as enabled, the user libraries as their status
// says. Names compare as the compiler compares them, ASCII letters without
// regard to case.
class LibraryPresence {
 public:
  LibraryPresence(FileSystem& fs, const Installation& installation, const Catalogue& catalogue);

  // What the compiler would meet on looking for name; nothing when it finds
  // an enabled library. Entries whose file name is exactly changed count as
  // disabled, or as gone when removed, as after that change.
  enum class Change { None, Disable, Remove };
  std::optional<ProblemKind> problem(std::string_view name, std::string_view changed = {},
                                     Change change = Change::None) const;

 private:
  struct Count {
    size_t files = 0;              // below PureLibraries, of any kind
    size_t catalogued = 0;         // of them, user libraries in the catalogue
    std::vector<size_t> entries;   // those catalogue entries
  };
  const Count* find(std::string_view name) const;

  const Catalogue& catalogue_;
  std::vector<std::pair<std::string, Count>> counts_;  // folded name, sorted
};

// Every problem of every library in the catalogue, disabled ones included
// (enabling them would bring the problem back), in list order. A library
// that uses itself has none for that.
std::vector<LibraryProblem> FindLibraryProblems(FileSystem& fs, const Installation& installation,
                                                const Catalogue& catalogue);

// "uses LIB, which is not installed" or "uses LIB, which is disabled".
std::string LibraryProblemText(const LibraryProblem& problem);
// The same, followed by " (NAME is disabled)" when the library that uses
// LIB is disabled itself: what the lists of problems show beside its name.
std::string LibraryProblemDetail(const Catalogue& catalogue, const LibraryProblem& problem);

// The enabled libraries that would have a problem once library name (the
// entries of exactly that file name) is disabled, or removed, and did not
// before; each as "USER uses NAME, which will be disabled" (or "... will no
// longer be installed").
std::vector<std::string> HarmWarnings(FileSystem& fs, const Installation& installation, const Catalogue& catalogue,
                                      const std::string& name, bool remove);

}  // namespace kestrel
