// What a library is, as values: its status and the subsystem folders that
// hold it, with the words both programs show for them.
#pragma once

#include <cstdint>
#include <string>

namespace kestrel {

// Whether the compiler uses a library: the state tag at the start of its files.
enum class LibraryStatus : uint8_t { Enabled, Disabled };

// The subsystem folders, in the order of the library folder table.
enum class Subsystem : uint8_t { ThreadSafe, Unicode, UnicodeThreadSafe };
inline constexpr Subsystem kSubsystems[] = {Subsystem::ThreadSafe, Subsystem::Unicode, Subsystem::UnicodeThreadSafe};

// The places among the subsystem folders that hold a library. A subsystem
// has two: its folder and the "UserLibraries\" folder inside it, so a
// library may be in a subsystem twice.
class SubsystemSet {
 public:
  void add(Subsystem subsystem, bool userLibraries) { places_ |= Place(subsystem, userLibraries); }
  // How many of the subsystem's places hold the library: 0, 1 or 2.
  int count(Subsystem subsystem) const {
    return ((places_ & Place(subsystem, false)) != 0) + ((places_ & Place(subsystem, true)) != 0);
  }
  bool contains(Subsystem subsystem) const { return count(subsystem) != 0; }
  bool empty() const { return places_ == 0; }
  bool operator==(const SubsystemSet&) const = default;

 private:
  static uint8_t Place(Subsystem subsystem, bool userLibraries) {
    return static_cast<uint8_t>(1u << (2 * static_cast<unsigned>(subsystem) + (userLibraries ? 1 : 0)));
  }
  uint8_t places_ = 0;
};

// The words both programs show for these values.
// "Enabled", "Disabled".
const char* StatusText(LibraryStatus status);
// "[TS]", "[UC]", "[TS+UC]".
const char* SubsystemTag(Subsystem subsystem);
// A tag for each place that holds the library, in folder table order,
// joined by a blank: "[TS] [TS] [TS+UC]"; "" for none.
std::string SubsystemTags(const SubsystemSet& subsystems);

}  // namespace kestrel
