/*
 * Starts programs as child processes, turns the kernel's accounting for each into a Sample, and
 * reduces lists of samples to the medians, spreads and table rows the benchmarks print.
 * SetFailureContext fills two globals that the failure messages read, so it belongs before the
 * first run. A program that cannot be started ends the benchmark through Fail, whereas its exit
 * code comes back in the Sample for the caller to check.
 */
#include "bench/support/harness.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>

// POSIX leaves this declaration to the program; Run passes it on so the child inherits our
// environment.
extern char** environ;

namespace kestrel::bench {

namespace {

std::string g_program = "bench";
std::filesystem::path g_scratch;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

}  // namespace

void SetFailureContext(std::string program, std::filesystem::path scratch) {
  g_program = std::move(program);
  g_scratch = std::move(scratch);
}

void Fail(const std::string& problem) {
  // Flushed first, so that rows already printed come before the message when both streams go to
  // one place.
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s: FAILED: %s\n", g_program.c_str(), problem.c_str());
  if (!g_scratch.empty()) std::fprintf(stderr, "%s: scratch folder kept: %s\n", g_program.c_str(), g_scratch.c_str());
  // exit does not unwind the stack: destructors of the callers' locals do not run.
  std::exit(1);
}

Sample Run(const std::vector<std::string>& args, const std::filesystem::path& out) {
  // No copy of the arguments: a long list would raise our peak.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The spawn call wants char* but does not write to the strings. The pointers stay valid because
  // args outlives the call; it must hold at least the program name.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (out.empty())
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  // The clock starts after the file actions are set up but before the spawn, so wall time includes
  // process creation and program start-up.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno.
  const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  if (error != 0) Fail("cannot start " + args[0] + ": " + std::strerror(error));
  int status = 0;
  rusage usage{};
  // wait4 reports the usage of this child, where RUSAGE_CHILDREN would add up all earlier runs. A
  // signal may interrupt the wait, which is then repeated.
  while (wait4(pid, &status, 0, &usage) < 0)
    if (errno != EINTR) Fail("wait4 for " + args[0] + ": " + std::strerror(errno));
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);

  Sample s;
  s.wall = std::chrono::duration<double>(end - start).count();
  s.user = Seconds(usage.ru_utime);
  s.sys = Seconds(usage.ru_stime);
  s.rssMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
  // Exit code 3 stays 3, and death by signal 9 gives 137, so a killed run also fails a check for
  // 0.
  s.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return s;
}

void InChild(const std::string& what, const std::function<void()>& work) {
  // Text still buffered here would be copied into the child and appear twice if the work flushed
  // it.
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) Fail(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    try {
      work();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: %s: %s\n", g_program.c_str(), what.c_str(), e.what());
      _exit(1);
    }
    // _exit skips exit handlers and stdio flushing, which belong to the parent; output the work
    // leaves buffered in stdio is lost.
    _exit(0);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) Fail(std::string("waitpid: ") + std::strerror(errno));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Fail(what + " failed");
}

// Takes a copy, so sorting leaves the caller's round order alone. 4, 1, 3, 2 gives (2 + 3) / 2 =
// 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Spread SpreadOf(const std::vector<double>& values) {
  if (values.empty()) return {};
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  return {*lo, Median(values), *hi};
}

void PrintSampleHeading(const std::string& heading) {
  std::printf("  %-34s %9s %9s %9s %12s\n", heading.c_str(), "wall ms", "user ms", "sys ms", "peak RSS MiB");
}

void PrintSampleRow(const std::string& label, const std::vector<Sample>& samples) {
  // Each column has its own median, so the figures of a row may stem from different runs.
  std::printf("  %-34s %9.1f %9.1f %9.1f %12.1f\n", label.c_str(), MedianOf(samples, &Sample::wall) * 1000,
              MedianOf(samples, &Sample::user) * 1000, MedianOf(samples, &Sample::sys) * 1000,
              MedianOf(samples, &Sample::rssMiB));
}

void PrintRatio(const std::string& a, const std::string& b, const std::vector<double>& ratios) {
  const Spread spread = SpreadOf(ratios);
  std::printf("  wall ratio %s / %s: median %.2f (min %.2f, max %.2f)\n", a.c_str(), b.c_str(), spread.median,
              spread.min, spread.max);
}

void PrintSpreadHeading() {
  std::printf("  %-34s %25s %25s\n", "min / median / max", "wall ms", "peak RSS MiB");
}

void PrintSpreadRow(const std::string& label, const std::vector<Sample>& samples) {
  std::printf("  %-34s %25s %25s\n", label.c_str(),
              SpreadText(FiguresOf(samples, [](const Sample& s) { return s.wall * 1000; }), "%.1f").c_str(),
              SpreadText(FiguresOf(samples, &Sample::rssMiB), "%.1f").c_str());
}

// The format must consume exactly one double. 3, 1, 2 with "%.1f" gives "1.0 / 2.0 / 3.0".
std::string SpreadText(const std::vector<double>& values, const char* format) {
  const Spread spread = SpreadOf(values);
  char text[96], one[32];
  std::string parts[3];
  const double figures[3] = {spread.min, spread.median, spread.max};
  for (int i = 0; i < 3; ++i) {
    std::snprintf(one, sizeof one, format, figures[i]);
    parts[i] = one;
  }
  std::snprintf(text, sizeof text, "%s / %s / %s", parts[0].c_str(), parts[1].c_str(), parts[2].c_str());
  return text;
}

std::string CommandText(const std::vector<std::string>& args, size_t limit) {
  std::string text;
  for (const std::string& a : args) text += (text.empty() ? "" : " ") + a;
  // The mark comes on top of the limit: "cat a b" with limit 5 becomes "cat a ...".
  if (text.size() > limit) text = text.substr(0, limit) + " ...";
  return text;
}

std::string Thousands(uint64_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes where a multiple of three digits remains: in 1234567 before the 2 and the 5.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string SizeText(uint64_t bytes) {
  constexpr uint64_t kMiB = 1024 * 1024;
  char text[32];
  if (bytes >= kMiB)
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / kMiB);
  else
    std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / 1024);
  return text;
}

std::string LoadText() {
  // If this cannot be read, the strings stay empty and just the two separating spaces are
  // returned.
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

std::string Verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace kestrel::bench
