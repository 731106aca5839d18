// Reading archives: names, entry information, finding, and extracting with
// every check a damaged or hostile entry must fail.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <filesystem>

#include "installer/zip_access.h"
#include "platform/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntrySpec;

// Names of what a folder holds, for seeing that no temporary file stayed.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class ZipTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    fixtures::WriteHostFile(dir.path() / name, bytes);
    return (dir.path() / name).string();
  }
  std::string archive(const std::vector<ZipEntrySpec>& entries) { return write("a.zip", fixtures::BuildZip(entries)); }
  std::string out(const std::string& relative = "") const { return (dir.path() / "out").string() + "/" + relative; }

  test::TempDir dir;
  HostFileSystem files{(dir.path() / "prefix").string()};
};

TEST_F(ZipTest, NamesAreNormalised) {
  const struct {
    std::string stored;
    uint32_t flags;
    std::string name;
  } cases[] = {
      {"dir/sub/file.txt", 0, "dir\\sub\\file.txt"},
      {"  spaced name.txt  ", 0, "spaced name.txt"},
      {"\x81" "ber.txt", 0, "\xC3\xBC" "ber.txt"},          // CP437 0x81 is u-umlaut
      {"\xC3\xBC.txt", 0x0800, "\xC3\xBC.txt"},              // UTF-8 flag: taken as it is
      {"\xC3\xBC.txt", 0, "\xE2\x94\x9C\xE2\x95\x9D.txt"},   // no flag: two CP437 characters
      {"\xFF" "a", 0x0800, "\xC2\xA0" "a"},                  // flagged but not UTF-8: read as CP437
  };
  for (const auto& c : cases) EXPECT_EQ(NormaliseEntryName(c.stored, c.flags), c.name) << c.stored;

  // The same through an archive's directory.
  const std::string path = archive({{.name = "x/\x81.txt"}, {.name = "y/\xC3\xBC.txt", .utf8Flag = true}});
  ZipAccess zip(files);
  ASSERT_NE(zip.ZipOpen(path), 0);
  ZipEntryInfo info;
  ASSERT_EQ(zip.ZipFirstEntry(), ZipOk);
  ASSERT_EQ(zip.ZipGetEntryInfo(info), ZipOk);
  EXPECT_EQ(info.name, "x\\\xC3\xBC.txt");
  ASSERT_EQ(zip.ZipNextEntry(), ZipOk);
  ASSERT_EQ(zip.ZipGetEntryInfo(info), ZipOk);
  EXPECT_EQ(info.name, "y\\\xC3\xBC.txt");
  EXPECT_NE(zip.ZipNextEntry(), ZipOk);
}

TEST_F(ZipTest, WalkGivesEntryInformationAndData) {
  const std::string longName = std::string(600, 'n') + ".txt";  // beyond a 500-byte buffer
  std::string zip = fixtures::BuildZip({
      {.name = "Lib", .data = "ERUP0123456789abcdefghij", .date = fixtures::ZipDate{2005, 3, 7, 9, 5, 58}},
      {.name = longName, .data = "long", .method = 0},
      {.name = "bad?name", .data = "x"},
  });
  fixtures::PatchName(zip, 2, std::string("bad\0name", 8));
  const std::string path = write("walk.zip", zip);

  ZipAccess access(files);
  ZipEntryInfo info;
  EXPECT_EQ(access.ZipFirstEntry(), ZipNoArchive);
  EXPECT_EQ(access.ZipGetEntryInfo(info), ZipNoArchive);
  char buffer[64];
  EXPECT_EQ(access.ZipReadEntry(buffer, sizeof buffer), ZipNoArchive);

  ASSERT_NE(access.ZipOpen(path), 0);
  ASSERT_EQ(access.ZipFirstEntry(), ZipOk);
  ASSERT_EQ(access.ZipGetEntryInfo(info), ZipOk);
  EXPECT_EQ(info.name, "Lib");
  EXPECT_EQ(info.compressionMethod, 8u);
  EXPECT_EQ(info.uncompressedSize, 24u);
  EXPECT_EQ(info.nameLength, 3u);
  EXPECT_EQ((std::vector<uint32_t>{info.year, info.month, info.day, info.hour, info.minute, info.second}),
            (std::vector<uint32_t>{2005, 2, 7, 9, 5, 58}));
  EXPECT_EQ(access.ZipReadEntry(buffer, 20), 20);  // only what was asked for
  EXPECT_EQ(std::string(buffer, 20), "ERUP0123456789abcdef");
  EXPECT_EQ(access.ZipReadEntry(buffer, sizeof buffer), 24);

  ASSERT_EQ(access.ZipNextEntry(), ZipOk);
  ASSERT_EQ(access.ZipGetEntryInfo(info), ZipOk);
  EXPECT_EQ(info.name, longName);  // read in full

  ASSERT_EQ(access.ZipNextEntry(), ZipOk);
  info.name = "stale";
  EXPECT_NE(access.ZipGetEntryInfo(info), ZipOk);  // a NUL in the name
  EXPECT_EQ(info.name, "");
  EXPECT_EQ(info.uncompressedSize, 0u);
  EXPECT_NE(access.ZipNextEntry(), ZipOk);
  EXPECT_EQ(access.ZipClose(), 0);

  EXPECT_EQ(access.ZipOpen(write("stub.exe", fixtures::ProgramStub())), 0);
  EXPECT_EQ(access.ZipOpen((dir.path() / "missing.zip").string()), 0);
}

