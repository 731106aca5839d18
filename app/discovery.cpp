#include "app/discovery.h"
#include "platform/files/windows_path.h"

namespace kestrel {

namespace {

constexpr size_t kValueBuffer = 522;
constexpr const char* kAssociationKey = "Software\\Classes\\PureBasic.exe\\shell\\open\\command";
constexpr const char* kApplicationKey = "Applications\\PureBasic.exe\\shell\\open\\command";
constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\PureBasic_is";

// The second field when the text is split at double quotes.
std::string QuotedPart(const std::string& text) {
  const size_t first = text.find('"');
  if (first == std::string::npos) return {};
  const size_t second = text.find('"', first + 1);
  return text.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string IfFolder(FileSystem& fs, std::string path) {
  if (path.empty() || fs.kind(path) != PathKind::Folder) return {};
  return path;
}

}  // namespace

std::string DiscoverCompilerHome(const Registry& registry, FileSystem& fs) {
  std::string result;

  // Which of the keys below are looked at depends on what the first ones
  // hold; naming them all up front reads each file once.
  std::vector<Registry::KeyPath> keys = {
      {RegistryRoot::LocalMachine, std::string(Registry::kVersionKey)},
      {RegistryRoot::LocalMachine, kAssociationKey},
      {RegistryRoot::CurrentUser, kAssociationKey},
      {RegistryRoot::ClassesRoot, kApplicationKey},
  };
  for (int n = 9; n >= 1; --n) keys.push_back({RegistryRoot::LocalMachine, kUninstallKey + std::to_string(n)});
  registry.prefetch(keys);

  // Keys are opened read-only: asking for full access would fail for anyone
  // without administrator rights.
  const bool buildLowByteZero = (registry.osVersion() & 0x00FF0000) == 0;
  auto key = registry.openKey(buildLowByteZero ? RegistryRoot::LocalMachine : RegistryRoot::CurrentUser,
                              kAssociationKey);
  if (!key) key = registry.openKey(RegistryRoot::ClassesRoot, kApplicationKey);
  if (key) {
    std::string command;
    if (registry.queryValue(*key, "", kValueBuffer, command))
      result = IfFolder(fs, FolderPart(QuotedPart(command)));
    key.reset();
  }

  for (int n = 9; result.empty() && n >= 1; --n) {
    auto entry = registry.openKey(RegistryRoot::LocalMachine, kUninstallKey + std::to_string(n));
    if (!entry) continue;
    std::string location;
    if (registry.queryValue(*entry, "InstallLocation", kValueBuffer, location))
      result = IfFolder(fs, location);  // taken as it is, trailing "\" or not
  }
  return result;
}

}  // namespace kestrel
