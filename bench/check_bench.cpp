// Library health of a large installation: `kestrel check` against `kestrel
// list` of the same installation, both run as the user runs them.
//
//   check_bench [--rounds N] [LIBRARIES...]   (default: 2000 20000, 7 rounds)
//
// Each user library uses two compiler libraries and the user library before
// it; every fiftieth is disabled and every hundredth uses a library that is
// not there. Two layouts: all libraries in the main folder, and spread over
// a hundred sub-folders with the compiler's libraries in sub-folders too.
// The two programs alternate in each round after a warm-up round; the table
// gives min/median/max of check's wall time over list's, and the peak memory
// of both.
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

void MakeInstallation(const fs::path& home, int libraries, bool spread) {
  for (int c = 0; c < 200; ++c)
    fixtures::WriteHostFile(home / "PureLibraries" / (spread ? "Windows" + std::to_string(c % 4) : "") /
                                ("Compiler" + std::to_string(c)),
                            "stand-in");
  for (int i = 0; i < libraries; ++i) {
    fixtures::LibrarySpec spec;
    spec.libs = {"Compiler" + std::to_string(i % 200), "compiler" + std::to_string((i + 7) % 200)};
    if (i > 0) spec.libs.push_back("BenchLib" + std::to_string(i - 1));
    if (i % 100 == 99) spec.libs.push_back("Missing" + std::to_string(i));
    if (i % 50 == 49) spec.state = "KCAB";
    for (int f = 0; f < 50; ++f) {
      fixtures::FunctionSpec function;
      function.name = "Lib" + std::to_string(i) + "Function" + std::to_string(f);
      function.prototype = "(Handle.l, Text$) - Does the work number " + std::to_string(f);
      spec.functions.push_back(std::move(function));
    }
    fixtures::WriteMainLibrary(home, "BenchLib" + std::to_string(i), fixtures::BuildLibrary(spec),
                               spread ? "Folder" + std::to_string(i % 100) : "");
  }
}

Sample Kestrel(const fs::path& home, const char* command) {
  return bench::Run({KESTREL_CLI, "--home", home.string() + "/", command});
}

}  // namespace

int main(int argc, char** argv) {
  bench::SetFailureContext("check_bench");
  int rounds = 7;
  std::vector<int> sizes;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      sizes.push_back(std::atoi(argv[i]));
    }
  }
  if (sizes.empty()) sizes = {2000, 20000};

  const fs::path root = fs::temp_directory_path() / ("kestrel-check-bench-" + std::to_string(getpid()));
  std::printf("load: %s\n", bench::LoadText().c_str());
  std::printf("%10s %7s | %9s %9s | %9s %9s | %-24s | %s\n", "libraries", "layout", "list ms", "peak MB", "check ms",
              "peak MB", "check / list min med max", "goal <= 1.25");
  bool allMet = true;
  for (int n : sizes) {
    for (const bool spread : {false, true}) {
      const fs::path home = root / (std::to_string(n) + (spread ? "-spread" : "-flat"));
      bench::InChild("writing the installation", [&] { MakeInstallation(home, n, spread); });
      std::vector<Sample> list, check;
      std::vector<double> ratios;
      for (int round = 0; round <= rounds; ++round) {
        const Sample l = Kestrel(home, "list");
        const Sample c = Kestrel(home, "check");
        if (l.exitCode != 0 || c.exitCode != 1) bench::Fail("list or check ended otherwise than expected");
        if (round == 0) continue;  // warm-up
        list.push_back(l);
        check.push_back(c);
        ratios.push_back(c.wall / l.wall);
      }
      const bench::Spread ratio = bench::SpreadOf(ratios);
      const bool met = ratio.median <= 1.25;
      allMet = allMet && met;
      char spreadText[64];
      std::snprintf(spreadText, sizeof spreadText, "%.2f %.2f %.2f", ratio.min, ratio.median, ratio.max);
      std::printf("%10d %7s | %9.1f %9.1f | %9.1f %9.1f | %-24s | %s\n", n, spread ? "spread" : "flat",
                  1000 * bench::MedianOf(list, &Sample::wall), bench::MaxOf(list, &Sample::rssMiB),
                  1000 * bench::MedianOf(check, &Sample::wall), bench::MaxOf(check, &Sample::rssMiB), spreadText,
                  bench::Verdict(met).c_str());
      std::fflush(stdout);
      fs::remove_all(home);
    }
  }
  fs::remove_all(root);
  return allMet ? 0 : 1;
}
