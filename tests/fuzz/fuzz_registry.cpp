// Fuzzes the registry reader and the compiler discovery built on it. The
// input is the text of system.reg, then a 0x01 byte, then that of user.reg
// (no 0x01: user.reg is missing). Both are written into a Wine prefix of this
// process with a drive C: holding the usual compiler folders.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/discovery.h"
#include "platform/files/host_files.h"
#include "platform/registry/registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace fs = std::filesystem;
using namespace kestrel;

namespace {

constexpr char kSeparator = '\x01';

const fs::path& Prefix() {
  static const fs::path prefix = [] {
    const fs::path p = fuzz::ScratchRoot("registry") / "prefix";
    fs::create_directories(p / "drive_c" / "Program Files" / "PureBasic");
    fs::create_directories(p / "drive_c" / "PB");
    fs::create_directories(p / "dosdevices");
    fs::create_directory_symlink("../drive_c", p / "dosdevices" / "c:");
    return p;
  }();
  return prefix;
}

// Visits keys below path, within a budget, reading the values discovery and
// the version look for through every public call.
void Walk(const Registry& registry, RegistryRoot root, const std::string& path, int depth, int& budget) {
  if (--budget < 0) return;
  const auto key = registry.openKey(root, path);
  if (!key) return;
  for (const char* name : {"", "InstallLocation", "CurrentBuildNumber", "CurrentVersion", "SymbolicLinkValue"}) {
    const RegistryValue* value = key->value(name);
    for (size_t buffer : {size_t{0}, size_t{1}, size_t{8}, size_t{522}}) {
      std::string text;
      const bool ok = registry.queryValue(*key, name, buffer, text);
      KESTREL_FUZZ_CHECK(!ok || value, "a missing value was read");
      KESTREL_FUZZ_CHECK(!ok || fuzz::IsValidUtf8(text), "value text not UTF-8: " + text);
    }
  }
  if (depth == 0) return;
  for (const std::string& name : key->subkeyNames()) {
    if (budget <= 0) return;
    Walk(registry, root, path.empty() ? name : path + "\\" + name, depth - 1, budget);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path& prefix = Prefix();
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find(kSeparator);
  fuzz::WriteFile(prefix / "system.reg", input.substr(0, cut));
  std::error_code ec;
  if (cut == std::string_view::npos)
    fs::remove(prefix / "user.reg", ec);
  else
    fuzz::WriteFile(prefix / "user.reg", input.substr(cut + 1));

  const Registry registry(prefix.string());
  HostFileSystem files(prefix.string());
  const std::string home = DiscoverCompilerHome(registry, files);
  // Discovery gives an existing folder or nothing.
  KESTREL_FUZZ_CHECK(home.empty() || files.kind(home) == PathKind::Folder, "discovered a non-folder: " + home);
  (void)registry.osVersion();

  for (RegistryRoot root : {RegistryRoot::LocalMachine, RegistryRoot::CurrentUser, RegistryRoot::ClassesRoot}) {
    int budget = 100;
    Walk(registry, root, "", 6, budget);
  }
  return 0;
}
