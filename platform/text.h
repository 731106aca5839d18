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

// Equality of two UTF-8 names as Windows compares file names: each UTF-16
// unit upper-cased by its simple mapping. That is narrower than Unicode case
// folding: the Kelvin sign is not "K", nor "ß" "ss".
bool NamesEqualNoCase(std::string_view a, std::string_view b);
// The form of a name under which that comparison is plain equality; names
// in this form also sort as NTFS sorts them. A text that is not valid UTF-8
// is no Windows name: it keeps its bytes, ASCII letters upper-cased, so it
// equals no other text.
std::string FoldCase(std::string_view name);

// Whether a text is valid UTF-8 (no overlong forms, no surrogates).
bool IsValidUtf8(std::string_view text);

// UTF-8 to UTF-16 and back; what is not valid on the way in becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace kestrel
