/*
 * Finds the prefix folder from WINEPREFIX, else as .wine in the home folder, taking an empty
 * variable as unset.
 */
#include "platform/wine_prefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrel {

std::string WinePrefix() {
  std::string prefix;
  if (const char* env = std::getenv("WINEPREFIX"); env && *env) {
    prefix = env;
  } else {
    std::string home;
    if (const char* env = std::getenv("HOME"); env && *env)
      home = env;
    else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
      home = pw->pw_dir;
    prefix = home + "/.wine";
  }
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  // The loop above leaves "/" whole, so the root never becomes empty.
  return prefix;
}

}  // namespace kestrel
