// Installing a library archive with the kestrel program against extracting the
// same archive with Info-ZIP unzip, both run as the user runs them.
//
//   install_bench [--rounds N] [--quick] [--keep] [--baseline KESTREL]
//
// Writes its archives into a scratch folder below the temporary folder, then
// compares, layout by layout, `kestrel --home DIR install ARCHIVE --yes` with
// `unzip -o -q ARCHIVE -d DIR`. Each round gets fresh destination folders,
// prepared before the clock starts, and runs the two programs one after the
// other; the tables give medians over the rounds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/archives.h"
#include "bench/support/harness.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using bench::CommandText;
using bench::Entry;
using bench::ExampleFolder;
using bench::ExampleName;
using bench::ExampleText;
using bench::LibraryBytes;
using bench::WriteArchive;
using bench::WriteExamplesArchive;
using bench::Fail;
using bench::Median;
using bench::Run;
using bench::Sample;
using bench::SizeText;
using bench::Verdict;

// Times pairs of programs on the same archives and prints how the figures stand against fixed
// goals. The scratch folder and its archives must exist before the first comparison. main then
// describes each program as a Side, which builds a command for a destination, may prepare that
// folder and checks the files left in it. Compare runs two Sides in turn, round after round, and
// returns their samples with one time ratio per round. main keeps these results to the end,
// because the goals also set one comparison against another, such as ten times the entries against
// the plain layout.
constexpr const char* kUsage =
    "Usage: install_bench [--rounds N] [--quick] [--keep] [--baseline KESTREL]\n"
    "\n"
    "Times the kestrel program installing library archives against\n"
    "`unzip -o -q ARCHIVE -d DIR` extracting the same archives, fresh and over\n"
    "the files already in place, and measures kestrel's peak memory beside\n"
    "unzip's on an archive of ten times the entries and on archives with huge\n"
    "entries.\n"
    "\n"
    "Options:\n"
    "  --rounds N   timed rounds per layout after one warm-up round (default 5)\n"
    "  --quick      a smoke run: a tenth of the files, smaller huge entry,\n"
    "               one round and no warm-up unless --rounds is given\n"
    "  --keep       keep the scratch folder (archives and last destinations)\n"
    "  --baseline KESTREL\n"
    "               also pair this kestrel with another build of it (an earlier\n"
    "               version) on the one-folder install and the reinstall\n"
    "  -h, --help   show this text\n"
    "\n"
    "The scratch folder is kestrel-install-bench-PID in $TMPDIR (default /tmp).\n";

// 64-bit, so that products such as 768 * kMiB are computed in 64 bits rather than in int.
constexpr uint64_t kMiB = 1024 * 1024;

// Set once in main before the first comparison; Compare builds its destination folders below it.
fs::path g_scratch;
bool g_keep = false;

// Returns an empty string when the file cannot be opened, which looks the same as an empty file. A
// caller that must tell the two apart has to test for the file first, as ExpectContent does.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  // Stream buffer iterators hand over the raw bytes; formatted reading would skip white space.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Loads the whole file into this process, so it suits only small files: a child's peak memory
// starts from its parent's, and a large read here would show up in the figures of later runs.
void ExpectContent(const fs::path& file, const std::string& content, const std::string& who) {
  std::error_code ec;
  // The error_code form does not throw, so a missing file ends in a message that names the program
  // at fault.
  if (!fs::is_regular_file(file, ec)) Fail(who + ": " + file.string() + " is missing");
  if (ReadFile(file) != content) Fail(who + ": " + file.string() + " does not hold the archive's bytes");
}

// Asks the file system for the length and reads nothing. The entry of up to 256 MiB is checked
// this way, since holding it here would raise the peak that later children start from.
void ExpectSize(const fs::path& file, uint64_t size, const std::string& who) {
  std::error_code ec;
  const auto actual = fs::file_size(file, ec);
  // Has to come before the comparison: after an error the returned size is no real length.
  if (ec) Fail(who + ": " + file.string() + " is missing");
  if (actual != size)
    Fail(who + ": " + file.string() + " has " + std::to_string(actual) + " bytes, not " + std::to_string(size));
}

// --- comparisons ------------------------------------------------------------