TEST_F(ZipTest, FindEntryComparesFullNamesWithoutCase) {
  const std::string path =
      archive({{.name = "help/MYLIB.CHM"}, {.name = "Help/mylib.chm"}, {.name = "Examples/MyLib/demo.pb"}});
  EXPECT_EQ(ZipFindEntry(files, path, "Help\\MyLib.chm"), 0);  // the first of two that differ in case
  EXPECT_EQ(ZipFindEntry(files, path, "examples\\mylib\\DEMO.pb"), 2);
  EXPECT_EQ(ZipFindEntry(files, path, "demo.pb"), -1);  // the full name, not the file part
  EXPECT_EQ(ZipFindEntry(files, write("not.zip", "plain text"), "Help\\MyLib.chm"), -1);
}

TEST_F(ZipTest, ExtractWritesTheFilePartWithDateAndAttributes) {
  const std::string path = archive({
      {.name = "Sub/Folder/File.txt", .data = "new content", .date = fixtures::ZipDate{2005, 6, 15, 13, 45, 30}},
      {.name = "ReadOnly.txt", .data = "ro", .externalAttributes = 0x01},
      // A Unix archiver's setuid executable: its mode must not reach our file.
      {.name = "tool.sh", .data = "#!/bin/sh\n", .externalAttributes = 0104755u << 16, .versionMadeByHost = 3},
      fixtures::SymlinkEntry("link.pb", "/etc/passwd"),
      {.name = "nodate.txt", .data = "d", .date = std::nullopt},
  });
  fixtures::WriteHostFile(out("File.txt"), "old content that is longer");
  // No separator at the end of the folder: one is added, the folder made.
  const std::string folder = out("A/B");
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  for (int position = 0; position < 5; ++position) EXPECT_EQ(ZipExtractEntry(files, path, position, folder), 1);
  EXPECT_EQ(ZipExtractEntry(files, path, 0, out()), 1);  // over the existing file

  EXPECT_EQ(test::TempDir::ReadHost(out("File.txt")), "new content");
  EXPECT_FALSE(fs::exists(out("Sub")));
  struct stat st {};
  ASSERT_EQ(::stat(out("A/B/File.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, LocalTime(2005, 6, 15, 13, 45));  // seconds 0
  ASSERT_EQ(::stat(out("A/B/ReadOnly.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  ASSERT_EQ(::stat(out("A/B/tool.sh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07111, 0u);
  ASSERT_EQ(::lstat(out("A/B/link.pb").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(test::TempDir::ReadHost(out("A/B/link.pb")), "/etc/passwd");
  // A date of zero is no calendar date: the file keeps the time it was written.
  ASSERT_EQ(::stat(out("A/B/nodate.txt").c_str(), &st), 0);
  EXPECT_GE(st.st_mtime, std::chrono::system_clock::to_time_t(before));

  EXPECT_EQ(ZipExtractEntry(files, path, -1, folder), 0);
  EXPECT_EQ(ZipExtractEntry(files, path, 5, folder), 0);
  EXPECT_EQ(Names(out("A/B")), (std::vector<std::string>{"File.txt", "ReadOnly.txt", "link.pb", "nodate.txt", "tool.sh"}));
}

TEST_F(ZipTest, DamagedOrHostileEntriesFailAndLeaveThePreviousFile) {
  const std::string data(50000, 'x');
  const ZipEntrySpec plain{.name = "File.txt", .data = data};
  const struct {
    const char* what;
    std::function<std::string()> build;
  } cases[] = {
      {"crc", [&] { auto z = fixtures::BuildZip({plain}); fixtures::PatchCrc(z, 0, 0x12345678); return z; }},
      {"declares more than it holds",
       [&] {
         auto z = fixtures::BuildZip({plain});
         const auto layout = fixtures::LayoutOf(z);
         uint32_t compressed;
         std::memcpy(&compressed, z.data() + layout.centralHeader[0] + 20, 4);
         fixtures::PatchSizes(z, 0, compressed, 60000);
         return z;
       }},
      {"stored, shorter than declared",
       [&] {
         auto z = fixtures::BuildZip({{.name = "File.txt", .data = data, .method = 0}});
         fixtures::PatchSizes(z, 0, 50000, 50001);
         return z;
       }},
      {"bzip2", [&] { return fixtures::BuildZip({{.name = "File.txt", .data = data, .method = 12}}); }},
      {"encrypted", [&] { return fixtures::BuildZip({{.name = "File.txt", .data = data, .encrypted = true}}); }},
      {"over 2 GiB", [&] { auto z = fixtures::BuildZip({plain}); fixtures::PatchSizes(z, 0, 60, 0x80000000u); return z; }},
      {"corrupt deflate data",
       [&] {
         auto z = fixtures::BuildZip({plain});
         const size_t header = fixtures::LayoutOf(z).localHeader[0];
         const size_t dataAt = header + 30 + 8 + static_cast<unsigned char>(z[header + 28]) +
                               256u * static_cast<unsigned char>(z[header + 29]);
         for (size_t i = 0; i < 16; ++i) z[dataAt + i] = static_cast<char>(0xFF);
         return z;
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(out());
    fixtures::WriteHostFile(out("File.txt"), "previous");
    const std::string path = write("hostile.zip", c.build());
    EXPECT_EQ(ZipExtractEntry(files, path, 0, out()), 0) << c.what;
    const std::string kept = test::TempDir::ReadHost(out("File.txt"));
    EXPECT_TRUE(kept == "previous") << c.what << ": " << kept.size() << " bytes";
    EXPECT_EQ(Names(out()), (std::vector<std::string>{"File.txt"})) << c.what;
  }
}

TEST_F(ZipTest, EntriesSharingDataAreRefused) {
  // Two directory entries on one local header: the second read is refused.
  // Equal names' lengths and data keep the headers coherent, as a bomb's are.
  std::string zip = fixtures::BuildZip({{.name = "a.txt", .data = "same"}, {.name = "b.txt", .data = "same"}});
  fixtures::PointAtLocalHeaderOf(zip, 1, 0);
  auto directory = ZipDirectory::Open(files, write("overlap.zip", zip));
  ASSERT_TRUE(directory);
  test::TempDir scratch;
  HostFileSystem local;
  auto folder = local.openFolder(scratch.path().string());
  ASSERT_TRUE(folder);
  auto first = folder->createNew("a");
  EXPECT_EQ(directory->extract(0, *first), ZipResult::Ok);
  auto again = folder->createNew("a2");
  EXPECT_EQ(directory->extract(0, *again), ZipResult::Ok);  // the same entry twice is no overlap
  auto second = folder->createNew("b");
  EXPECT_EQ(directory->extract(1, *second), ZipResult::Overlap);
}

TEST_F(ZipTest, InstallerExtractsWhatTheArchiveHolds) {
  const std::string zip = fixtures::BuildZip({{.name = "one.txt", .data = "1"}, {.name = "dir/two.txt", .data = "22"}});
  for (bool adjust : {false, true}) {
    const std::string path = write("setup.exe", fixtures::BuildInstaller(fixtures::ProgramStub(), zip, adjust));
    EXPECT_EQ(ZipFindEntry(files, path, "DIR\\TWO.TXT"), 1);
    EXPECT_EQ(ZipExtractEntry(files, path, 1, out(adjust ? "adjusted" : "plain")), 1);
    EXPECT_EQ(test::TempDir::ReadHost(out(adjust ? "adjusted/two.txt" : "plain/two.txt")), "22");
  }
}

}  // namespace
}  // namespace kestrel
