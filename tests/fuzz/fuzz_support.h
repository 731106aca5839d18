// Helpers shared by the fuzz targets. They build with gcc for the replay tests
// and with clang for libFuzzer, so they use nothing of GoogleTest.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "platform/interaction.h"
#include "platform/text.h"

namespace kestrel::fuzz {

// A broken invariant: report it and abort, so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

#define KESTREL_FUZZ_CHECK(condition, what) \
  do {                                      \
    if (!(condition)) ::kestrel::fuzz::Fail(what); \
  } while (0)

// Answers every question with No and shows nothing: the fuzzed code may ask,
// but no answer should be needed for it to stay safe.
class SilentInteraction : public Interaction {
 public:
  void message(const std::string&, const std::string&, MessageIcon, const std::string&) override { ++messages; }
  bool askYesNo(const std::string&, const std::string&, MessageIcon) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&,
                                        const std::vector<FileFilter>&) override {
    return std::nullopt;
  }
  size_t messages = 0;
};

// A folder of this process below the temporary folder, made once and reused
// by every run (making one per run would cost more than the run). libFuzzer
// ends with _Exit, past atexit, so folders of processes that are gone are
// removed here when the next one starts; a crash's stays until then.
inline const std::filesystem::path& ScratchRoot(const char* target) {
  static const std::filesystem::path root = [&] {
    const std::string stem = "kestrel-fuzz-" + std::string(target) + "-";
    const auto temp = std::filesystem::temp_directory_path();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(temp, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with(stem)) continue;
      const std::string pid = name.substr(stem.size());
      if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (!std::filesystem::exists("/proc/" + pid, ec)) std::filesystem::remove_all(entry.path(), ec);
    }
    const auto path = temp / (stem + std::to_string(::getpid()));
    std::filesystem::remove_all(path, ec);
    std::filesystem::create_directories(path);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(root, ignored);
    });
    return path;
  }();
  return root;
}

// Empties a folder, keeping it; entries whose folders lost their write bits
// get them back first.
inline void EmptyFolder(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) std::filesystem::remove_all(entry, ec);
  std::filesystem::create_directories(folder, ec);
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) Fail("cannot write scratch file " + file.string());
}

// Host path to the Windows path text the program uses ("/" becomes "\").
inline std::string WinPath(const std::filesystem::path& host) {
  std::string text = host.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

using kestrel::IsValidUtf8;

}  // namespace kestrel::fuzz
