// Function conflicts of a large catalogue: `kestrel conflicts` against
// `kestrel list` of the same installation, both run as the user runs them.
//
//   conflicts_bench [--rounds N] [--keep] [LIBRARIES...]   (default: 2000 20000, 5 rounds)
//
// Each installation has libraries of 200 functions; every fiftieth library
// declares the names of the one before it, so a fiftieth of the names clash.
// Reports the medians of wall time, CPU time (user and system) and peak
// memory of each program over the rounds, alternating the two, after one
// warm-up round; what conflicts costs is its difference to list, which reads
// the same catalogue.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/harness.h"
#include "tools/fixtures/library_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using bench::Sample;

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

// One run of kestrel with its output thrown away.
Sample Kestrel(const fs::path& home, const char* command) {
  return bench::Run({KESTREL_CLI, "--home", home.string() + "/", command});
}

}  // namespace

int main(int argc, char** argv) {
  bench::SetFailureContext("conflicts_bench");
  int rounds = 5;
  bool keep = false;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--keep") == 0) {
      keep = true;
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
    std::vector<Sample> list, conflicts;
    for (int round = 0; round <= rounds; ++round) {
      const Sample l = Kestrel(home, "list");
      const Sample c = Kestrel(home, "conflicts");
      if (round == 0) continue;  // warm-up
      list.push_back(l);
      conflicts.push_back(c);
    }
    using bench::MedianOf;
    std::printf("%10d %10d | %9.2f %9.2f %9.0f | %9.2f %9.2f %9.0f\n", n, n * 200, MedianOf(list, &Sample::wall),
                MedianOf(list, &Sample::cpu), MedianOf(list, &Sample::rssMiB), MedianOf(conflicts, &Sample::wall),
                MedianOf(conflicts, &Sample::cpu), MedianOf(conflicts, &Sample::rssMiB));
    std::fflush(stdout);
    if (!keep) fs::remove_all(home);
  }
  if (keep) {
    std::printf("installations kept in %s\n", root.c_str());
  } else {
    fs::remove_all(root);
  }
  return 0;
}
