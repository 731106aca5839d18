// Reading archives: names, entry information, finding, and extracting with
// every check a damaged or hostile entry must fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <ctime>
#include <filesystem>

#include "installer/zip_access.h"
#include "platform/files/host_files.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using fixtures::ZipEntrySpec;

// Builds the expected time from local calendar fields, with the month from 1 to 12. tm counts
// years from 1900 and months from 0, so 15 June 2005 becomes year 105 and month 5. Seconds stay 0
// from the initialisation.
std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  // A negative value lets mktime work out whether summer time applies; 0 would put summer dates an
  // hour off in zones that have it.
  t.tm_isdst = -1;
  return std::mktime(&t);
}

// What an extraction writes, kept in memory.
class MemoryFile : public File {
 public:
  Result<int64_t> size() override { return static_cast<int64_t>(bytes.size()); }
  // Moving and reading back fail, so an extraction that depends on either cannot succeed with this
  // file; it has to write from start to end.
  Status seek(int64_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> read(void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  Result<size_t> readAt(int64_t, void*, size_t) override { return Error::FromErrno(ENOTSUP); }
  // Takes the whole block each time, so no short write can occur, and bytes ends up as the output
  // in the order it was written.
  Result<size_t> write(const void* data, size_t count) override {
    bytes.append(static_cast<const char*>(data), count);
    return count;
  }
  // Accepted but not kept, so a test using this file cannot check the time set on an extracted
  // entry.
  Status setLastWriteTime(std::chrono::system_clock::time_point) override { return {}; }
  Status sync() override { return {}; }
  std::string bytes;
};

class ZipTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& bytes) {
    fixtures::WriteHostFile(dir.path() / name, bytes);
    return (dir.path() / name).string();
  }
  // Uses one fixed name, so a test that needs two archives side by side must name them through
  // write.
  std::string archive(const std::vector<ZipEntrySpec>& entries) { return write("a.zip", fixtures::BuildZip(entries)); }

  test::TempDir dir;
  // Must stay below dir: members are built in the order they are declared, and this one takes its
  // path from dir.
  HostFileSystem files{(dir.path() / "prefix").string()};
};

// Slashes become backslashes and spaces at both ends go, but the space inside a name stays. A name
// is read as UTF-8 only when flag 0x0800 is set and the bytes are valid; otherwise each byte is a
// CP437 character.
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
  // Both stored names hold ü, one as the CP437 byte 0x81 and one as flagged UTF-8, so both must
  // come out with the same two bytes.
  auto directory = ZipDirectory::Open(files, path);
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->size(), 2u);
  EXPECT_EQ(directory->info(0)->name, "x\\\xC3\xBC.txt");
  EXPECT_EQ(directory->info(1)->name, "y\\\xC3\xBC.txt");
}

TEST_F(ZipTest, DirectoryGivesEntryInformationAndBeginnings) {
  const std::string longName = std::string(600, 'n') + ".txt";  // beyond a 500-byte buffer
  std::string zip = fixtures::BuildZip({
      {.name = "Lib", .data = "ERUP0123456789abcdefghij", .date = fixtures::ZipDate{2005, 3, 7, 9, 5, 58}},
      {.name = longName, .data = "long", .method = 0},
      {.name = "bad?name", .data = "x"},
  });
  // The new name has 8 bytes like bad?name, so nothing behind it has to move. The length is given
  // because a plain literal would end at the NUL.
  fixtures::PatchName(zip, 2, std::string("bad\0name", 8));
  auto directory = ZipDirectory::Open(files, write("walk.zip", zip));
  ASSERT_TRUE(directory);
  ASSERT_EQ(directory->size(), 3u);  // the unreadable entry counts as a position

  const auto info = directory->info(0);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, "Lib");
  EXPECT_EQ(info->compressionMethod, 8u);
  EXPECT_EQ(info->uncompressedSize, 24u);
  EXPECT_EQ(info->nameLength, 3u);
  // The month counts from 0, so March comes back as 2, while the day counts from 1.
  EXPECT_EQ((std::vector<uint32_t>{info->year, info->month, info->day, info->hour, info->minute, info->second}),
            (std::vector<uint32_t>{2005, 2, 7, 9, 5, 58}));
  char buffer[64];
  EXPECT_EQ(*directory->readHead(0, buffer, 20), 20u);  // only what was asked for
  EXPECT_EQ(std::string(buffer, 20), "ERUP0123456789abcdef");
  // The buffer has room for 64 bytes but the entry holds 24, and the count returned is what was
  // there.
  EXPECT_EQ(*directory->readHead(0, buffer, sizeof buffer), 24u);

  ASSERT_TRUE(directory->info(1));
  EXPECT_EQ(directory->info(1)->name, longName);  // read in full
  EXPECT_FALSE(directory->info(2));          // a NUL in the name
  EXPECT_FALSE(directory->readHead(2, buffer, 20));
  EXPECT_FALSE(directory->info(3));
  EXPECT_FALSE(directory->info(-1));

  EXPECT_FALSE(ZipDirectory::Open(files, write("stub.exe", fixtures::ProgramStub())));
  EXPECT_FALSE(ZipDirectory::Open(files, (dir.path() / "missing.zip").string()));
}

