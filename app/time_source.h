// The clock that the pace of long work and the wait for the IDE's answer go
// by: the steady clock, unless a test sets one of its own.
#pragma once

#include <chrono>
#include <functional>

namespace kestrel {

using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

inline TimeSource SteadyTime() {
  return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace kestrel
