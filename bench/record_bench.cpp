// The installation's record: `kestrel verify` against `cksum` over the same
// files, and `kestrel history` of a record of many changes, both run as the
// user runs them.
//
//   record_bench [--rounds N]   (default: 5 rounds)
//
// verify: two layouts, 10,000 files of 4 KiB in a hundred folders and 16
// files of 16 MiB, each recorded as one install; the two programs alternate
// in each round after a warm-up round (the files then sit in the page
// cache). Goal: verify's median wall time at most cksum's. history: 10,000
// recorded changes of five files each. Goal: under a second.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/harness.h"
#include "platform/files/host_files.h"
#include "record/record.h"
#include "tools/fixtures/library_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using bench::Sample;

// The writers and the `--home` argument both take the folder from here, so the record is made and
// read under exactly the same text, trailing slash included.
std::string HomeText(const fs::path& home) { return home.string() + "/"; }

// Files below home and one recorded install of them; their host paths in list.
void MakeRecordedFiles(const fs::path& home, int files, size_t size, int folders, const fs::path& list) {
  HostFileSystem host;
  std::string bytes(size, '\0');
  RecordedChange change;
  change.action = RecordedAction::Install;
  change.names = {"BenchLib"};
  std::string paths;
  for (int i = 0; i < files; ++i) {
    // Only every 64th byte is set, always at the same positions, so the shared buffer keeps
    // nothing of the previous file. For i = 1 and b = 64 the byte is 95. The pattern depends on i
    // modulo 256, so file 256 repeats the bytes of file 0.
    for (size_t b = 0; b < size; b += 64) bytes[b] = static_cast<char>(i * 31 + b);
    // The record names files relative to home with backslashes, while the host path below uses the
    // platform's separators. Both must spell the same folder and name, or verify would look for a
    // file that was not written.
    const std::string folder = "Examples\\Bench" + std::to_string(i % folders);
    const std::string name = "file" + std::to_string(i) + ".pb";
    const fs::path at = home / "Examples" / ("Bench" + std::to_string(i % folders)) / name;
    fixtures::WriteHostFile(at, bytes);
    RecordedFile file;
    file.path = folder + "\\" + name;
    file.size = size;
    // Taken from the very buffer that was written, so the recorded checksum matches the file; main
    // requires verify to exit with 0.
    file.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(size)));
    change.files.push_back(std::move(file));
    paths += at.string() + "\n";
  }
  auto record = Record::OpenForChange(host, HomeText(home));
  if (!record) bench::Fail(record.error().reason);
  // All files go into one change; settle must be given the tag that addPending used.
  if (!record->addPending({1, 1}, change) || !record->settle({1, 1}, true)) bench::Fail("the record was not written");
  fixtures::WriteHostFile(list, paths);
}

