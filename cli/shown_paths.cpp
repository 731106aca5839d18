/*
 * Resolves a path by asking the file system for the whole of it first. Where that finds nothing,
 * the parent is resolved the same way, up to an existing folder, the root or the working folder,
 * and the missing name goes back below it. Resolved folders are cached for the object's life, so
 * one renamed later is still shown under its old name.
 */
#include "cli/shown_paths.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string WithoutTrailingSeparators(std::string_view path) {
  while (!path.empty() && IsPathSeparator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

bool IsWindowsPath(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && IsAsciiLetter(path[0])) return true;
  // Only backslashes count here: "//server" is handled as a host path.
  return path.size() >= 2 && path[0] == '\\' && path[1] == '\\';
}

ShownPaths::ShownPaths(FileSystem& fs, std::string workingFolder) : fs_(fs), workingFolder_(std::move(workingFolder)) {
  // hostForm joins by plain concatenation: "/home/me" without the slash would turn "Foo" into
  // "/home/meFoo".
  if (!workingFolder_.empty() && workingFolder_.back() != '/') workingFolder_ += '/';
}

// Works on the text alone and follows no links: with the working folder "/home/me/", "Lib\..\Foo"
// becomes "/home/me/Foo".
std::string ShownPaths::hostForm(std::string_view path) {
  std::string host(path);
  std::replace(host.begin(), host.end(), '\\', '/');
  if (!workingFolder_.empty() && (host.empty() || host.front() != '/')) host = workingFolder_ + host;
  return std::filesystem::path(host).lexically_normal().string();
}

const std::string& ShownPaths::folder(const std::string& path) {
  if (const auto known = folders_.find(path); known != folders_.end()) return known->second;
  const std::string body = WithoutTrailingSeparators(path);
  std::string shown;
  if (path.empty()) {
    shown = workingFolder_;
  } else if (body.empty()) {
    shown = "/";
  } else if (const auto host = fs_.hostPath(body)) {
    shown = hostForm(*host);
  } else {
    // What is missing keeps its own spelling below what exists.
    shown = hostForm(folder(FolderPart(body)) + FileNamePart(body));
  }
  if (!shown.empty() && shown.back() != '/') shown += '/';
  // References to elements of an unordered_map stay valid when it grows, so callers can hold this
  // one across later lookups.
  return folders_.emplace(path, std::move(shown)).first->second;
}

std::string ShownPaths::operator()(std::string_view path) {
  if (path.empty() || IsWindowsPath(path)) return std::string(path);
  const std::string body = WithoutTrailingSeparators(path);
  if (body.empty()) return "/";
  const auto host = fs_.hostPath(body);
  std::string shown = host ? hostForm(*host) : hostForm(folder(FolderPart(body)) + FileNamePart(body));
  if (IsPathSeparator(path.back()) && shown.back() != '/') shown += '/';
  return shown;
}

std::string ShownPaths::listed(std::string_view path) {
  if (path.empty() || IsWindowsPath(path)) return std::string(path);
  return folder(FolderPart(path)) + FileNamePart(path);
}

}  // namespace kestrel
