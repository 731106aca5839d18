// The Windows version a prefix claims, as GetVersion() on Windows NT tells
// it: the major version in bits 0-7, the minor in bits 8-15, the build number
// in bits 16-31. They are read under Registry::kVersionKey of
// HKEY_LOCAL_MACHINE: major and minor from the DWORDs
// CurrentMajorVersionNumber and CurrentMinorVersionNumber, else from the text
// CurrentVersion ("6.1"); the build from the text CurrentBuildNumber, else
// CurrentBuild. What the prefix does not record is Windows 10 build 19045's
// (Registry::kDefaultMajor, kDefaultMinor, kDefaultBuild).
#pragma once

#include <cstdint>

#include "platform/registry/registry.h"

namespace kestrel {

uint32_t ReadOsVersion(const Registry& registry);

}  // namespace kestrel