// One of the two programs of a comparison. dest is an empty folder made for
// this run alone.
struct Side {
  // Names the program in the tables and in the message about a failed exit.
  std::string label;
  // Takes the destination as an argument because Compare picks the folder; populate also calls it,
  // to run the same command untimed on the same folder.
  std::function<std::vector<std::string>(const fs::path& dest)> command;
  std::function<void(const fs::path& dest)> prepare;  // untimed, before the round's runs; may be empty
  std::function<void(const fs::path& dest)> check;    // after the run; Fail()s
};

// Side a's samples are runs[0], b's runs[1].
using Result = bench::Comparison;

struct Settings {
  int rounds = 5;
  // Rounds run in full, checks included, but whose samples are dropped.
  int warmups = 1;
};

// Runs one side once and returns its sample only after the exit code and the files have been
// looked at. Building the command, the sync and the check all lie outside Run, so they do not
// count towards the sample.
Sample TimedRun(const Side& side, const fs::path& dest) {
  const std::vector<std::string> command = side.command(dest);
  // Nothing written before, by either program, is still waiting for the disk.
  ::sync();
  const Sample s = Run(command);
  // Tested before the files, so that a program that failed is reported with its exit code and
  // command rather than as a missing file.
  if (s.exitCode != 0) Fail(side.label + " exited with " + std::to_string(s.exitCode) + ": " + CommandText(command));
  side.check(dest);
  return s;
}

// Runs a and then b in each round and divides their times within that round, so a spell in which
// the machine is slow weighs on both halves of a ratio. showRatio only hides the printed line; the
// ratios are stored either way.
Result Compare(const std::string& title, const Side& a, const Side& b, const Settings& settings,
               bool showRatio = true) {
  std::printf("\n%s\n", title.c_str());
  std::fflush(stdout);
  Result result;
  // One list per side has to exist before the loop appends to runs[0] and runs[1].
  result.runs.resize(2);
  const fs::path runs = g_scratch / "runs";
  // Warm-up rounds have negative numbers. With 5 rounds and 1 warm-up the loop goes from -1 to 4:
  // six rounds run, five are kept.
  for (int round = -settings.warmups; round < settings.rounds; ++round) {
    const fs::path destA = runs / "a", destB = runs / "b";
    std::error_code ec;
    // Clearing at the start of a round, not at its end, leaves the last comparison's destinations
    // in place for --keep.
    fs::remove_all(runs, ec);
    fs::create_directories(destA);
    fs::create_directories(destB);
    // Both folders are prepared before either timed run, so no preparation falls between the two;
    // the sync in TimedRun then flushes what it wrote.
    if (a.prepare) a.prepare(destA);
    if (b.prepare) b.prepare(destB);
    const Sample sa = TimedRun(a, destA);
    const Sample sb = TimedRun(b, destB);
    if (round < 0) continue;
    result.runs[0].push_back(sa);
    result.runs[1].push_back(sb);
    // Above 1 means that a took longer: 0.6 s against 0.5 s gives 1.2.
    result.ratio.push_back(sa.wall / sb.wall);
  }
  const std::string heading = "median of " + std::to_string(settings.rounds) + " rounds";
  bench::PrintSampleHeading(heading);
  bench::PrintSampleRow(a.label, result.runs[0]);
  bench::PrintSampleRow(b.label, result.runs[1]);
  bench::PrintSpreadHeading();
  bench::PrintSpreadRow(a.label, result.runs[0]);
  bench::PrintSpreadRow(b.label, result.runs[1]);
  if (showRatio) bench::PrintRatio(a.label, b.label, result.ratio);
  std::fflush(stdout);
  return result;
}

}  // namespace