// A date that is not on the calendar gives no value at all. mktime alone would not refuse it but
// roll it over, 30 February 2005 becoming 2 March.
TEST(EntryDates, OnlyCalendarDatesBecomeFileDates) {
  const struct {
    uint32_t year, month, day, hour, minute;  // month 0 to 11, as stored
    bool valid;
  } cases[] = {
      {2005, 5, 15, 13, 45, true},  {2004, 1, 29, 0, 0, true},    // 29 February of a leap year
      {2000, 1, 29, 0, 0, true},    // a century divisible by 400
      {2005, 1, 29, 12, 0, false},  // 29 February of a common year
      {2100, 1, 29, 12, 0, false},  // a century that is no leap year
      {2005, 1, 30, 12, 0, false},  // 30 February
      {2005, 3, 31, 12, 0, false},  // 31 April
      {2005, 10, 31, 12, 0, false},  // 31 November
      {2005, 11, 31, 23, 59, true},
      {1980, 0, 0, 0, 0, false},    // a DOS date of zero: day 0
      {2005, 12, 1, 0, 0, false},   // month 13
      {2005, 0, 1, 24, 0, false},   {2005, 0, 1, 0, 60, false},
  };
  for (const auto& c : cases) {
    ZipEntryInfo info;
    info.year = c.year;
    info.month = c.month;
    info.day = c.day;
    info.hour = c.hour;
    info.minute = c.minute;
    // LocalTime leaves the seconds at 0, so the comparison below holds only if EntryWriteTime
    // drops these 58.
    info.second = 58;
    const auto when = EntryWriteTime(info);
    EXPECT_EQ(when.has_value(), c.valid) << c.year << "-" << c.month + 1 << "-" << c.day;
    if (when) {
      EXPECT_EQ(std::chrono::system_clock::to_time_t(*when),
                LocalTime(static_cast<int>(c.year), static_cast<int>(c.month) + 1, static_cast<int>(c.day),
                          static_cast<int>(c.hour), static_cast<int>(c.minute)));  // seconds 0
    }
  }
}

// Names are compared in their normalised form, so the query uses backslashes where the archive
// stored slashes. The result is the entry's position, or -1 when nothing matches.
TEST_F(ZipTest, FindComparesFullNamesWithoutCase) {
  auto directory = ZipDirectory::Open(
      files, archive({{.name = "help/MYLIB.CHM"}, {.name = "Help/mylib.chm"}, {.name = "Examples/MyLib/demo.pb"}}));
  ASSERT_TRUE(directory);
  EXPECT_EQ(directory->find("Help\\MyLib.chm"), 0);  // the first of two that differ in case
  EXPECT_EQ(directory->find("examples\\mylib\\DEMO.pb"), 2);
  EXPECT_EQ(directory->find("demo.pb"), -1);  // the full name, not the file part
}

