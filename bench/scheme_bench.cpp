// The window program's time to show the installation scheme of a large
// archive against `kestrel plan` of the same archive, both run as the user
// runs them, with their peak memory.
//
//   scheme_bench [--rounds N] [--entries N] [--keep]
//
// Writes archives of a library and its examples into a scratch folder below
// the temporary folder, layout by layout (the examples in one folder, or ten
// to a folder), then times in turns `kestrel --home DIR plan ARCHIVE` and
// `kestrel-scheme-paint DIR ARCHIVE`: the window program started on DIR,
// opening the archive as the install button does and ending once the install
// dialog has painted its scheme. The tables give medians over the rounds.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/archives.h"
#include "bench/support/harness.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using bench::Fail;
using bench::Run;
using bench::Sample;

constexpr const char* kUsage =
    "Usage: scheme_bench [--rounds N] [--entries N] [--keep]\n"
    "\n"
    "Times the window program from choosing an archive to its painted install\n"
    "scheme against `kestrel plan` of the same archive, with the peak memory of\n"
    "each, on archives of a library and its examples laid out in one folder and\n"
    "ten to a folder.\n"
    "\n"
    "Options:\n"
    "  --rounds N    timed rounds per layout after one warm-up round (default 5)\n"
    "  --entries N   entries of each archive, the library included (default 100001)\n"
    "  --keep        keep the scratch folder (the archives)\n"
    "  -h, --help    show this text\n"
    "\n"
    "The scratch folder is kestrel-scheme-bench-PID in $TMPDIR (default /tmp). The\n"
    "window runs offscreen unless QT_QPA_PLATFORM says otherwise.\n";

struct Layout {
  const char* name;
  bool manyFolders;
};

// The lines of a file, and its first.
std::pair<size_t, std::string> Lines(const fs::path& file) {
  std::ifstream in(file);
  std::string line, first;
  size_t count = 0;
  while (std::getline(in, line)) {
    if (count++ == 0) first = line;
  }
  return {count, first};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int entries = 100001;
  bool keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--rounds" || arg == "--entries") && i + 1 < argc) {
      (arg == "--rounds" ? rounds : entries) = std::atoi(argv[++i]);
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "-h" || arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (rounds < 1 || entries < 2) Fail("--rounds and --entries must be at least 1 and 2");

  const char* tmp = std::getenv("TMPDIR");
  const fs::path scratch = fs::path(tmp && *tmp ? tmp : "/tmp") / ("kestrel-scheme-bench-" + std::to_string(getpid()));
  bench::SetFailureContext("scheme_bench", scratch);
  fs::create_directories(scratch);
  // The installation: its folders, no library.
  const fs::path home = scratch / "PB";
  fs::create_directories(home / "PureLibraries" / "UserLibraries");
  const std::string homeArgument = home.string() + "/";

  std::printf("scheme_bench: %s entries per archive, %d round(s) after a warm-up; load %s\n",
              bench::Thousands(static_cast<uint64_t>(entries)).c_str(), rounds, bench::LoadText().c_str());
  for (const Layout layout : {Layout{"examples in one folder", false}, Layout{"ten examples to a folder", true}}) {
    const fs::path archive = scratch / (layout.manyFolders ? "many-folders.zip" : "one-folder.zip");
    // In a child: the entries are large, and the peak memory of the programs
    // run later starts from ours.
    bench::InChild("writing " + archive.string(),
                   [&] { bench::WriteExamplesArchive(archive, entries - 1, layout.manyFolders); });
    const uint64_t size = fs::file_size(archive);
    const std::vector<std::string> plan = {KESTREL_CLI, "--home", homeArgument, "plan", archive.string()};
    const std::vector<std::string> window = {KESTREL_SCHEME_PAINT, homeArgument, archive.string()};
    bench::Comparison comparison;
    comparison.runs.resize(2);
    const fs::path planOut = scratch / "plan.out", windowOut = scratch / "window.out";
    for (int round = 0; round <= rounds; ++round) {
      const Sample p = Run(plan, planOut);
      const Sample w = Run(window, windowOut);
      if (p.exitCode != 0) Fail(bench::CommandText(plan) + " ended with " + std::to_string(p.exitCode));
      if (w.exitCode != 0) Fail(bench::CommandText(window) + " ended with " + std::to_string(w.exitCode));
      const auto [planRows, planFirst] = Lines(planOut);
      const auto [windowLines, windowFirst] = Lines(windowOut);
      if (planRows != static_cast<size_t>(entries)) Fail("kestrel plan printed " + std::to_string(planRows) + " rows");
      if (windowFirst.rfind(std::to_string(entries) + " ", 0) != 0)
        Fail("the window showed \"" + windowFirst + "\", not " + std::to_string(entries) + " rows");
      if (round == 0) continue;  // the warm-up
      comparison.runs[0].push_back(w);
      comparison.runs[1].push_back(p);
      comparison.ratio.push_back(w.wall / p.wall);
    }
    std::printf("\n%s: %s, %s\n", layout.name, archive.filename().c_str(), bench::SizeText(size).c_str());
    bench::PrintSampleHeading("program");
    bench::PrintSampleRow("window: scheme painted", comparison.runs[0]);
    bench::PrintSampleRow("kestrel plan", comparison.runs[1]);
    bench::PrintRatio("window", "kestrel plan", comparison.ratio);
    // The goal: reading an archive takes no longer in the window.
    const double ratio = bench::Median(comparison.ratio);
    std::printf("  goal: the window within 1.25 times kestrel plan's wall time (its start-up included): %s\n",
                bench::Verdict(ratio <= 1.25).c_str());
  }
  if (!keep) fs::remove_all(scratch);
  return 0;
}
