// Finding the compiler's installation folder in the registry.
#pragma once

#include <string>

#include "platform/files/files.h"
#include "platform/registry/registry.h"

namespace kestrel {

// The installation folder named by the shell command registered for
// PureBasic.exe, else by the "InstallLocation" of the installer's uninstall
// entries PureBasic_is9 down to PureBasic_is1; empty when neither names an
// existing folder. Shows nothing and never fails.
std::string DiscoverCompilerHome(const Registry& registry, FileSystem& fs);

}  // namespace kestrel
