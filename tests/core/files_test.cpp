/*
 * Exercises the file layer against a real temporary folder: Windows-style paths go in through the
 * file system object, and the outcome is checked from the host side with std::filesystem, POSIX
 * calls or the folder's own reader. Pattern matching and the zeroed word array are tested on their
 * own, without files. The fixture gives each test its own folder, with a drive prefix below it
 * that only the drive letter test fills. The fault-injecting wrapper is layered over a real host
 * file system, so a refused operation can be compared with the untouched file beneath.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fault_files.h"
#include "platform/files/host_files.h"
#include "platform/large_array.h"
#include "platform/files/wildcard.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The table fixes three rules that are easy to lose: "*." takes only names without a dot, "*.*"
// also takes names without one, and "?" stands for one character, not one byte, so the two-byte
// "é" passes "?.res" while "ab" does not.
TEST(Wildcard, WindowsRules) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"MyLib", "*.", true},           {"My.Lib", "*.", false},        {"MyLib", "*.*", true},
      {"a.b.c", "*.*", true},          {"Foo.res", "foo*.res", true},  {"FooBar.RES", "Foo*.res", true},
      {"MyFoo.res", "Foo*.res", false}, {"Foo.txt", "Foo*.res", false}, {"Foo", "Foo*.*", true},
      {"Foo_old.txt", "Foo*.*", true}, {"Fo", "Foo*.*", false},        {"foo", "FOO", true},
      {"Foo2", "Foo", false},          {"Äpfel", "äPFEL", true},       {"x.res", "?.res", true},
      {"é.res", "?.res", true},        {"ab.res", "?.res", false},     {"Foo", "Foo*.", true},
      {"Foo.x", "Foo*.", false},
      // The first character decides quickly only where both are ASCII: a
      // character beyond it may fold to an ASCII letter.
      {"~kestrel-1.tmp", "~KESTREL-*", true}, {"BenchLib1", "~kestrel-*", false},
      {"\xc4\xb1x", "I*", true}, {"\xc5\xbfoo", "S*", true}, {"xoo", "S*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MatchesWildcard(c.name, c.pattern), c.match) << c.name << " ~ " << c.pattern;
}

TEST(Wildcard, ForbiddenWindowsNames) {
  // The last name holds a tab: control characters are refused like the reserved punctuation.
  for (const char* bad : {"a\\b", "c:x", "a*", "what?", "x\"y", "<", ">", "a|b", "tab\there"})
    EXPECT_TRUE(IsForbiddenWindowsName(bad)) << bad;
  for (const char* good : {"MyLib", "Lib 2.chm", "Ünïcode", "a-b_c.d"}) EXPECT_FALSE(IsForbiddenWindowsName(good)) << good;
}

class HostFiles : public ::testing::Test {
 protected:
  // Declared before files, whose initializer reads dir.path(); members are initialized in the
  // order they are declared.
  TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
  // Plain concatenation, so it relies on dir.home() ending in a separator.
  std::string at(const std::string& relative) const { return dir.home() + relative; }
};

TEST_F(HostFiles, ResolvesNamesWithoutRegardToCase) {
  dir.write("SubSystems/UserLibThreadSafe/PureLibraries/Foo", "ERUP");
  EXPECT_EQ(files.kind(at("SubSystems\\UserLibThreadSafe\\PureLibraries\\Foo")), PathKind::File);
  EXPECT_EQ(files.kind(at("Subsystems\\UserLibThreadSafe\\Purelibraries\\FOO")), PathKind::File);
  EXPECT_EQ(files.kind(at("subsystems\\userlibthreadsafe\\")), PathKind::Folder);
  EXPECT_EQ(files.kind(at("Subsystems\\UserLibThreadSafe\\Purelibraries\\Bar")), PathKind::Missing);
  // A missing folder in the middle of the path reads as Missing, just like a missing last name.
  EXPECT_EQ(files.kind(at("Subsystems\\Nope\\Purelibraries\\Foo")), PathKind::Missing);

  // Writing through a case-different path reaches the existing file.
  ASSERT_TRUE(files.makeFolderPath(at("Subsystems\\UserLibThreadSafe\\Purelibraries\\New")));
  auto out = files.createOrReplace(at("Subsystems\\UserLibThreadSafe\\Purelibraries\\foo"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->write("KCAB", 4).valueOr(0), 4u);
  // The file object is released before the bytes are read back, so the check does not depend on
  // when they reach the disk.
  out->reset();
  EXPECT_EQ(dir.read("SubSystems/UserLibThreadSafe/PureLibraries/Foo"), "KCAB");
  // A "Subsystems" beside "SubSystems" would mean that a folder was made with the caller's
  // spelling although one in another case was there.
  EXPECT_FALSE(fs::exists(dir.path() / "Subsystems"));
}

// Needs a host file system that tells case apart; elsewhere the second write would overwrite the
// first.
TEST_F(HostFiles, ExactNameWinsOverCaseVariants) {
  dir.write("lib/foo", "lower");
  dir.write("lib/Foo", "upper");
  ByteBuffer bytes;
  ASSERT_EQ(ReadWholeFile(files, at("lib\\Foo"), bytes), ReadStatus::Ok);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "upper");
  // FOO equals neither name exactly. By byte value F (0x46) comes before f (0x66), so the file
  // chosen is Foo.
  ASSERT_EQ(ReadWholeFile(files, at("lib\\FOO"), bytes), ReadStatus::Ok);  // first of the two in name order
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "upper");
}

TEST_F(HostFiles, ListingMatchesPatternsSortsAndHidesNonWindowsNames) {
  // The names with a backslash, colon or star are legal on the host but not on Windows, so the
  // listing must drop them. gamma.txt is dropped by the pattern instead.
  for (const char* name : {"beta", "Alpha", "gamma.txt", "bad\\name", "c:d", "star*", "Delta"}) dir.write(std::string("f/") + name, "x");
  fs::create_directories(dir.path() / "f" / "sub");
  fs::create_directories(dir.path() / "f" / "sub.d");
  auto entries = files.list(at("f\\"), "*.");
  ASSERT_TRUE(entries);
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name + (e.kind == PathKind::Folder ? "/" : ""));
  // Sorted without regard to case: by bytes Delta would come before beta. sub.d is absent because
  // the pattern holds for folders too.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Delta", "sub/"}));
  // A missing folder gives a failure, not an empty list.
  EXPECT_FALSE(files.list(at("missing\\"), "*.*"));
  // A name that is not a Windows name cannot be reached by a composed path either.
  EXPECT_EQ(files.kind(at("f\\BAD\\NAME")), PathKind::Missing);
}

TEST_F(HostFiles, DriveLettersMapThroughThePrefix) {
  fs::create_directories(dir.path() / "prefix" / "drive_c" / "PB");
  fs::create_directories(dir.path() / "prefix" / "dosdevices");
  // The link's target is relative to dosdevices, so it leads to prefix/drive_c.
  fs::create_symlink("../drive_c", dir.path() / "prefix" / "dosdevices" / "c:");
  EXPECT_EQ(files.kind("C:\\PB\\"), PathKind::Folder);
  EXPECT_EQ(files.kind("c:\\pb"), PathKind::Folder);
  EXPECT_EQ(files.kind("D:\\PB\\"), PathKind::Missing);
  // The mapped path keeps the link instead of resolving it, and the last name need not exist.
  EXPECT_EQ(*files.mapPath("C:\\PB\\x"), (dir.path() / "prefix" / "dosdevices" / "c:" / "PB" / "x").string());
}

TEST_F(HostFiles, ReadOnlyFilesAreNeitherDeletedNorOpenedForWriting) {
  const auto host = dir.write("lib/Foo", "ERUP....");
  ASSERT_TRUE(files.setAttributes(at("lib\\Foo"), AttrReadOnly));
  EXPECT_FALSE(files.openReadWrite(at("lib\\Foo")));
  EXPECT_FALSE(files.createOrReplace(at("lib\\Foo")));
  // POSIX lets a read-only file be deleted when its folder is writable, so this refusal has to
  // come from a check of the attribute.
  EXPECT_FALSE(files.deleteFile(at("lib\\Foo")));
  EXPECT_TRUE(fs::exists(host));
  ASSERT_TRUE(files.setAttributes(at("lib\\Foo"), AttrNormal));
  EXPECT_TRUE(files.openReadWrite(at("lib\\Foo")));
  EXPECT_TRUE(files.deleteFile(at("lib\\Foo")));
  EXPECT_FALSE(fs::exists(host));
}

// Looking at a path follows the link, but deleting and replacing act on the link itself, so the
// file outside keeps its bytes.
TEST_F(HostFiles, LinksAreDeletedAndReplacedAsLinks) {
  const auto target = dir.write("outside/Target", "keep");
  fs::create_directories(dir.path() / "lib");
  fs::create_symlink(target, dir.path() / "lib" / "Foo");
  fs::create_symlink(target, dir.path() / "lib" / "Bar");
  EXPECT_EQ(files.kind(at("lib\\Foo")), PathKind::File);
  EXPECT_TRUE(files.deleteFile(at("lib\\Foo")));
  EXPECT_FALSE(fs::is_symlink(dir.path() / "lib" / "Foo"));
  auto out = files.createOrReplace(at("lib\\Bar"));
  ASSERT_TRUE(out);
  (void)(*out)->write("new", 3);
  out->reset();
  EXPECT_EQ(dir.read("outside/Target"), "keep");
  EXPECT_EQ(dir.read("lib/Bar"), "new");
}

TEST_F(HostFiles, FoldersAreRemovedOnlyWhenEmpty) {
  dir.write("Examples/Foo/sub/a.pb", "x");
  EXPECT_FALSE(files.removeEmptyFolder(at("Examples\\Foo\\")));
  EXPECT_FALSE(files.deleteFile(at("Examples\\Foo\\")));
  // Removal has to go from the bottom up: the file, then SUB, then Foo, each folder being empty
  // when its turn comes.
  EXPECT_TRUE(files.deleteFile(at("Examples\\Foo\\sub\\a.pb")));
  EXPECT_TRUE(files.removeEmptyFolder(at("Examples\\foo\\SUB\\")));
  EXPECT_TRUE(files.removeEmptyFolder(at("Examples\\Foo\\")));
  EXPECT_FALSE(fs::exists(dir.path() / "Examples" / "Foo"));
}

TEST_F(HostFiles, PipesAreNotFiles) {
  fs::create_directories(dir.path() / "lib");
  ASSERT_EQ(::mkfifo((dir.path() / "lib" / "Pipe").c_str(), 0644), 0);
  EXPECT_EQ(files.kind(at("lib\\Pipe")), PathKind::Missing);
  // A plain open of a pipe for reading waits for a writer, and this test has none, so it would
  // hang here.
  EXPECT_FALSE(files.openRead(at("lib\\Pipe")));  // must not block
}

TEST_F(HostFiles, LastWriteTimeIsSet) {
  const auto host = dir.write("a", "x");
  const auto when = std::chrono::system_clock::from_time_t(946684800);  // 2000-01-01
  ASSERT_TRUE(files.setLastWriteTime(at("a"), when));
  struct stat st {};
  ASSERT_EQ(::stat(host.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
}

TEST(FaultInjection, FailsChosenOperationsOnChosenPaths) {
  TempDir dir;
  dir.write("lib/Foo", "ERUP");
  dir.write("lib/Bar", "ERUP");
  HostFileSystem host((dir.path() / "prefix").string());
  FaultInjectingFileSystem files(host);
  const std::string foo = dir.home() + "lib\\Foo";
  const std::string bar = dir.home() + "lib\\Bar";
  files.failOn(FileOp::Delete, foo);
  files.failOn(FileOp::OpenReadWrite, bar);
  files.failOn(FileOp::Write, foo);
  // The rule was set for another spelling of the path; it applies all the same.
  EXPECT_FALSE(files.deleteFile(dir.home() + "LIB\\foo"));
  EXPECT_FALSE(files.openReadWrite(bar));
  // Foo has rules for Delete and Write only, so opening it succeeds and the failure comes with the
  // write.
  auto f = files.openReadWrite(foo);
  ASSERT_TRUE(f);
  EXPECT_FALSE((*f)->write("KCAB", 4));
  EXPECT_EQ(dir.read("lib/Foo"), "ERUP");
  EXPECT_TRUE(files.deleteFile(bar));
}

TEST(LargeZeroedWords, EveryWordIsZeroAndWritableInBothSizes) {
  // Below the size for huge pages, and above it, where the area is aligned
  // and its ends handed back.
  for (size_t count : {size_t{1}, size_t{1000}, size_t{3} << 19}) {
    LargeZeroedWords words(count);
    ASSERT_EQ(words.size(), count);
    uint64_t sum = 0;
    // Or-ing keeps any bit that is set, where adding could wrap around to zero.
    for (size_t i = 0; i < count; ++i) sum |= words[i];
    EXPECT_EQ(sum, 0u) << count;
    words[0] = 1;
    words[count - 1] = 2;
    // With one word the first and last are the same, so the second write wins and the sum is 2 + 2
    // = 4; otherwise it is 1 + 2 = 3.
    EXPECT_EQ(words[0] + words[count - 1], count == 1 ? 4u : 3u);
  }
}

}  // namespace
}  // namespace kestrel
