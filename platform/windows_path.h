// How Windows treats the names of files and folders, where that differs from
// what a host file system would store.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// The name Windows stores for a file or folder name: trailing dots and
// spaces go ("Lib." and "Lib " are "Lib"). "." and ".." stay as they are.
std::string WindowsStoredName(std::string_view name);

// Whether Windows takes the name for a device: CON, PRN, AUX, NUL, COM1 to
// COM9 and LPT1 to LPT9, in any case, with any extension ("nul.pb") and
// with spaces before it.
bool IsReservedDeviceName(std::string_view name);

}  // namespace kestrel
