// Conversions between the Windows side's 8-bit code pages and the host's UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrel {

// Windows-1252, the ANSI code page of the texts in library files.
std::string AnsiToUtf8(std::string_view ansi);
// Characters that Windows-1252 cannot hold become "?", as WideCharToMultiByte does.
std::string Utf8ToAnsi(std::string_view utf8);
// The OEM code page (437) in which ZIP archives store names without the UTF-8 flag.
std::string OemToUtf8(std::string_view oem);

// Case-insensitive equality of two UTF-8 names, as Windows compares file names.
bool NamesEqualNoCase(std::string_view a, std::string_view b);
// Case folding used by that comparison (ASCII fast path, Unicode otherwise).
std::string FoldCase(std::string_view name);

}  // namespace kestrel
