// The command-line program run as a user runs it, through the shell, for the
// tests that read what it prints and how it ends.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace kestrel::test {

struct Ran {
  int code = -1;
  std::string out, err;
};

// A text the shell takes as one word, whatever it holds.
inline std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Its standard output and exit code.
inline Ran RunShell(const std::string& command) {
  Ran ran;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) ran.out.append(buffer, n);
    const int status = ::pclose(pipe);
    ran.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return ran;
}

// `kestrel --home HOME ARGS` with nothing to read, its dates in UTC; its
// standard error goes through a file in scratch.
inline Ran RunKestrel(const std::filesystem::path& home, const std::string& args, const std::filesystem::path& scratch) {
  const std::filesystem::path err = scratch / "stderr";
  Ran ran = RunShell("TZ=UTC " + Quote(KESTREL_CLI) + " --home " + Quote(home.string()) + " " + args + " 2>" +
                     Quote(err.string()) + " </dev/null");
  ran.err = TempDir::ReadHost(err);
  return ran;
}

}  // namespace kestrel::test
