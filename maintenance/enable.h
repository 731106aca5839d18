#pragma once

#include <string>

#include "common/program.h"

namespace kestrel {

// Rewrites the state tag of every copy and resident file of library name:
// "KCAB" to "ERUP" when enable is not 0, "ERUP" to "KCAB" when it is 0.
// Returns 1 when at least one file was rewritten.
int SetLibraryEnabled(Program& program, const std::string& name, int enable);

}  // namespace kestrel
