// Windows wildcard matching for folder listings.
#pragma once

#include <string_view>

namespace kestrel {

// "*" stands for any run of characters, also none; "?" for any one character;
// a pattern ending in "*.*" also matches names without a dot; "*." matches only
// names that contain no dot; other characters match themselves without regard
// to case. name and pattern are UTF-8.
bool MatchesWildcard(std::string_view name, std::string_view pattern);

// A host name that cannot be a Windows file name: it is not valid UTF-8, or it
// holds a character Windows forbids in names (\ / : * ? " < > | or a control
// character). Such entries are never listed, so a path composed with them
// cannot point elsewhere, nor two of them pass for one.
bool IsForbiddenWindowsName(std::string_view name);

}  // namespace kestrel