TEST_F(ZipTest, DamagedOrHostileEntriesFailSayingWhy) {
  const std::string data(50000, 'x');
  const ZipEntrySpec plain{.name = "File.txt", .data = data};
  const struct {
    const char* what;
    std::function<std::string()> build;
    ZipResult result;
  } cases[] = {
      {"crc", [&] { auto z = fixtures::BuildZip({plain}); fixtures::PatchCrc(z, 0, 0x12345678); return z; },
       ZipResult::Damaged},
      {"declares more than it holds",
       [&] {
         auto z = fixtures::BuildZip({plain});
         const auto layout = fixtures::LayoutOf(z);
         uint32_t compressed;
         // The compressed size sits 20 bytes into the central header. PatchSizes takes both sizes,
         // so this one is read and passed back unchanged; only the declared size then disagrees,
         // 60000 against 50000 bytes of data.
         std::memcpy(&compressed, z.data() + layout.centralHeader[0] + 20, 4);
         fixtures::PatchSizes(z, 0, compressed, 60000);
         return z;
       },
       ZipResult::Damaged},
      {"stored, shorter than declared",
       [&] {
         auto z = fixtures::BuildZip({{.name = "File.txt", .data = data, .method = 0}});
         // Stored data has no end mark of its own, so the count of bytes has to show that one is
         // lacking: 50000 present, 50001 declared.
         fixtures::PatchSizes(z, 0, 50000, 50001);
         return z;
       },
       ZipResult::Damaged},
      {"deflated, longer than declared",
       [&] {
         auto z = fixtures::BuildZip({plain});
         const auto layout = fixtures::LayoutOf(z);
         uint32_t compressed;
         std::memcpy(&compressed, z.data() + layout.centralHeader[0] + 20, 4);
         // Here 10000 bytes are still to come after the declared 40000. Stopping at the declared
         // size and reporting success would fail this row.
         fixtures::PatchSizes(z, 0, compressed, 40000);
         return z;
       },
       ZipResult::Damaged},
      {"bzip2", [&] { return fixtures::BuildZip({{.name = "File.txt", .data = data, .method = 12}}); },
       ZipResult::Unsupported},
      {"encrypted", [&] { return fixtures::BuildZip({{.name = "File.txt", .data = data, .encrypted = true}}); },
       ZipResult::Encrypted},
      {"over 2 GiB", [&] { auto z = fixtures::BuildZip({plain}); fixtures::PatchSizes(z, 0, 60, 0x80000000u); return z; },
       ZipResult::TooLarge},
      {"corrupt deflate data",
       [&] {
         auto z = fixtures::BuildZip({plain});
         const size_t header = fixtures::LayoutOf(z).localHeader[0];
         // A local header has 30 fixed bytes, then the name, 8 bytes for File.txt, then an extra
         // field whose length stands low byte first at offset 28. The casts keep a byte above 127
         // from counting as negative.
         const size_t dataAt = header + 30 + 8 + static_cast<unsigned char>(z[header + 28]) +
                               256u * static_cast<unsigned char>(z[header + 29]);
         // With all bits set the first block claims type 3, which deflate reserves, so the data
         // cannot be inflated.
         for (size_t i = 0; i < 16; ++i) z[dataAt + i] = static_cast<char>(0xFF);
         return z;
       },
       ZipResult::Damaged},
  };
  for (const auto& c : cases) {
    auto directory = ZipDirectory::Open(files, write("hostile.zip", c.build()));
    // The damage must not keep the directory from opening; each fault is reported when the entry
    // is extracted.
    ASSERT_TRUE(directory) << c.what;
    MemoryFile out;
    // Only the result is compared, so nothing is promised here about what out holds after a
    // failure.
    EXPECT_EQ(directory->extract(0, out), c.result) << c.what;
  }
  // The undamaged entry, for comparison.
  auto directory = ZipDirectory::Open(files, write("plain.zip", fixtures::BuildZip({plain})));
  MemoryFile out;
  EXPECT_EQ(directory->extract(0, out), ZipResult::Ok);
  EXPECT_EQ(out.bytes, data);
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
  auto first = (*folder)->createNew("a");
  // The order matters: entry 0 is read first and allowed, and entry 1, which leads to the same
  // bytes, is refused after it. All three extractions go through one directory object.
  EXPECT_EQ(directory->extract(0, **first), ZipResult::Ok);
  auto again = (*folder)->createNew("a2");
  EXPECT_EQ(directory->extract(0, **again), ZipResult::Ok);  // the same entry twice is no overlap
  auto second = (*folder)->createNew("b");
  EXPECT_EQ(directory->extract(1, **second), ZipResult::Overlap);
}

// An archive joined to a program must open and read as it would alone, with either value of
// adjust. Finding the entry proves the directory was located; extracting its bytes proves the
// position of the data was worked out as well.
TEST_F(ZipTest, InstallerReadsLikeItsArchive) {
  const std::string zip = fixtures::BuildZip({{.name = "one.txt", .data = "1"}, {.name = "dir/two.txt", .data = "22"}});
  for (bool adjust : {false, true}) {
    auto directory =
        ZipDirectory::Open(files, write("setup.exe", fixtures::BuildInstaller(fixtures::ProgramStub(), zip, adjust)));
    ASSERT_TRUE(directory) << adjust;
    EXPECT_EQ(directory->find("DIR\\TWO.TXT"), 1);
    MemoryFile out;
    EXPECT_EQ(directory->extract(1, out), ZipResult::Ok);
    EXPECT_EQ(out.bytes, "22");
  }
}

}  // namespace
}  // namespace kestrel
