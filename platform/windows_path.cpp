/*
 * Applies Windows' naming rules to a single name by plain byte comparisons, without touching the
 * file system.
 */
#include "platform/windows_path.h"

namespace kestrel {

// Dots and spaces may be mixed: "Lib. ." gives "Lib", while "..." gives an empty name.
std::string WindowsStoredName(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  return std::string(name.substr(0, end));
}

bool IsReservedDeviceName(std::string_view name) {
  // The cut is at the first dot, so "nul.tar.gz" is reserved too.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper(base);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace kestrel
