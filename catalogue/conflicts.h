// Function names that more than one library declares: they break the
// compile of every program that uses either library.
//
// The compiler's names are made of ASCII letters, digits and "_", and it
// takes two names for one when they differ only in the case of those letters.
// Names are compared the same way here. Any other byte compares as it is: a
// name holding one cannot be written in a source file, and what the compiler
// would make of its case is not ours to guess.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/catalogue.h"

namespace kestrel {

// Whether the compiler takes the two function names for one.
bool FunctionNamesEqual(std::string_view a, std::string_view b);

struct NameClash {
  std::string_view name;        // as its first declaration spells it
  std::vector<uint32_t> owners;  // each once, in order
};

// Receives one name with its owner.
using NameSink = std::function<void(std::string_view name, uint32_t owner)>;

// The names that more than one owner declares, in the order of their first
// declarations. names is called twice and gives the same names both times,
// each with its owner, owners in non-decreasing order; their texts must
// outlive the result. expectedNames sizes the first pass's table.
std::vector<NameClash> FindNameClashes(const std::function<void(const NameSink&)>& names, size_t expectedNames);

struct FunctionConflict {
  std::string name;             // as its first declaration spells it
  std::vector<size_t> entries;  // the catalogue entries that declare it, in catalogue order
};

// Every function, hidden ones included, that more than one library of the
// catalogue declares, in the order of the first declarations: libraries in
// catalogue order, within one its functions in file order, then its hidden
// ones. Two catalogue entries of the same file name are two libraries.
// The libraries' files are read for their names now.
std::vector<FunctionConflict> FindFunctionConflicts(FileSystem& fs, const Catalogue& catalogue);

struct CatalogueConflicts {
  Catalogue catalogue;  // without subsystem tags
  std::vector<FunctionConflict> conflicts;
};

// The catalogue and its conflicts from one reading of every library file.
CatalogueConflicts ReadCatalogueConflicts(FileSystem& fs, Interaction& ui, const Installation& installation);

// The libraries of the entries with their status: "Lib (Enabled), Other (Disabled)".
std::string ConflictLibraries(const Catalogue& catalogue, const std::vector<size_t>& entries);

// A line of the conflicts list: the name, a tab, the libraries.
std::string ConflictLine(const Catalogue& catalogue, const FunctionConflict& conflict);

// The clashes that enabling library name (the entries of exactly that file
// name) would bring: each function it declares that an enabled library of
// another name declares too, as "Function Foo of NAME is already declared
// by Other (Enabled)". The libraries' files are read now.
std::vector<std::string> EnableConflictWarnings(FileSystem& fs, const Catalogue& catalogue, const std::string& name);

}  // namespace kestrel
