// The compiler version a user library needs, guessed from the compiler
// libraries it uses.
#pragma once

#include <string>

namespace kestrel {

// usedLibs: the library's compiler library names joined by ", ". label: the
// label so far (the reader passes "Unknown"). Returns the label to store.
std::string InferPbVersion(const std::string& usedLibs, std::string label);

}  // namespace kestrel
