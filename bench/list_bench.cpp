// Listing the installed libraries with the kestrel program against reading
// the same library files with a plain read loop and with cat, all run as the
// user runs them.
//
//   list_bench [--rounds N] [--large-rounds N] [--slow S] [--quick] [--keep]
//   list_bench --read-loop FOLDER
//
// Writes installations into a scratch folder below the temporary folder, then
// times, layout by layout, `kestrel --home DIR list` next to the read loop
// and `cat` of every library file of the main folder (and at the larger size
// `kestrel conflicts`), taking turns in each round; the tables give medians
// and min / median / max over the rounds. Then the window program up to its
// first painted list, and installations of unusual shapes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/harness.h"
#include "tools/fixtures/library_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kestrel;
using Clock = std::chrono::steady_clock;
using bench::CommandText;
using bench::Fail;
using bench::InChild;
using bench::LoadText;
using bench::Median;
using bench::Run;
using bench::Sample;
using bench::Thousands;
using bench::Verdict;

constexpr const char* kUsage =
    "Usage: list_bench [--rounds N] [--large-rounds N] [--slow S] [--quick] [--keep]\n"
    "       list_bench --read-loop FOLDER\n"
    "\n"
    "Times `kestrel --home DIR list` against a plain read loop and `cat` over the\n"
    "library files of the main folder on three folder layouts at 2,000 and\n"
    "20,000 libraries, with `kestrel conflicts` beside them at 20,000; the\n"
    "window program up to its first painted list against `kestrel list`; and\n"
    "kestrel on a library of a million functions, on deeply nested folders and\n"
    "with a subsystem folder dated in the future; then checks the figures\n"
    "against their goals.\n"
    "\n"
    "Options:\n"
    "  --rounds N        timed rounds per comparison after one warm-up round\n"
    "                    (default 5)\n"
    "  --large-rounds N  timed rounds for the comparisons at 20,000 libraries:\n"
    "                    the three layouts and the folder dated in the future\n"
    "                    (default: as --rounds)\n"
    "  --slow S          a comparison whose warm-up round takes more than S\n"
    "                    seconds gets one timed round (default 30)\n"
    "  --quick           a smoke run: 200 and 2,000 libraries, smaller shapes,\n"
    "                    one round and no warm-up unless --rounds is given\n"
    "  --keep            keep the scratch folder (the installations)\n"
    "  --read-loop FOLDER  be the read loop: open every library file below\n"
    "                    FOLDER, read it whole into one buffer used again for\n"
    "                    each, and print the files and bytes read\n"
    "  -h, --help        show this text\n"
    "\n"
    "The scratch folder is kestrel-list-bench-PID in $TMPDIR (default /tmp).\n"
    "kestrel and kestrel-first-paint are those of this program's build.\n";

constexpr double kMiB = 1024.0 * 1024.0;

fs::path g_scratch;
std::vector<std::string> g_problems;  // wrong answers: reported at the end, exit code 1

void Problem(const std::string& text) {
  std::printf("  CHECK FAILED: %s\n", text.c_str());
  g_problems.push_back(text);
}

// Lines in a file and its first line, read in pieces: an output can be large.
struct Printed {
  uint64_t lines = 0;
  std::string firstLine;
};

Printed ReadPrinted(const fs::path& file) {
  Printed p;
  FILE* in = std::fopen(file.c_str(), "rb");
  if (!in) return p;
  char buffer[65536];
  bool first = true;
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    for (size_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        ++p.lines;
        first = false;
      } else if (first) {
        p.firstLine += buffer[i];
      }
    }
  }
  std::fclose(in);
  return p;
}

// --- installations ----------------------------------------------------------

// 200 functions with short prototypes; the names make every library differ.
std::string BenchLibrary(int i) {
  fixtures::LibrarySpec spec;
  spec.dlls = {"kernel32.dll", "user32.dll"};
  spec.helpFile = "Lib" + std::to_string(i) + ".chm";
  spec.libs = {"Gadget", "Object", "Xml", "Map"};
  spec.functions.reserve(200);
  for (int f = 0; f < 200; ++f) {
    fixtures::FunctionSpec fn;
    fn.name = "Lib" + std::to_string(i) + "Fn" + std::to_string(f);
    fn.skipBytes = std::string(2, '\x01');
    fn.padding = f % 3;
    fn.prototype = "(a, b.l)";
    spec.functions.push_back(std::move(fn));
  }
  return fixtures::BuildLibrary(spec);
}

