/*
 * Checks how a registry file is cut into lines when it is read in chunks from an open descriptor.
 * The fixture writes a text to a temporary file, hands its descriptor to a reader with a byte
 * limit and a chunk size, and collects lines until the reader has no more. The tests vary the
 * chunk size to show that borders do not change the lines, bound what is copied at those borders,
 * and tell the end of the input from a failed read.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/registry/registry_lines.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using test::TempDir;
using namespace std::string_literals;

class RegistryLines : public ::testing::Test {
 protected:
  TempDir dir;

  ~RegistryLines() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // The fixture owns the descriptor and closes it on the next call or at the end, so a reader made
  // from an earlier call must not be used after that.
  int open(const std::string& text) {
    if (fd_ >= 0) ::close(fd_);
    dir.write("file.reg", text);
    fd_ = ::open((dir.path() / "file.reg").c_str(), O_RDONLY | O_CLOEXEC);
    return fd_;
  }

  static std::vector<std::string> Lines(RegistryLineReader& reader) {
    std::vector<std::string> lines;
    while (const auto line = reader.next()) lines.emplace_back(*line);
    return lines;
  }

 private:
  int fd_ = -1;
};

TEST_F(RegistryLines, SplitsAsTheLoaderDoesWhereverAChunkEnds) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A line ends at "\n", loses one "\r" before it and is cut at its first NUL: "cr\r\0tail\r\n"
  // gives "cr". An empty line counts, but nothing follows a final "\n".
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\ntwo", {"one", "two"}},
      {"\n\n", {"", ""}},
      {"crlf\r\nlast\r", {"crlf", "last"}},
      {"two cr\r\r\n", {"two cr\r"}},
      {"mid\rline\n", {"mid\rline"}},
      {"cut\0short\nnext"s, {"cut", "next"}},
      {"a\0b\0c\n\0\nd\0"s, {"a", "", "d"}},
      {"cr\r\0tail\r\n"s, {"cr"}},
      {"[Software\\\\Test] 1\r\n\"Bin\"=hex:01,02,\\\r\n  03,04\r\n"s,
       {"[Software\\\\Test] 1", "\"Bin\"=hex:01,02,\\", "  03,04"}},
  };
  for (const auto& c : cases) {
    // From one byte at a time to a chunk larger than the text, so a border falls at every
    // position, also between "\r" and "\n".
    for (size_t chunk = 1; chunk <= c.text.size() + 1; ++chunk) {
      RegistryLineReader reader(open(c.text), c.text.size(), chunk);
      EXPECT_EQ(Lines(reader), c.lines) << testing::PrintToString(c.text) << ", chunks of " << chunk;
      EXPECT_FALSE(reader.failed());
    }
  }
}

TEST_F(RegistryLines, CopiesOnlyLinesThatSpanChunks) {
  std::string text;
  // 200 lines of 61 bytes are 12,200 bytes, which chunks of 256 cut at some 47 places. The limit
  // of 4 * 61 therefore fails if the copied bytes add up over the whole file.
  for (int i = 0; i < 200; ++i) text += std::string(60, static_cast<char>('a' + i % 26)) + "\n";
  const std::string longLine(5000, 'L');
  struct Case {
    std::string text;
    size_t chunk;
    size_t atLeast, below;
  };
  const Case cases[] = {
      {text, text.size(), 0, 1},  // one chunk: nothing spans
      {text, 256, 1, 4 * 61},     // short lines: never more than a few of them
      {text + longLine + "\n" + text, 256, longLine.size(), 4 * longLine.size()},
  };
  for (const auto& c : cases) {
    RegistryLineReader reader(open(c.text), c.text.size(), c.chunk);
    const auto lines = Lines(reader);
    EXPECT_EQ(lines.size(), static_cast<size_t>(std::count(c.text.begin(), c.text.end(), '\n')));
    EXPECT_GE(reader.spanningBytes(), c.atLeast) << c.chunk;
    EXPECT_LT(reader.spanningBytes(), c.below) << c.chunk;
  }
}

TEST_F(RegistryLines, ReadsTheBytesItWasGivenFromTheStart) {
  const std::string text = "ab\ncd\nef";
  struct Case {
    uint64_t limit;
    off_t offset;  // where the file offset stands when reading starts
    std::vector<std::string> lines;
  };
  // A limit of 4 ends inside "cd" and yields "c" as the last line. Offset 5 must not matter:
  // reading still begins at the first byte.
  const Case cases[] = {
      {4, 0, {"ab", "c"}},
      {3, 5, {"ab"}},
      {0, 0, {}},
      {100, 2, {"ab", "cd", "ef"}},  // the file shrank since its size was taken
  };
  for (const auto& c : cases) {
    const int fd = open(text);
    ASSERT_EQ(::lseek(fd, c.offset, SEEK_SET), c.offset);
    RegistryLineReader reader(fd, c.limit, 2);
    EXPECT_EQ(Lines(reader), c.lines) << c.limit;
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(reader.next(), std::nullopt);
  }
}

TEST_F(RegistryLines, AFailedReadEndsTheLines) {
  // A folder opens, but reading it fails.
  const int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  RegistryLineReader reader(fd, 4096, 16);
  EXPECT_EQ(reader.next(), std::nullopt);
  EXPECT_TRUE(reader.failed());
  // Asking again after the failure must give the same end, not another attempt that yields lines.
  EXPECT_EQ(reader.next(), std::nullopt);
  ::close(fd);
}

}  // namespace
}  // namespace kestrel
