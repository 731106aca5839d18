#pragma once

#include <string>

namespace kestrel {

// The Wine prefix whose drives and registry stand in for the Windows ones:
// WINEPREFIX when set, otherwise ~/.wine. No trailing "/".
std::string WinePrefix();

}  // namespace kestrel