std::string LibraryName(int i) { return "BenchLib" + std::to_string(i); }

enum class Layout { EveryFolder, SubsystemsMissing, OtherCase };

const char* LayoutTitle(Layout layout) {
  switch (layout) {
    case Layout::EveryFolder: return "a. every folder present";
    case Layout::SubsystemsMissing: return "b. subsystem folders missing";
    case Layout::OtherCase: return "c. other case";
  }
  return "";
}

// The library folders below a home, spelt as the layout spells them. The
// thread-safe Unicode folder comes last.
struct Folders {
  fs::path main;
  std::vector<fs::path> subsystems;  // thread-safe, Unicode, thread-safe Unicode
};

Folders FoldersOf(const fs::path& home, bool lowerCase) {
  const auto spell = [lowerCase](std::string s) {
    if (lowerCase) std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  Folders f;
  f.main = home / spell("PureLibraries") / spell("UserLibraries");
  for (const char* name : {"UserLibThreadSafe", "UserLibUnicode", "UserLibUnicodeThreadSafe"})
    f.subsystems.push_back(home / spell("SubSystems") / spell(name) / spell("PureLibraries"));
  return f;
}

// count libraries in the main folder, one in ten in its sub-folder Group, a
// third of them copied into the thread-safe and the Unicode folders.
void WriteInstallation(const fs::path& home, int count, Layout layout) {
  const Folders f = FoldersOf(home, layout == Layout::OtherCase);
  const bool everyFolder = layout != Layout::SubsystemsMissing;
  fs::create_directories(f.main);
  for (size_t s = 0; s < f.subsystems.size(); ++s) {
    const bool present = everyFolder || s < 2;
    if (present) fs::create_directories(f.subsystems[s]);
    const char* userLibraries = layout == Layout::OtherCase ? "userlibraries" : "UserLibraries";
    if (present && everyFolder) fs::create_directories(f.subsystems[s] / userLibraries);
  }
  for (int i = 0; i < count; ++i) {
    const std::string bytes = BenchLibrary(i), name = LibraryName(i);
    fixtures::WriteHostFile((i % 10 == 0 ? f.main / "Group" : f.main) / name, bytes);
    if (i % 3 == 0) {
      fixtures::WriteHostFile(f.subsystems[0] / name, bytes);
      fixtures::WriteHostFile(f.subsystems[1] / name, bytes);
    }
  }
}

// Every library also in the thread-safe folder, a third in the Unicode
// folder; no thread-safe Unicode folder, as usual.
void WriteFutureInstallation(const fs::path& home, int count) {
  const Folders f = FoldersOf(home, false);
  for (int i = 0; i < count; ++i) {
    const std::string bytes = BenchLibrary(i), name = LibraryName(i);
    fixtures::WriteHostFile(f.main / name, bytes);
    fixtures::WriteHostFile(f.subsystems[0] / name, bytes);
    if (i % 3 == 0) fixtures::WriteHostFile(f.subsystems[1] / name, bytes);
  }
}

// One library of tiny records: a one-letter name, no skipped bytes, the
// fixed block and no prototype, seven bytes each.
void WriteManyFunctions(const fs::path& home, const std::string& name, int functions) {
  fixtures::LibrarySpec spec;
  spec.libs = {"Gadget"};
  spec.functions.resize(static_cast<size_t>(functions));
  for (int i = 0; i < functions; ++i) spec.functions[static_cast<size_t>(i)].name = std::string(1, static_cast<char>('a' + i % 26));
  fixtures::WriteMainLibrary(home, name, fixtures::BuildLibrary(spec));
}

// A chain of depth nested folders "d" below the main folder, made and
// removed by changing into them: its full path may pass PATH_MAX.
void WriteDeepFolders(const fs::path& home, int depth, int libraries) {
  for (int i = 0; i < libraries; ++i) fixtures::WriteMainLibrary(home, LibraryName(i), BenchLibrary(i));
  if (::chdir(FoldersOf(home, false).main.c_str()) != 0) throw std::runtime_error("cannot enter the main folder");
  for (int i = 0; i < depth; ++i)
    if (::mkdir("d", 0755) != 0 || ::chdir("d") != 0) throw std::runtime_error("cannot make nested folder " + std::to_string(i));
}

void RemoveDeepFolders(const fs::path& home) {
  InChild("removing the nested folders", [&] {
    if (::chdir(FoldersOf(home, false).main.c_str()) != 0) return;
    int depth = 0;
    while (::chdir("d") == 0) ++depth;
    for (; depth > 0; --depth)
      if (::chdir("..") != 0 || ::rmdir("d") != 0) throw std::runtime_error("cannot remove a nested folder");
  });
}

// The files list reads: those without a dot in their name anywhere below
// the main folder, in a stable order.
struct FileSet {
  std::vector<std::string> files;
  uint64_t bytes = 0;
};

FileSet LibraryFiles(const fs::path& main) {
  FileSet set;
  for (const auto& entry : fs::recursive_directory_iterator(main)) {
    if (!entry.is_regular_file() || entry.path().filename().string().find('.') != std::string::npos) continue;
    set.files.push_back(entry.path().string());
    set.bytes += entry.file_size();
  }
  std::sort(set.files.begin(), set.files.end());
  return set;
}

// --- the yardsticks ---------------------------------------------------------

// The least any lister does: walk the folder with readdir and read each
// library file whole, into one buffer that only ever grows. Kept to the C
// library so that the floor holds no cost of ours.
struct LoopTotals {
  unsigned long files = 0;
  unsigned long long bytes = 0;
  char* buffer = nullptr;
  size_t capacity = 0;
};

bool ReadLoopFolder(int folder, LoopTotals& totals) {
  DIR* dir = ::fdopendir(folder);
  if (!dir) {
    ::close(folder);
    return false;
  }
  bool ok = true;
  while (const dirent* e = ::readdir(dir)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      const int sub = ::openat(::dirfd(dir), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ok = sub >= 0 && ReadLoopFolder(sub, totals) && ok;
      continue;
    }
    if (type != DT_REG || std::strchr(name, '.')) continue;
    const int fd = ::openat(::dirfd(dir), name, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      ok = false;
      continue;
    }
    const size_t size = static_cast<size_t>(st.st_size) + 1;  // one byte more sees the end
    if (size > totals.capacity) {
      std::free(totals.buffer);
      totals.buffer = static_cast<char*>(std::malloc(size));
      totals.capacity = totals.buffer ? size : 0;
      if (!totals.buffer) std::abort();
    }
    ssize_t got;
    size_t at = 0;
    while ((got = ::read(fd, totals.buffer + at, totals.capacity - at)) > 0) {
      at += static_cast<size_t>(got);
      if (at == totals.capacity) at = 0;  // grew meanwhile: read on, over the start
    }
    ok = got == 0 && ok;
    totals.bytes += static_cast<unsigned long long>(st.st_size);
    ++totals.files;
    ::close(fd);
  }
  ::closedir(dir);
  return ok;
}

// The read loop as a program of its own: the count of files, then of bytes.
int ReadLoop(const char* folder) {
  const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  LoopTotals totals;
  const bool ok = fd >= 0 && ReadLoopFolder(fd, totals);
  std::printf("%lu\n%llu\n", totals.files, totals.bytes);
  return ok ? 0 : 1;
}

fs::path SelfPath() { return fs::read_symlink("/proc/self/exe"); }

std::string ShellQuoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// `cat -- FILE...` as one process when the argument list fits the system's
// limit with room to spare; otherwise `sh SCRIPT`, the script running cat once
// per chunk of at most 100 KB of arguments.
struct CatCommand {
  std::vector<std::string> args;
  std::string description;
};

CatCommand MakeCat(FileSet&& set, const fs::path& script) {
  size_t environment = 0;
  for (char** e = environ; *e; ++e) environment += std::strlen(*e) + 1 + sizeof(char*);
  size_t needed = 3 * sizeof(char*) + 7;
  for (const std::string& f : set.files) needed += f.size() + 1 + sizeof(char*);
  const long argMax = sysconf(_SC_ARG_MAX);
  const size_t limit = argMax > 0 ? static_cast<size_t>(argMax) : 131072;
  CatCommand cat;
  if (needed + environment + 65536 <= limit) {
    cat.args = {"cat", "--"};
    cat.args.reserve(set.files.size() + 2);
    for (std::string& f : set.files) cat.args.push_back(std::move(f));
    cat.description = "one cat process, " + Thousands(needed / 1024) + " KiB of arguments";
    return cat;
  }
  constexpr size_t kChunk = 100 * 1024;
  std::ofstream out(script, std::ios::trunc);
  std::string line;
  int processes = 0;
  for (const std::string& f : set.files) {
    const std::string word = " " + ShellQuoted(f);
    if (!line.empty() && line.size() + word.size() > kChunk) {
      out << line << "\n";
      line.clear();
    }
    if (line.empty()) {
      line = "cat --";
      ++processes;
    }
    line += word;
  }
  if (!line.empty()) out << line << "\n";
  if (!out) Fail("cannot write " + script.string());
  cat.args = {"sh", script.string()};
  cat.description = "argument list of " + Thousands(needed / 1024) + " KiB too long for one process: one sh running " +
                    std::to_string(processes) + " cat processes of at most 100 KB of arguments each";
  return cat;
}

// --- comparisons ------------------------------------------------------------

// One of the programs of a comparison.
struct Side {
  std::string label;
  std::vector<std::string> command;
  std::function<void()> prepare;                    // untimed, before each run; may be empty
  std::function<void(const Printed&)> check;        // on the output of one untimed run; may be empty
  bool overFirst = false;                           // its ratio is its time over the first side's, not the reverse
};

using Result = bench::Comparison;

struct Settings {
  int rounds = 5;
  int warmups = 1;
  double slowRoundSeconds = 30;  // a slower warm-up round leaves one timed round
};

// One run of a side; with checked, its output goes to a file and is checked
// (a warm-up run, so writing it costs nothing that counts).
Sample TimedRun(const Side& side, bool checked = false) {
  if (side.prepare) side.prepare();
  // Nothing written before is still waiting for the disk.
  ::sync();
  const fs::path out = checked && side.check ? g_scratch / "output.txt" : fs::path();
  const Sample s = Run(side.command, out);
  if (s.exitCode != 0)
    Fail(side.label + " exited with " + std::to_string(s.exitCode) + ": " + CommandText(side.command, 200));
  if (!out.empty()) {
    side.check(ReadPrinted(out));
    std::error_code ec;
    fs::remove(out, ec);
  }
  return s;
}

// Side a's wall time over side b's, round by round.
std::vector<double> Ratios(const Result& result, size_t a, size_t b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < result.runs[a].size() && i < result.runs[b].size(); ++i)
    ratios.push_back(result.runs[a][i].wall / result.runs[b][i].wall);
  return ratios;
}

