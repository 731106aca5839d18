/*
 * Default wait that polls ready() on the calling thread.
 */
#include "platform/interaction.h"

#include <chrono>
#include <thread>

namespace kestrel {

bool Interaction::waitUntil(const std::string&, const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // This version has no way to give up, so never false.
  return true;
}

}  // namespace kestrel
