// What the benchmarks share: running a program as a user runs it and
// measuring that run, statistics over repeated runs, the table rows they
// print, and small helpers for texts and scratch work.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace kestrel::bench {

// --- failing ----------------------------------------------------------------

// Names the benchmark in what Fail() prints, and the scratch folder it then
// leaves in place for a look (none when empty).
void SetFailureContext(std::string program, std::filesystem::path scratch = {});
// Prints the problem on standard error and exits with 1.
[[noreturn]] void Fail(const std::string& problem);

// --- running ----------------------------------------------------------------

// One run of a child program.
struct Sample {
  double wall = 0;  // seconds
  double user = 0;
  double sys = 0;
  double rssMiB = 0;  // peak resident set
  int exitCode = -1;  // 128 + signal when killed

  double cpu() const { return user + sys; }
};

// Runs args[0], looked up on PATH, and waits for it. The child gets
// /dev/null for its standard streams (standard output goes to out when
// given, to check what it printed): no terminal, so it draws no progress and
// asks nothing, and no pipe to drain. A child's peak RSS as wait4 reports it
// starts from this process's own peak (posix_spawn shares our memory until
// the exec), so a benchmark keeps no large data: it writes large inputs in
// InChild. Fail()s when the program cannot be started.
Sample Run(const std::vector<std::string>& args, const std::filesystem::path& out = {});

// Runs work in a forked child and waits for it; Fail()s with "<what>
// failed" when it threw or exited otherwise than with 0.
void InChild(const std::string& what, const std::function<void()>& work);

// --- statistics -------------------------------------------------------------

// The middle value, or the mean of the two middle ones; 0 for none.
double Median(std::vector<double> values);

struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread SpreadOf(const std::vector<double>& values);

// A figure of each sample: a field (&Sample::wall) or a function (&Sample::cpu).
template <class Figure>
std::vector<double> FiguresOf(const std::vector<Sample>& samples, Figure figure) {
  std::vector<double> values;
  values.reserve(samples.size());
  for (const Sample& s : samples) values.push_back(std::invoke(figure, s));
  return values;
}

template <class Figure>
double MedianOf(const std::vector<Sample>& samples, Figure figure) {
  return Median(FiguresOf(samples, figure));
}

// The worst of the samples, 0 for none.
template <class Figure>
double MaxOf(const std::vector<Sample>& samples, Figure figure) {
  double m = 0;
  for (const double v : FiguresOf(samples, figure)) m = std::max(m, v);
  return m;
}

// The samples of programs compared side by side over rounds.
struct Comparison {
  std::vector<std::vector<Sample>> runs;  // per side
  std::vector<double> ratio;              // the first side's wall time over the second's, per round

  template <class Figure>
  double MedianOf(size_t side, Figure figure) const {
    return bench::MedianOf(runs[side], figure);
  }
  template <class Figure>
  double MaxOf(size_t side, Figure figure) const {
    return bench::MaxOf(runs[side], figure);
  }
  double wall(size_t side) const { return MedianOf(side, &Sample::wall); }
};

// --- tables -----------------------------------------------------------------

// A table of samples: the heading, then a row for each program giving the
// medians of wall, user and system time in ms and of the peak RSS in MiB.
void PrintSampleHeading(const std::string& heading);
void PrintSampleRow(const std::string& label, const std::vector<Sample>& samples);
// "wall ratio A / B: median (min, max)" over the rounds' ratios.
void PrintRatio(const std::string& a, const std::string& b, const std::vector<double>& ratios);
// A table of the same samples as min / median / max: the heading, then a row
// for each program with wall time in ms and peak RSS in MiB.
void PrintSpreadHeading();
void PrintSpreadRow(const std::string& label, const std::vector<Sample>& samples);
// "min / median / max" of values, each printed with format.
std::string SpreadText(const std::vector<double>& values, const char* format = "%.2f");

// --- texts ------------------------------------------------------------------

// The arguments separated by spaces, cut to limit characters and " ...".
std::string CommandText(const std::vector<std::string>& args,
                        size_t limit = std::numeric_limits<size_t>::max());
// 1234567 as "1,234,567".
std::string Thousands(uint64_t n);
// In MiB with a decimal from 1 MiB on, in KiB below.
std::string SizeText(uint64_t bytes);
// The system's load averages over 1, 5 and 15 minutes.
std::string LoadText();
// "met" or "MISSED", for a goal.
std::string Verdict(bool met);

}  // namespace kestrel::bench
