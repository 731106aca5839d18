// Reader of user library files: header, used DLLs and compiler libraries,
// help file and the public function table.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/library_types.h"
#include "platform/files/files.h"
#include "platform/interaction.h"

namespace kestrel {

// Parses the bytes of one library file. path is the file's full Windows path;
// its file name decides which init/end functions are hidden. Nothing when the
// header is not a user library's. A file that ends early keeps what was read.
// Never reads outside [data, data + length).
// The functions go into info's own table, or, when into is given, are
// appended to that one (a refresh gathers every library's functions in one
// table); a failure leaves into as it was: LimitExceeded when the table's
// texts would pass what its offsets count, std::bad_alloc without memory. The hidden functions are dropped,
// or, when hiddenInto is given, their names are appended to it: the compiler
// sees them, so they take part in name clashes.
std::optional<LibraryInfo> ParseLibraryData(const unsigned char* data, size_t length, const std::string& path,
                                            FunctionTable* into = nullptr, FunctionTable* hiddenInto = nullptr);

// No user library comes near this size; a file larger than this is not one,
// and is passed over without being read (a sparse file can claim terabytes).
inline constexpr size_t kMaxLibraryFileSize = 64u << 20;

// Reads the file and parses it. A file that cannot be opened is reported
// through ui; an empty, unreadable or too large file, or one whose contents
// need more memory than can be had, yields nothing silently.
std::optional<LibraryInfo> ReadLibraryFile(FileSystem& fs, Interaction& ui, const std::string& path,
                                           FunctionTable* into = nullptr, FunctionTable* hiddenInto = nullptr);

// The same without the functions, reading only as much of the file as the
// parts before its function table take: what the library list shows.
std::optional<LibraryInfo> ReadLibraryRow(FileSystem& fs, Interaction& ui, const std::string& path);
// The same of an open file, with nothing to report: safe on any thread.
std::optional<LibraryInfo> ReadLibraryRow(File& file);

// The row of a library whose whole file is data, and every function name,
// hidden ones too, in file order, to each. Nothing when it is no library.
std::optional<LibraryInfo> ReadLibraryRowAndNames(const unsigned char* data, size_t length,
                                                  const std::function<void(std::string_view)>& each);
// The same of an open file, read whole: safe on any thread.
std::optional<LibraryInfo> ReadLibraryRowAndNames(File& file, const std::function<void(std::string_view)>& each);

// The DLLs and libraries a library uses, each name as the file holds it:
// LibraryInfo joins them with ", ", which cannot tell a name that holds a
// comma from two.
struct UsedNames {
  std::vector<std::string> dlls;
  std::vector<std::string> libs;
};
// Nothing, silently, when the file cannot be read as a library.
std::optional<UsedNames> ReadUsedNames(FileSystem& fs, const std::string& path);

// Says that the library file at path could not be opened, and why.
void ReportUnopenedLibrary(Interaction& ui, const std::string& path, const Error& why);

// Every function name of the library file, the hidden ones too (the compiler
// sees them; each says whether it is), in file order, without keeping them.
// False, silently, when the file cannot be read as a library.
bool ForEachFunctionName(FileSystem& fs, const std::string& path,
                         const std::function<void(std::string_view, bool hidden)>& each);

}  // namespace kestrel