// Runs each side once untimed with its output checked, then the rounds: the
// sides one after the other in each.
Result Compare(const std::string& title, const std::vector<Side>& sides, const Settings& settings) {
  std::printf("\n%s\n", title.c_str());
  std::fflush(stdout);
  // The first warm-up round checks the outputs; without one, an extra run does.
  if (settings.warmups == 0)
    for (const Side& side : sides)
      if (side.check) TimedRun(side, true);
  Result result;
  result.runs.resize(sides.size());
  int rounds = settings.rounds;
  std::string cut;
  for (int round = -settings.warmups; round < rounds; ++round) {
    std::vector<Sample> samples;
    double roundSeconds = 0;
    for (const Side& side : sides) {
      samples.push_back(TimedRun(side, round == -settings.warmups && settings.warmups > 0));
      roundSeconds += samples.back().wall;
    }
    if (round < 0) {
      // Medians of minute-long runs add time, not knowledge.
      if (round == -1 && roundSeconds > settings.slowRoundSeconds && rounds > 1) {
        char text[128];
        std::snprintf(text, sizeof text, " (cut from %d: the warm-up round took %.0f s)", rounds, roundSeconds);
        cut = text;
        rounds = 1;
      }
      continue;
    }
    for (size_t i = 0; i < sides.size(); ++i) result.runs[i].push_back(samples[i]);
    if (sides.size() >= 2) result.ratio.push_back(samples[0].wall / samples[1].wall);
  }
  if (!cut.empty()) std::printf("  1 timed round%s\n", cut.c_str());
  const std::string heading = "median of " + std::to_string(rounds) + " round(s)";
  bench::PrintSampleHeading(heading);
  for (size_t i = 0; i < sides.size(); ++i) bench::PrintSampleRow(sides[i].label, result.runs[i]);
  bench::PrintSpreadHeading();
  for (size_t i = 0; i < sides.size(); ++i) bench::PrintSpreadRow(sides[i].label, result.runs[i]);
  for (size_t i = 1; i < sides.size(); ++i) {
    if (sides[i].overFirst)
      bench::PrintRatio(sides[i].label, sides[0].label, Ratios(result, i, 0));
    else
      bench::PrintRatio(sides[0].label, sides[i].label, Ratios(result, 0, i));
  }
  std::fflush(stdout);
  return result;
}

