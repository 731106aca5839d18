// Function conflicts of a large catalogue: `kestrel conflicts` against
// `kestrel list` of the same installation, both run as the user runs them.
//
//   conflicts_bench [--rounds N] [LIBRARIES...]   (default: 2000 20000, 5 rounds)
//
// Each installation has libraries of 200 functions; every fiftieth library
// declares the names of the one before it, so a fiftieth of the names clash.
// Reports the medians of wall time, CPU time (user and system) and peak
// memory of each program over the rounds, alternating the two, after one
// warm-up round; what conflicts costs is its difference to list, which reads
// the same catalogue.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/fixtures/library_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using Clock = std::chrono::steady_clock;

void MakeInstallation(const fs::path& home, int libraries) {
  for (int i = 0; i < libraries; ++i) {
    fixtures::LibrarySpec spec;
    spec.libs = {"Gadget", "Object"};
    const int namesOf = i % 50 == 1 ? i - 1 : i;
    for (int f = 0; f < 200; ++f) {
      fixtures::FunctionSpec function;
      function.name = "Lib" + std::to_string(namesOf) + "Function" + std::to_string(f);
      function.prototype = "(Handle.l, Text$, Flags = 0) - Does the work number " + std::to_string(f);
      spec.functions.push_back(std::move(function));
    }
    fixtures::WriteMainLibrary(home, "BenchLib" + std::to_string(i), fixtures::BuildLibrary(spec));
  }
}

struct Run {
  double wall = 0;
  double cpu = 0;
  long peakKb = 0;
};

// One run of kestrel with its output thrown away.
Run Kestrel(const fs::path& home, const char* command) {
  std::vector<std::string> args = {KESTREL_CLI, "--home", home.string() + "/", command};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  Run run;
  const auto start = Clock::now();
  pid_t pid;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(Clock::now() - start).count();
    run.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKb = usage.ru_maxrss;
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

template <typename T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {2000, 20000};

  const fs::path root = fs::temp_directory_path() / ("kestrel-conflicts-bench-" + std::to_string(getpid()));
  std::printf("%10s %10s | %9s %9s %9s | %9s %9s %9s\n", "libraries", "functions", "list s", "cpu s", "peak MB",
              "confl. s", "cpu s", "peak MB");
  for (int n : sizes) {
    const fs::path home = root / std::to_string(n);
    MakeInstallation(home, n);
    std::vector<Run> list, conflicts;
    for (int round = 0; round <= rounds; ++round) {
      const Run l = Kestrel(home, "list");
      const Run c = Kestrel(home, "conflicts");
      if (round == 0) continue;  // warm-up
      list.push_back(l);
      conflicts.push_back(c);
    }
    auto median = [](const std::vector<Run>& runs, auto field) {
      std::vector<double> values;
      for (const Run& run : runs) values.push_back(static_cast<double>(run.*field));
      return Median(values);
    };
    std::printf("%10d %10d | %9.2f %9.2f %9.0f | %9.2f %9.2f %9.0f\n", n, n * 200, median(list, &Run::wall),
                median(list, &Run::cpu), median(list, &Run::peakKb) / 1024, median(conflicts, &Run::wall),
                median(conflicts, &Run::cpu), median(conflicts, &Run::peakKb) / 1024);
    std::fflush(stdout);
    fs::remove_all(home);
  }
  fs::remove_all(root);
  return 0;
}