void MakeLongHistory(const fs::path& home, int changes) {
  HostFileSystem host;
  fs::create_directories(home);
  auto record = Record::OpenForChange(host, HomeText(home));
  if (!record) bench::Fail(record.error().reason);
  for (int c = 0; c < changes; ++c) {
    RecordedChange change;
    change.time = 1700000000 + c * 60;
    // Actions cycle by c % 3 and names by c % 500, so the two drift against each other: BenchLib0
    // is installed at c = 0, enabled at 500, disabled at 1000 and installed again at 1500. 10,000
    // changes give each library 20 entries.
    change.action = c % 3 == 0 ? RecordedAction::Install : c % 3 == 1 ? RecordedAction::Disable : RecordedAction::Enable;
    change.names = {"BenchLib" + std::to_string(c % 500)};
    if (change.action == RecordedAction::Install) {
      change.archive = "BenchLib" + std::to_string(c % 500) + ".zip";
      change.sha256 = std::string(64, 'a');
    }
    for (int f = 0; f < 5; ++f) {
      RecordedFile file;
      file.path = "Examples\\BenchLib" + std::to_string(c % 500) + "\\file" + std::to_string(f) + ".pb";
      file.size = 100;
      file.crc = static_cast<uint32_t>(c * 5 + f);
      change.files.push_back(std::move(file));
    }
    // The second number starts at 1 and grows with c, so no two changes share a tag, and each is
    // settled before the next is added.
    const FileIdentity tag{1, static_cast<uint64_t>(c) + 1};
    if (!record->addPending(tag, change) || !record->settle(tag, true)) bench::Fail("the record was not written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  bench::SetFailureContext("record_bench");
  int rounds = 5;
  // Text that is not a number becomes 0 in atoi and is raised to 1, so at least one round is
  // measured and the medians have a sample. A trailing `--rounds` without a value is ignored.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));

  const fs::path root = fs::temp_directory_path() / ("kestrel-record-bench-" + std::to_string(getpid()));
  std::printf("load: %s\n", bench::LoadText().c_str());
  std::printf("%-22s | %9s %9s | %9s %9s | %-22s | %s\n", "layout", "cksum ms", "peak MB", "verify ms", "peak MB",
              "verify / cksum min med max", "goal <= 1.0");
  bool allMet = true;
  struct Layout {
    const char* name;
    int files;
    size_t size;
    int folders;
  };
  for (const Layout& layout : {Layout{"10,000 files of 4 KiB", 10000, 4096, 100},
                               Layout{"16 files of 16 MiB", 16, size_t{16} << 20, 1}}) {
    const fs::path home = root / "verify";
    const fs::path list = root / "files.txt";
    bench::InChild("writing the files", [&] { MakeRecordedFiles(home, layout.files, layout.size, layout.folders, list); });
    std::vector<Sample> cksum, verify;
    std::vector<double> ratios;
    // The bound is inclusive because round 0 is the warm-up: 5 rounds mean 6 pairs of runs, of
    // which 5 count.
    for (int round = 0; round <= rounds; ++round) {
      // Splitting on newlines alone matches the list's one path per line. The measured time
      // includes starting the shell and xargs.
      const Sample c = bench::Run({"sh", "-c", "xargs -d '\\n' cksum <'" + list.string() + "' >/dev/null"});
      const Sample v = bench::Run({KESTREL_CLI, "--home", HomeText(home), "verify", "BenchLib"});
      // Checked before the warm-up is skipped, so a failure there also ends the benchmark.
      if (c.exitCode != 0 || v.exitCode != 0) bench::Fail("cksum or verify ended otherwise than expected");
      if (round == 0) continue;
      cksum.push_back(c);
      verify.push_back(v);
      // Each ratio pairs neighbouring runs, so a slow change in machine load touches both sides.
      // The median of these ratios decides the goal and can differ from the ratio of the printed
      // medians: cksum 100, 200, 400 against verify 90, 220, 300 gives 0.90, though the medians
      // are 200 and 220.
      ratios.push_back(v.wall / c.wall);
    }
    const bench::Spread ratio = bench::SpreadOf(ratios);
    const bool met = ratio.median <= 1.0;
    allMet = allMet && met;
    char spread[64];
    std::snprintf(spread, sizeof spread, "%.2f %.2f %.2f", ratio.min, ratio.median, ratio.max);
    std::printf("%-22s | %9.1f %9.1f | %9.1f %9.1f | %-22s | %s\n", layout.name,
                1000 * bench::MedianOf(cksum, &Sample::wall), bench::MaxOf(cksum, &Sample::rssMiB),
                1000 * bench::MedianOf(verify, &Sample::wall), bench::MaxOf(verify, &Sample::rssMiB), spread,
                bench::Verdict(met).c_str());
    std::fflush(stdout);
    // The next layout reuses the same home, list and tag {1, 1}, so it has to start from an empty
    // folder.
    fs::remove_all(root);
  }

  const fs::path home = root / "history";
  bench::InChild("writing 10,000 changes", [&] { MakeLongHistory(home, 10000); });
  std::vector<Sample> history;
  for (int round = 0; round <= rounds; ++round) {
    const Sample h = bench::Run({KESTREL_CLI, "--home", HomeText(home), "history"});
    if (h.exitCode != 0) bench::Fail("history ended otherwise than expected");
    if (round > 0) history.push_back(h);
  }
  const double ms = 1000 * bench::MedianOf(history, &Sample::wall);
  const bool met = ms < 1000;
  allMet = allMet && met;
  std::printf("history of 10,000 changes: %.1f ms median, %.1f MB peak | goal < 1000 ms: %s\n", ms,
              bench::MaxOf(history, &Sample::rssMiB), bench::Verdict(met).c_str());
  fs::remove_all(root);
  // A missed goal does not stop the later measurements; it only turns the exit status into 1.
  return allMet ? 0 : 1;
}