std::function<void(const Printed&)> ExpectLines(const std::string& who, uint64_t lines) {
  return [who, lines](const Printed& p) {
    if (p.lines != lines) Problem(who + " printed " + Thousands(p.lines) + " lines, not " + Thousands(lines));
  };
}

void SetModified(const fs::path& folder, time_t when) {
  timespec times[2];
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, folder.c_str(), times, 0) != 0)
    Fail("cannot date " + folder.string() + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read-loop") == 0) return ReadLoop(argv[2]);
  Settings settings;
  int largeRounds = 0;
  bool quick = false, roundsGiven = false, keep = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      quick = true;
    } else if (arg == "--keep") {
      keep = true;
    } else if (arg == "--rounds" || arg == "--large-rounds" || arg == "--slow") {
      char* end = nullptr;
      const long n = i + 1 < argc ? std::strtol(argv[++i], &end, 10) : 0;
      if (!end || *end != '\0' || n < 1 || n > 100000) {
        std::fprintf(stderr, "list_bench: %s takes a number from 1 to 100000\n\n%s", arg.c_str(), kUsage);
        return 2;
      }
      if (arg == "--rounds") {
        settings.rounds = static_cast<int>(n);
        roundsGiven = true;
      } else if (arg == "--large-rounds") {
        largeRounds = static_cast<int>(n);
      } else {
        settings.slowRoundSeconds = static_cast<double>(n);
      }
    } else if (arg == "-h" || arg == "--help") {
      std::printf("%s", kUsage);
      return 0;
    } else {
      std::fprintf(stderr, "list_bench: unknown argument '%s'\n\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (quick) {
    settings.warmups = 0;
    if (!roundsGiven) settings.rounds = 1;
  }
  Settings large = settings;
  if (largeRounds) large.rounds = largeRounds;

  const int small = quick ? 200 : 2000, big = quick ? 2000 : 20000;
  const int manyFunctions = quick ? 100000 : 1000000;
  const int depth = quick ? 500 : 2000;
  const int futureLibraries = big;
  const std::string kestrel = KESTREL_CLI, firstPaint = KESTREL_FIRST_PAINT;
  const auto start = Clock::now();

  g_scratch = fs::temp_directory_path() / ("kestrel-list-bench-" + std::to_string(getpid()));
  bench::SetFailureContext("list_bench", g_scratch);
  fs::create_directories(g_scratch);
  std::printf("kestrel: %s\nwindow: %s\nscratch: %s\n", kestrel.c_str(), firstPaint.c_str(), g_scratch.c_str());
  std::printf("%d timed round(s) per comparison (%d at %s libraries) after %d warm-up, %u cores%s\n", settings.rounds,
              large.rounds, Thousands(big).c_str(), settings.warmups, std::thread::hardware_concurrency(),
              quick ? ", quick run" : "");
  std::printf("load average at start: %s\n", LoadText().c_str());
  std::printf("writing installations ...\n");
  std::fflush(stdout);

  const std::vector<Layout> layouts = {Layout::EveryFolder, Layout::SubsystemsMissing, Layout::OtherCase};
  const auto homeOf = [&](Layout layout, int count) {
    return g_scratch / (std::string(1, static_cast<char>('a' + static_cast<int>(layout))) + std::to_string(count));
  };
  const fs::path empty = g_scratch / "empty", many = g_scratch / "many", deep = g_scratch / "deep",
                 future = g_scratch / "future";
  const std::string manyName = "ManyFunctions";
  fs::create_directories(empty);
  for (Layout layout : layouts)
    for (int count : {small, big})
      InChild("writing " + homeOf(layout, count).string(), [&] { WriteInstallation(homeOf(layout, count), count, layout); });
  InChild("writing " + many.string(), [&] { WriteManyFunctions(many, manyName, manyFunctions); });
  InChild("writing " + deep.string(), [&] { WriteDeepFolders(deep, depth, 3); });
  InChild("writing " + future.string(), [&] { WriteFutureInstallation(future, futureLibraries); });
  ::sync();
  std::printf("written in %.0f s\n", std::chrono::duration<double>(Clock::now() - start).count());
  // kestrel keeps a folder's listing only once the folder has been left
  // alone for a moment; a real installation is not written a second before
  // it is listed.
  std::this_thread::sleep_for(std::chrono::seconds(3));

  const Sample floor = Run({"true"});
  std::printf("peak RSS of `true` started the same way: %.1f MiB\n", floor.rssMiB);

  const auto listSide = [&](const fs::path& home, uint64_t lines) {
    return Side{"kestrel list", {kestrel, "--home", home.string(), "list"}, {}, ExpectLines("kestrel list", lines)};
  };

  // --- base -------------------------------------------------------------------
  const Result base = Compare("base: kestrel list of an empty folder", {listSide(empty, 0)}, settings);
  const double baseMiB = base.MaxOf(0, &Sample::rssMiB);

  // --- layouts at the smaller size, then the window -----------------------------
  struct LayoutFigures {
    Result smallRun, bigRun;
    uint64_t smallBytes = 0, bigBytes = 0;
  };
  std::map<Layout, LayoutFigures> figures;
  const std::string self = SelfPath().string();
  // The sides of a layout's comparison, in this order.
  enum { kList, kReadLoop, kCat, kConflicts };
  const auto compareLayout = [&](Layout layout, int count, const Settings& s, Result& result, uint64_t& bytes) {
    const fs::path home = homeOf(layout, count);
    const fs::path main = FoldersOf(home, layout == Layout::OtherCase).main;
    FileSet set = LibraryFiles(main);
    if (set.files.size() != static_cast<size_t>(count)) Fail(home.string() + " holds the wrong number of libraries");
    bytes = set.bytes;
    CatCommand cat = MakeCat(std::move(set), g_scratch / ("cat-" + home.filename().string() + ".sh"));
    std::vector<Side> sides;
    sides.push_back(listSide(home, count));
    sides.push_back(Side{"read loop", {self, "--read-loop", main.string()}, {}, [count](const Printed& p) {
                           if (p.firstLine != std::to_string(count))
                             Problem("the read loop read " + p.firstLine + " files, not " + std::to_string(count));
                         }});
    sides.push_back(Side{"cat", std::move(cat.args), {}, {}});
    // The bench's libraries declare names of their own: no clash to print.
    if (count == big)
      sides.push_back(Side{"kestrel conflicts",
                           {kestrel, "--home", home.string(), "conflicts"},
                           {},
                           ExpectLines("kestrel conflicts", 0),
                           true});
    char size[64];
    std::snprintf(size, sizeof size, "%.1f MiB", static_cast<double>(bytes) / kMiB);
    result = Compare(std::string(LayoutTitle(layout)) + ", " + Thousands(count) + " libraries (" + size +
                         " of library files; cat: " + cat.description + ")",
                     sides, s);
  };
  for (Layout layout : layouts)
    compareLayout(layout, small, settings, figures[layout].smallRun, figures[layout].smallBytes);

  // The window program up to its first painted list, beside kestrel list,
  // on layout a at both sizes.
  const auto compareWindow = [&](int count, const Settings& s) {
    const fs::path windowHome = homeOf(Layout::EveryFolder, count);
    // The window program takes its folder as given, paths following it directly.
    const Side paintSide{"kestrel-first-paint", {firstPaint, windowHome.string() + "/"}, {}, [count](const Printed& p) {
                           if (p.firstLine != std::to_string(count))
                             Problem("kestrel-first-paint printed '" + p.firstLine + "', not " + std::to_string(count));
                         }};
    return Compare("window: first painted list against kestrel list, layout a, " + Thousands(count) + " libraries",
                   {paintSide, listSide(windowHome, count)}, s);
  };
  const Result window = compareWindow(small, settings);

  // --- shapes -------------------------------------------------------------------
  const uint64_t manyBytes = fs::file_size(FoldersOf(many, false).main / manyName);
  const Result manyRun = Compare(
      "many functions: one library of " + Thousands(manyFunctions) + " tiny function records (" +
          Thousands(manyBytes) + " bytes)",
      {listSide(many, 1), Side{"kestrel info " + manyName,
                               {kestrel, "--home", many.string(), "info", manyName},
                               {},
                               [&](const Printed& p) {
                                 // Each function is a line and a blank line.
                                 if (p.lines < 2 * static_cast<uint64_t>(manyFunctions))
                                   Problem("kestrel info printed " + Thousands(p.lines) + " lines for " +
                                           Thousands(manyFunctions) + " functions");
                               }}},
      settings);
  const size_t deepPath = FoldersOf(deep, false).main.string().size() + 2 * static_cast<size_t>(depth);
  const Result deepRun = Compare("deep folders: " + Thousands(depth) + " nested empty folders below the main folder, 3 " +
                                     "libraries (deepest path " + Thousands(deepPath) + " bytes, PATH_MAX " +
                                     std::to_string(PATH_MAX) + ")",
                                 {listSide(deep, 3)}, settings);

  // The file lists of the larger layouts raise it.
  const Sample floorSmall = Run({"true"});

  // --- layouts at the larger size -----------------------------------------------
  for (Layout layout : layouts) compareLayout(layout, big, large, figures[layout].bigRun, figures[layout].bigBytes);
  const Result bigWindow = compareWindow(big, large);
  // The toolkit's own floor: the window on an installation without libraries.
  const fs::path emptyHome = g_scratch / "empty";
  fs::create_directories(emptyHome / "PureLibraries" / "UserLibraries");
  std::vector<Sample> emptyWindow;
  for (int round = 0; round < std::max(1, settings.rounds); ++round)
    emptyWindow.push_back(bench::Run({firstPaint, emptyHome.string() + "/"}));

  const fs::path futureFolder = FoldersOf(future, false).subsystems[0];
  Side dated = listSide(future, futureLibraries), plain = listSide(future, futureLibraries);
  dated.label = "kestrel list, dated tomorrow";
  dated.prepare = [&] { SetModified(futureFolder, ::time(nullptr) + 86400); };
  plain.label = "kestrel list, dated an hour ago";
  plain.prepare = [&] { SetModified(futureFolder, ::time(nullptr) - 3600); };
  const Result futureRun = Compare("a folder dated in the future: " + Thousands(futureLibraries) +
                                       " libraries, all also in SubSystems/UserLibThreadSafe/PureLibraries, that "
                                       "folder's modification time one day ahead or one hour back",
                                   {dated, plain}, large);

  const Sample floorEnd = Run({"true"});

  // --- goals ------------------------------------------------------------------
  std::printf("\ngoals (times: paired ratios and medians; memory: worst round; min / median / max in brackets)\n");
  const auto layoutLabel = [&](Layout layout, const std::string& what) {
    return std::string(LayoutTitle(layout)) + ", " + what + ":";
  };
  for (Layout layout : layouts) {
    const LayoutFigures& f = figures[layout];
    for (const auto& [count, r] : {std::pair<int, const Result*>{small, &f.smallRun}, {big, &f.bigRun}}) {
      const std::vector<double> loop = Ratios(*r, kList, kReadLoop);
      const double ratio = Median(loop);
      std::printf("  %-46s %7.2fx the read loop  (goal <= 1.25: %s; %s; cat's time %.2fx)\n",
                  layoutLabel(layout, Thousands(count)).c_str(), ratio, Verdict(ratio <= 1.25).c_str(),
                  bench::SpreadText(loop).c_str(), Median(Ratios(*r, kList, kCat)));
    }
    // Rounds of the two sizes run minutes apart: medians, not pairs.
    const double scale = f.bigRun.wall(kList) / f.smallRun.wall(kList);
    const double loopScale = f.bigRun.wall(kReadLoop) / f.smallRun.wall(kReadLoop);
    const double catScale = f.bigRun.wall(kCat) / f.smallRun.wall(kCat);
    std::printf("  %-46s %7.2fx time            (read loop %.2fx: %.2f of its factor, goal <= 1.1: %s; cat %.2fx)\n",
                layoutLabel(layout, Thousands(big) + " / " + Thousands(small)).c_str(), scale, loopScale,
                scale / loopScale, Verdict(scale / loopScale <= 1.1).c_str(), catScale);
  }
  for (Layout layout : layouts) {
    const Result& r = figures[layout].bigRun;
    const std::vector<double> listPeak = bench::FiguresOf(r.runs[kList], &Sample::rssMiB);
    const std::vector<double> conflictsPeak = bench::FiguresOf(r.runs[kConflicts], &Sample::rssMiB);
    const double listWorst = bench::SpreadOf(listPeak).max, conflictsWorst = bench::SpreadOf(conflictsPeak).max;
    std::printf("  %-46s %7.1f MiB peak RSS    (goal <= 32 MiB: %s; %s)\n",
                layoutLabel(layout, "list, " + Thousands(big)).c_str(), listWorst, Verdict(listWorst <= 32).c_str(),
                bench::SpreadText(listPeak, "%.1f").c_str());
    const std::vector<double> overList = Ratios(r, kConflicts, kList);
    const double ratio = Median(overList);
    std::printf("  %-46s %7.2fx list's time     (goal <= 1.25: %s; %s)\n",
                layoutLabel(layout, "conflicts, " + Thousands(big)).c_str(), ratio, Verdict(ratio <= 1.25).c_str(),
                bench::SpreadText(overList).c_str());
    std::printf("  %-46s %7.1f MiB peak RSS    (goal <= 64 MiB: %s; %s)\n",
                layoutLabel(layout, "conflicts, " + Thousands(big)).c_str(), conflictsWorst,
                Verdict(conflictsWorst <= 64).c_str(), bench::SpreadText(conflictsPeak, "%.1f").c_str());
  }
  for (Layout layout : layouts) {
    const LayoutFigures& f = figures[layout];
    const double peak = f.smallRun.MaxOf(0, &Sample::rssMiB), files = static_cast<double>(f.smallBytes) / kMiB;
    const double limit = 3 * files + baseMiB;
    std::printf("  %-46s %7.1f MiB peak RSS    (files %.1f MiB, base %.1f MiB: goal <= %.1f MiB: %s)\n",
                (std::string(LayoutTitle(layout)) + ", " + Thousands(small) + ":").c_str(), peak, files, baseMiB, limit,
                Verdict(peak <= limit).c_str());
  }
  for (const Result* w : {&window, &bigWindow}) {
    const std::string label = "window, first painted list, " + Thousands(w == &window ? small : big) + ":";
    const double ratio = Median(w->ratio);
    std::printf("  %-46s %7.2fx kestrel list    (goal <= 1.25: %s; %.0f ms against %.0f ms; %s)\n", label.c_str(),
                ratio, Verdict(ratio <= 1.25).c_str(), w->wall(0) * 1000, w->wall(1) * 1000,
                bench::SpreadText(w->ratio).c_str());
    const double paintPeak = w->MaxOf(0, &Sample::rssMiB), listPeak = w->MaxOf(1, &Sample::rssMiB);
    std::printf("  %-46s %7.1f MiB peak RSS    (list %.1f MiB: goal <= 1.5x, %.1f MiB: %s)\n", label.c_str(), paintPeak,
                listPeak, 1.5 * listPeak, Verdict(paintPeak <= 1.5 * listPeak).c_str());
  }
  std::printf("  %-46s %7.0f ms, %.1f MiB     (the toolkit's floor under the two above)\n",
              "window, no libraries:", bench::MedianOf(emptyWindow, &Sample::wall) * 1000,
              bench::MaxOf(emptyWindow, &Sample::rssMiB));
  const char* manyLabels[] = {"many functions: kestrel list", "many functions: kestrel info"};
  for (size_t side = 0; side < 2; ++side) {
    const double wall = manyRun.wall(side), peak = manyRun.MaxOf(side, &Sample::rssMiB);
    std::printf("  %-46s %7.0f ms, %.1f MiB     (goals < 500 ms: %s, < 100 MiB: %s)\n", manyLabels[side], wall * 1000,
                peak, Verdict(wall < 0.5).c_str(), Verdict(peak < 100).c_str());
  }
  std::printf("  %-46s %7.0f ms              (goal < 1000 ms: %s)\n", "deep folders: kestrel list",
              deepRun.wall(0) * 1000, Verdict(deepRun.wall(0) < 1).c_str());
  const double futureRatio = Median(futureRun.ratio);
  std::printf("  %-46s %7.2fx undated time    (goal: the same, <= 1.25: %s; %.0f ms against %.0f ms)\n",
              "folder dated in the future: kestrel list", futureRatio, Verdict(futureRatio <= 1.25).c_str(),
              futureRun.wall(0) * 1000, futureRun.wall(1) * 1000);

  std::printf("\npeak RSS of `true` started the same way, the floor under the peaks above: %.1f MiB before\n"
              "the %s-library comparisons, %.1f MiB at the end\n",
              floorSmall.rssMiB, Thousands(big).c_str(), floorEnd.rssMiB);
  std::printf("load average at the end: %s; run took %.0f s\n", LoadText().c_str(),
              std::chrono::duration<double>(Clock::now() - start).count());
  for (const std::string& p : g_problems) std::printf("CHECK FAILED: %s\n", p.c_str());

  if (keep) {
    std::printf("\nscratch folder kept: %s\n", g_scratch.c_str());
  } else {
    RemoveDeepFolders(deep);
    std::error_code ec;
    fs::remove_all(g_scratch, ec);
    if (ec) std::printf("\ncould not remove %s: %s\n", g_scratch.c_str(), ec.message().c_str());
  }
  return g_problems.empty() ? 0 : 1;
}
