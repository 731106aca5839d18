/*
 * Cuts, joins and checks Windows path texts as text alone, without asking the file system. Both
 * separators are understood on input, but "\" is the one added. FileNamePart and FolderPart cut at
 * the same place, so their results put together give the path back, and StaysInside judges the
 * pieces PathComponents makes.
 */
#include "platform/files/windows_path.h"

#include <algorithm>

#include "platform/ascii.h"

namespace kestrel {

std::string FileNamePart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::string FolderPart(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  // The separator stays with the folder: "C:\a\b.txt" gives "C:\a\".
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  std::string joined(folder);
  if (!joined.empty() && !IsPathSeparator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

std::string WithSeparator(std::string path) {
  if (!path.empty() && !IsPathSeparator(path.back())) path += '\\';
  return path;
}

std::vector<std::string> PathComponents(std::string_view path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = start;
    while (end < path.size() && !IsPathSeparator(path[end])) ++end;
    // Leading, doubled and trailing separators leave no empty component: "\a\\b\" gives "a" and
    // "b".
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string DisplayPath(std::string_view path) {
  std::string shown(path);
  if (!shown.empty() && shown.front() == '/') std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

bool StaysInside(std::string_view relative) {
  if (relative.empty() || relative.find(':') != std::string_view::npos) return false;
  // Whole components are compared, so a name such as "..a" passes.
  for (const std::string& part : PathComponents(relative))
    if (part == "..") return false;
  return true;
}

std::string WindowsStoredName(std::string_view name) {
  if (name == "." || name == "..") return std::string(name);
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  // A name of nothing but dots and spaces, such as "...", comes out empty.
  return std::string(name.substr(0, end));
}

bool IsReservedDeviceName(std::string_view name) {
  // The first dot ends the base: "con .tar.gz" is cut to "con ", then to "con".
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  const std::string upper = AsciiUpper(base);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace kestrel
