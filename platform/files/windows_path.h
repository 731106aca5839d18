// Windows path texts, as the program builds them: components separated by
// "\" (a "/" counts as one too, as Windows takes it), a drive "X:" or a host
// folder in front. How Windows treats names where a host file system would
// store them otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrel {

constexpr bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// The part after the last "\": the file name of a path ("" for a path that
// ends in a separator).
std::string FileNamePart(std::string_view path);
// Everything up to and with the last "\" ("" when there is none).
std::string FolderPart(std::string_view path);
// name inside folder: a "\" between them unless folder ends in a separator
// (or is empty).
std::string JoinPath(std::string_view folder, std::string_view name);
// The path with a "\" at its end, unless it ends in a separator already (or
// is empty).
std::string WithSeparator(std::string path);
// The non-empty components between separators, "." and ".." kept.
std::vector<std::string> PathComponents(std::string_view path);

// The path as its user writes it: a host path (one beginning with "/") with
// "/" between all its components; a drive path as it is.
std::string DisplayPath(std::string_view path);

// Whether a relative path stays inside the folder it is taken below: no ".."
// component, no ":" (a drive or a stream), not empty.
bool StaysInside(std::string_view relative);

// The name Windows stores for a file or folder name: trailing dots and
// spaces go ("Lib." and "Lib " are "Lib"). "." and ".." stay as they are.
std::string WindowsStoredName(std::string_view name);

// Whether Windows takes the name for a device: CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9, in any case, with any extension ("nul.pb") and
// with spaces before it.
bool IsReservedDeviceName(std::string_view name);

}  // namespace kestrel
