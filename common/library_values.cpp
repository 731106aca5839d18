/*
 * Turns a library's status and subsystem places into display words, one tag per place held.
 */
#include "common/library_values.h"

namespace kestrel {

const char* StatusText(LibraryStatus status) { return status == LibraryStatus::Enabled ? "Enabled" : "Disabled"; }

const char* SubsystemTag(Subsystem subsystem) {
  switch (subsystem) {
    case Subsystem::ThreadSafe: return "[TS]";
    case Subsystem::Unicode: return "[UC]";
    case Subsystem::UnicodeThreadSafe: return "[TS+UC]";
  }
  // Reached for a value outside the three enumerators, which gives an empty tag, not null.
  return "";
}

std::string SubsystemTags(const SubsystemSet& subsystems) {
  std::string tags;
  for (Subsystem subsystem : kSubsystems)
    for (int place = 0; place < subsystems.count(subsystem); ++place) {
      if (!tags.empty()) tags += ' ';
      tags += SubsystemTag(subsystem);
    }
  return tags;
}

}  // namespace kestrel