// Returns 2 for a bad argument and 0 once the run reaches its end. A missed goal shows only in the
// printed verdict and does not change the exit code.
int main(int argc, char** argv) {
  Settings settings;
  bool quick = false, roundsGiven = false;
  std::string baseline;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--keep") {
      g_keep = true;
    } else if (arg == "--baseline") {
      // The count is tested first, so argv[i + 1] is not looked at when --baseline is the last
      // argument.
      if (i + 1 >= argc || !fs::exists(argv[i + 1])) {
        std::fprintf(stderr, "install_bench: --baseline takes a kestrel program\n\n%s", kUsage);
        return 2;
      }
      baseline = argv[++i];
    } else if (arg == "--rounds") {
      char* end = nullptr;
      // Without a following argument strtol is not called and end stays null, which the next test
      // rejects.
      const long n = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      // *end catches trailing characters, as in "5x"; an empty argument parses as 0 and falls
      // below 1. The upper bound also keeps the cast to int exact.
      if (!end || *end != '\0' || n < 1 || n > 1000) {
        std::fprintf(stderr, "install_bench: --rounds takes a number from 1 to 1000\n\n%s", kUsage);
        return 2;
      }
      settings.rounds = static_cast<int>(n);
      roundsGiven = true;
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else {
      std::fprintf(stderr, "install_bench: unknown argument '%s'\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (quick) {
    settings.warmups = 0;
    // Decided after all arguments are read, so --quick --rounds 3 and --rounds 3 --quick both give
    // three rounds.
    if (!roundsGiven) settings.rounds = 1;
  }
  const int files = quick ? 1000 : 10000;
  // Ten examples to a folder: 10,000 files make 1,000 folders. The value only fills in the title
  // of the second comparison and has to agree with the folders the archive really gets.
  const int sets = files / 10;
  const uint64_t hugeBytes = (quick ? 32 : 256) * kMiB;
  // The same in a quick run. It has to fit the 32-bit size field it is cast to below: 805,306,368
  // is under 4,294,967,296. Some labels further down spell out 768 MiB and must change with it.
  const uint64_t declaredBytes = 768 * kMiB;
  const std::string kestrel = KESTREL_CLI;

  // The process ID keeps two benches running at once out of each other's folders.
  g_scratch = fs::temp_directory_path() / ("kestrel-install-bench-" + std::to_string(getpid()));
  bench::SetFailureContext("install_bench", g_scratch);
  fs::create_directories(g_scratch);
  const fs::path archives = g_scratch / "archives";
  std::printf("kestrel: %s\nscratch: %s\n%d timed round(s) per layout after %d warm-up, %u cores%s\n", kestrel.c_str(),
              g_scratch.c_str(), settings.rounds, settings.warmups, std::thread::hardware_concurrency(),
              quick ? ", quick run" : "");
  std::printf("writing archives ...\n");
  // Flushed before the child processes start, so that none of them inherits text still waiting in
  // the buffer.
  std::fflush(stdout);

  const fs::path oneFolder = archives / "OneFolder.zip", manyFolders = archives / "ManyFolders.zip",
                 tenTimes = archives / "TenTimes.zip", declared = archives / "Declared.zip",
                 declaredAsIs = archives / "DeclaredAsWritten.zip", huge = archives / "Huge.zip",
                 small = archives / "Small.zip";
  // Built in a child process: a child's peak RSS as wait4 reports it starts
  // from its parent's, so this process must never hold an archive's bytes.
  bench::InChild("writing the archives", [&] {
    WriteExamplesArchive(oneFolder, files, false);
    WriteExamplesArchive(manyFolders, files, true);
    // 100,000 examples in a full run, more than the 65,535 entries that the classic ZIP end record
    // can count; the 10,000 of a quick run stay below that.
    WriteExamplesArchive(tenTimes, files * 10, false);
    // Stored, so that only the header's uncompressed size has to lie.
    const std::vector<fixtures::ZipEntrySpec> entries = {Entry("BigLib", LibraryBytes(), 0),
                                                         Entry("Examples/BigLib/" + ExampleName(0), ExampleText(0))};
    // The unpatched twin of the next archive. Their data is the same, so a difference in memory
    // between the two can be put down to the declared size.
    WriteArchive(declaredAsIs, entries);
    WriteArchive(declared, entries, [&](std::string& zip) {
      // Entry 0 is BigLib. Its compressed size keeps the true value, and only the uncompressed
      // size becomes 768 MiB.
      fixtures::PatchSizes(zip, 0, static_cast<uint32_t>(LibraryBytes().size()), static_cast<uint32_t>(declaredBytes));
    });
  });
  bench::InChild("writing the archives", [&] {
    std::vector<fixtures::ZipEntrySpec> entries = {Entry("BigLib", LibraryBytes()),
                                                   Entry("Examples/BigLib/Zeros.pb", std::string(hugeBytes, '\0'))};
    WriteArchive(huge, entries);
    // Shortens the zeros only after the huge archive is written. Both archives then have the same
    // two entries and differ just in the length of Zeros.pb, which the growth figure at the end
    // relies on.
    entries[1].data.assign(4096, '\0');
    WriteArchive(small, entries);
  });
  const uint64_t oneFolderSize = fs::file_size(oneFolder), manyFoldersSize = fs::file_size(manyFolders),
                 tenTimesSize = fs::file_size(tenTimes), hugeSize = fs::file_size(huge);
  // A program that does nothing shows how much of a peak comes from starting a child here. The
  // figure is printed for the reader and not subtracted from any other.
  const Sample floor = Run({"true"});
  std::printf("peak RSS of `true` started the same way: %.1f MiB\n", floor.rssMiB);

  // --- the two sides --------------------------------------------------------
  const auto kestrelInstall = [&](const fs::path& archive) {
    // Copies the path and the program name, because the returned function is stored in a Side and
    // called after this call has ended.
    return [kestrel, archive](const fs::path& dest) {
      return std::vector<std::string>{kestrel, "--home", dest.string(), "install", archive.string(), "--yes"};
    };
  };
  const auto unzipExtract = [](const fs::path& archive) {
    return [archive](const fs::path& dest) {
      // -o overwrites without asking, which the reinstall needs, and -q leaves out the line per
      // file, whose printing would count as unzip's time.
      return std::vector<std::string>{"unzip", "-o", "-q", archive.string(), "-d", dest.string()};
    };
  };
  // The library and the middle example, where each program puts them.
  const auto examplesCheck = [&](int count, bool many, bool byKestrel) {
    // Looks at two files whatever the count, so the check does not grow with the archive. count
    // and many must be the values the archive was written with, or the wrong example is looked
    // for.
    return [count, many, byKestrel](const fs::path& dest) {
      // For 10,000 examples this is number 5000.
      const int middle = count / 2;
      const fs::path example = dest / "Examples" / ExampleFolder(middle, many) / ExampleName(middle);
      const std::string who = byKestrel ? "kestrel" : "unzip";
      ExpectContent(example, ExampleText(middle), who);
      // The two programs agree on where the examples go but not the library: kestrel puts it into
      // its user library folder, unzip at the top as the archive names it.
      ExpectContent(byKestrel ? dest / "PureLibraries" / "UserLibraries" / "BigLib" : dest / "BigLib", LibraryBytes(),
                    who);
    };
  };
  const auto kestrelSide = [&](const fs::path& archive, int count, bool many) {
    return Side{"kestrel install", kestrelInstall(archive), {}, examplesCheck(count, many, true)};
  };
  const auto unzipSide = [&](const fs::path& archive, int count, bool many) {
    return Side{"unzip -o", unzipExtract(archive), {}, examplesCheck(count, many, false)};
  };
  // Untimed: what the timed run will then find in place.
  const auto populate = [](const Side& side) {
    // Keeps a copy of the side, taken while its own prepare is still empty, so storing the result
    // in that same side's prepare makes no loop.
    return [side](const fs::path& dest) {
      const std::vector<std::string> command = side.command(dest);
      const Sample s = Run(command);
      if (s.exitCode != 0) Fail("preparing: " + CommandText(command) + " exited with " + std::to_string(s.exitCode));
      // The timed run must start from a complete installation, so the untimed one has to pass the
      // same check.
      side.check(dest);
    };
  };

  const std::string n = std::to_string(files);
  const Result one = Compare(
      "1. one folder: BigLib + " + n + " examples in Examples/BigLib/ (archive " + SizeText(oneFolderSize) + ")",
      kestrelSide(oneFolder, files, false), unzipSide(oneFolder, files, false), settings);
  const Result many = Compare("2. many folders: BigLib + " + n + " examples in " + std::to_string(sets) +
                                  " folders Examples/Set0000/... (archive " + SizeText(manyFoldersSize) + ")",
                              kestrelSide(manyFolders, files, true), unzipSide(manyFolders, files, true), settings);
  // Each side later runs over the files that it installed itself, not over the other program's.
  Side reinstallA = kestrelSide(oneFolder, files, false), reinstallB = unzipSide(oneFolder, files, false);
  reinstallA.prepare = populate(reinstallA);
  reinstallB.prepare = populate(reinstallB);
  const Result again = Compare("3. reinstall: archive 1 over a destination already holding every file", reinstallA,
                               reinstallB, settings);
  const Result ten =
      Compare("4. 10x: BigLib + " + std::to_string(files * 10) + " examples in Examples/BigLib/ (archive " +
                  SizeText(tenTimesSize) + ")",
              kestrelSide(tenTimes, files * 10, false), unzipSide(tenTimes, files * 10, false), settings);

  // Against an earlier build: what this build's own changes cost.
  std::optional<Result> againstFresh, againstReinstall;
  // Without --baseline both results stay empty, and the last loop of goals skips them.
  if (!baseline.empty()) {
    const auto baselineSide = [&](const fs::path& archive, int count, bool many) {
      return Side{"baseline install",
                  [baseline, archive](const fs::path& dest) {
                    return std::vector<std::string>{baseline, "--home", dest.string(), "install", archive.string(),
                                                    "--yes"};
                  },
                  {},
                  examplesCheck(count, many, true)};
    };
    // This build is side a, so a ratio below 1 means it is faster than the baseline.
    againstFresh = Compare("6a. this kestrel against the baseline " + baseline + ": layout 1",
                           kestrelSide(oneFolder, files, false), baselineSide(oneFolder, files, false), settings);
    Side ours = kestrelSide(oneFolder, files, false), theirs = baselineSide(oneFolder, files, false);
    ours.prepare = populate(ours);
    theirs.prepare = populate(theirs);
    againstReinstall = Compare("6b. this kestrel against the baseline: layout 3 (reinstall)", ours, theirs, settings);
  }

  // Memory. Planning never writes, so the home stays empty.
  const auto planSide = [&](const std::string& label, const fs::path& archive) {
    return Side{label,
                [kestrel, archive](const fs::path& dest) {
                  return std::vector<std::string>{kestrel, "--home", dest.string(), "plan", archive.string()};
                },
                {},
                [](const fs::path& dest) {
                  // The check is that nothing appeared: a single file or folder in the home fails
                  // the run.
                  if (!fs::is_empty(dest)) Fail("kestrel plan wrote into " + dest.string());
                }};
  };
  // The patched archive must stay the first side, since the goals read its peak as side 0 and the
  // unpatched one's as side 1. The final false drops the ratio line, as only memory matters here.
  const Result plan = Compare("5a. memory: kestrel plan, library entry declaring " + SizeText(declaredBytes) +
                                  " (stored, " + std::to_string(LibraryBytes().size()) + " real bytes)",
                              planSide("plan, declares 768 MiB", declared),
                              planSide("plan, same archive as written", declaredAsIs), settings, false);
  const auto hugeCheck = [&](bool byKestrel, uint64_t bytes) {
    return [byKestrel, bytes](const fs::path& dest) {
      const std::string who = byKestrel ? "kestrel" : "unzip";
      ExpectSize(dest / "Examples" / "BigLib" / "Zeros.pb", bytes, who);
      ExpectContent(byKestrel ? dest / "PureLibraries" / "UserLibraries" / "BigLib" : dest / "BigLib", LibraryBytes(),
                    who);
    };
  };
  const Result big = Compare("5b. memory: BigLib + Examples/BigLib/Zeros.pb of " + SizeText(hugeBytes) +
                                 " zeros, deflated (archive " + SizeText(hugeSize) + ")",
                             Side{"kestrel install", kestrelInstall(huge), {}, hugeCheck(true, hugeBytes)},
                             Side{"unzip -o", unzipExtract(huge), {}, hugeCheck(false, hugeBytes)}, settings);
  // 4096 has to match the length given to Zeros.pb when the small archive was written.
  const Result little = Compare("5b. memory: the same with a Zeros.pb of 4 KiB",
                                Side{"kestrel install", kestrelInstall(small), {}, hugeCheck(true, 4096)},
                                Side{"unzip -o", unzipExtract(small), {}, hugeCheck(false, 4096)}, settings);

  // --- goals ------------------------------------------------------------------
  const auto peak = [](const Result& r, size_t side) { return r.MaxOf(side, &Sample::rssMiB); };
  std::printf("\ngoals (times: paired ratios; memory: worst round; min / median / max in brackets)\n");
  for (const auto& [name, r] : {std::pair<const char*, const Result*>{"one folder", &one},
                                {"many folders", &many},
                                {"reinstall", &again},
                                {"10x", &ten}}) {
    // The median of the ratios, not the ratio of the medians. With kestrel at 1.2, 2.4 and 1.1 s
    // and unzip at 1.0, 2.0 and 1.1 s, the ratios 1.2, 1.2 and 1.0 give 1.2; dividing the medians
    // would give 1.2 / 1.1, about 1.09.
    const double ratio = Median(r->ratio);
    std::printf("  %-44s %6.2fx unzip's time   (goal <= 1.25: %s; %s)\n", (std::string(name) + ": kestrel install").c_str(),
                ratio, Verdict(ratio <= 1.25).c_str(), bench::SpreadText(r->ratio).c_str());
  }
  // How much longer each program takes for ten times the entries. If kestrel goes from 0.8 to 8.4
  // s, that is 10.5x; with unzip going from 1.0 to 10.0 s, 10x, the quotient is 1.05 and meets the
  // goal of 1.1.
  const double kestrelScale = ten.wall(0) / one.wall(0), unzipScale = ten.wall(1) / one.wall(1);
  // The two layouts run minutes apart, so drift of the machine moves this
  // figure; kestrel's scaling over unzip's shows what is kestrel's own.
  std::printf("  %-44s %6.2fx time           (unzip %.2fx: %.2f of its factor, goal <= 1.1: %s)\n",
              "10x entries: kestrel install", kestrelScale, unzipScale, kestrelScale / unzipScale,
              Verdict(kestrelScale / unzipScale <= 1.1).c_str());
  // All rounds' peaks, for the spread in brackets; the goal itself is judged on the worst round.
  const std::vector<double> tenPeak = bench::FiguresOf(ten.runs[0], &Sample::rssMiB);
  const std::vector<double> tenUnzipPeak = bench::FiguresOf(ten.runs[1], &Sample::rssMiB);
  std::printf("  %-44s %6.1f MiB peak RSS   (goal <= 20 MiB: %s; %s; unzip %s)\n",
              ("10x, " + std::to_string(files * 10) + " entries: kestrel install").c_str(), peak(ten, 0),
              Verdict(peak(ten, 0) <= 20).c_str(), bench::SpreadText(tenPeak, "%.1f").c_str(),
              bench::SpreadText(tenUnzipPeak, "%.1f").c_str());
  std::printf("  %-44s %6.1f MiB peak RSS   (goal < 100 MiB: %s; as written %.1f MiB)\n",
              "plan, entry declaring 768 MiB:", peak(plan, 0), Verdict(peak(plan, 0) < 100).c_str(), peak(plan, 1));
  // A reader holding the entry, or buffers sized from it, would grow by the
  // entry's size; fixed buffers leave a few MiB of noise at most.
  const double growth = peak(big, 0) - peak(little, 0);
  // With peaks of 9.0 and 8.5 MiB the growth is +0.5 MiB. The limit of 16 MiB lies below even the
  // quick run's 32 MiB entry, so a program holding the whole entry would miss the goal there too.
  std::printf("  %-44s %6.1f MiB peak RSS   (4 KiB entry %.1f MiB: %+.1f MiB; goal < +16 MiB: %s)\n",
              ("install, " + SizeText(hugeBytes) + " entry:").c_str(), peak(big, 0), peak(little, 0), growth,
              Verdict(growth < 16).c_str());

  for (const auto& [name, r] : {std::pair<const char*, const std::optional<Result>*>{"one folder", &againstFresh},
                                {"reinstall", &againstReinstall}}) {
    // r points to an optional, so *r asks whether that comparison was run at all.
    if (!*r) continue;
    const double ratio = Median((*r)->ratio);
    std::printf("  %-44s %6.2fx the baseline's time (goal <= 1.10 with a journal: %s)\n",
                (std::string(name) + ": kestrel install").c_str(), ratio, Verdict(ratio <= 1.10).c_str());
  }

  std::error_code ec;
  if (g_keep) {
    std::printf("\nscratch folder kept: %s\n", g_scratch.c_str());
  } else {
    // The error_code form keeps a failed removal from throwing after the results are printed.
    fs::remove_all(g_scratch, ec);
  }
  return 0;
}
