/*
 * Builds ZIP archives in memory and checks them by reading them back with minizip and, where the
 * command-line tools are installed, with Info-ZIP. Both readers want a file, so the helpers write
 * the bytes to a temporary folder first and hand back plain structs that the tests compare with
 * the entry specs. The later tests patch single header fields of a finished two-entry archive and
 * check how the readers' results change. The Info-ZIP checks are left out when the tools are
 * absent, so a pass on such a machine covers less.
 */
#include "tools/fixtures/zip_builder.h"

#include <gtest/gtest.h>
#include <minizip/unzip.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace kestrel {
namespace {

using namespace std::string_literals;

using fixtures::BuildInstaller;
using fixtures::BuildZip;
using fixtures::LayoutOf;
using fixtures::ProgramStub;
using fixtures::ZipDate;
using fixtures::ZipEntrySpec;

// One entry as minizip's reader sees it.
struct ReadEntry {
  std::string name;
  std::string comment;
  unz_file_info64 info{};
  // UNZ_BADZIPFILE here means that the local header disagrees with the central one.
  int openResult = UNZ_OK;
  std::string data;
  // Holds the read error if reading failed, otherwise what closing returned. It stays UNZ_OK for
  // an entry that did not open, so it means something only together with openResult.
  int closeResult = UNZ_OK;
};

// The opened flag tells a file minizip refused from an archive that has no entries.
struct ReadArchive {
  bool opened = false;
  std::string comment;
  std::vector<ReadEntry> entries;
};

// Reads every entry through minizip from a file holding `zip`; `raw` reads
// the stored bytes without decompressing. Debian's minizip reader cannot
// decrypt: encrypted entries can only be read raw.
ReadArchive ReadWithMinizip(const std::string& zip, bool raw = false) {
  test::TempDir dir;
  const auto path = dir.write("archive.zip", zip);
  ReadArchive archive;
  unzFile file = unzOpen64(path.c_str());
  if (!file) return archive;
  archive.opened = true;
  unz_global_info64 global{};
  unzGetGlobalInfo64(file, &global);
  // The extra byte leaves room for the NUL minizip puts after the comment, and the second resize
  // drops it again. The length comes from the end record, so a NUL inside the comment survives.
  archive.comment.resize(global.size_comment + 1);
  unzGetGlobalComment(file, archive.comment.data(), static_cast<uLong>(archive.comment.size()));
  archive.comment.resize(global.size_comment);
  // The end of the list and a damaged directory both end this loop without a trace, which is why
  // callers check the number of entries.
  for (int at = unzGoToFirstFile(file); at == UNZ_OK; at = unzGoToNextFile(file)) {
    ReadEntry entry;
    // Name and comment lengths are 16-bit fields, so 65536 bytes hold the longest one, 65535, and
    // a terminating NUL.
    std::string name(0x10000, '\0'), comment(0x10000, '\0');
    unzGetCurrentFileInfo64(file, &entry.info, name.data(), name.size(), nullptr, 0, comment.data(), comment.size());
    // Cut at the recorded length and not at the first NUL, so "evil\0.exe" comes back with all
    // nine characters.
    entry.name = name.substr(0, entry.info.size_filename);
    entry.comment = comment.substr(0, entry.info.size_file_comment);
    entry.openResult = unzOpenCurrentFile2(file, nullptr, nullptr, raw ? 1 : 0);
    if (entry.openResult == UNZ_OK) {
      char buffer[4096];
      int n;
      while ((n = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0) entry.data.append(buffer, n);
      // Closing compares the CRC only after a full, non-raw read. A negative count is kept
      // instead, as closing would not repeat that error; minizip itself then closes the entry when
      // the next one is opened or in unzClose.
      entry.closeResult = n < 0 ? n : unzCloseCurrentFile(file);
    }
    // Entries that failed to open are added too, so an index here is the entry's index in the
    // archive.
    archive.entries.push_back(entry);
  }
  unzClose(file);
  return archive;
}

// Leaves out the result codes, so a caller that compares these pairs has to check closeResult
// separately.
std::vector<std::pair<std::string, std::string>> NamesAndData(const ReadArchive& archive) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : archive.entries) out.emplace_back(e.name, e.data);
  return out;
}

uint32_t Crc(const std::string& data) {
  return static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
  // quote added and the string opened again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? "'\\''"s : std::string(1, c);
  return q + "'";
}

bool HaveInfoZip() {
  // The static makes the shell run once per process; later calls reuse the answer.
  static const bool have = std::system("command -v unzip >/dev/null 2>&1") == 0;
  return have;
}

bool HaveInfoZipZip() {
  static const bool have = std::system("command -v zip >/dev/null 2>&1") == 0;
  return have;
}

struct InfoZipRun {
  // Stays -1 when the command could not be started, and is also -1 when the shell was ended by a
  // signal.
  int exitCode = -1;
  std::string out;
};

// Runs `unzip <options> <archive> [-d folder]` on a file holding `zip`.
InfoZipRun InfoZip(const std::string& options, const std::string& zip, const std::string& folder = "") {
  test::TempDir dir;
  const auto path = dir.write("archive.zip", zip);
  // The options go in unquoted so that they can hold several words; a caller that puts a password
  // among them must quote it.
  std::string command = "unzip " + options + " " + Quote(path.string());
  if (!folder.empty()) command += " -d " + Quote(folder);
  InfoZipRun run;
  // Error output is dropped so that out holds standard output alone, and the empty input gives end
  // of file to a question asked there.
  FILE* pipe = ::popen((command + " 2>/dev/null </dev/null").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  const int status = ::pclose(pipe);
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// About 6.9 kB of similar lines: repetitive enough to deflate to less than half, and longer than
// the 4096-byte read buffer, so reading it takes more than one pass. It must stay defined before
// kEntryCases, which copies it during initialisation.
const std::string kText = [] {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Procedure Line" + std::to_string(i) + "() : EndProcedure\n";
  return text;
}();

struct EntryCase {
  const char* label;
  ZipEntrySpec entry;
  uint16_t flags;                   // as a reader sees them
  std::optional<ZipDate> readDate;  // nullopt: all zero bits
  bool checkWithInfoZip;            // an ordinary entry `unzip -t` must accept
};

// DOS times count seconds in steps of two, so 59 is stored as 29 and read back as 58. The year is
// seven bits counted from 1980, which makes 2107 the latest. Unix modes sit in the upper 16 bits
// of the external attributes, hence the shift.
const EntryCase kEntryCases[] = {
    {"stored", {.name = "Readme.txt", .data = "plain text", .method = 0}, 0, ZipDate{}, true},
    {"deflated, UTF-8 name",
     {.name = "Biblioth\xc3\xa8que/\xc3\x9cn\xc3\xaf" "code.pbl", .data = kText, .utf8Flag = true},
     0x0800, ZipDate{}, true},
    {"no date, DOS read-only",
     {.name = "Lib/ReadOnly", .data = "x", .method = 0, .date = std::nullopt, .externalAttributes = 0x01},
     0, std::nullopt, true},
    {"latest date, odd second, Unix mode",
     {.name = "bin/tool", .data = kText, .date = ZipDate{2107, 12, 31, 23, 59, 59},
      .externalAttributes = 0100755u << 16, .versionMadeByHost = 3},
     0, ZipDate{2107, 12, 31, 23, 59, 58}, true},
    {"symbolic link", fixtures::SymlinkEntry("lib/current", "v2/Lib.so"), 0, ZipDate{}, true},
    {"encrypted deflated", {.name = "Secret.pbl", .data = kText, .encrypted = true, .password = "pass word"},
     0x0001, ZipDate{}, true},
    {"encrypted stored, UTF-8 flag",
     {.name = "Secret.txt", .data = "hidden", .method = 0, .utf8Flag = true, .encrypted = true},
     0x0801, ZipDate{}, true},
    {"unknown method kept raw, comment",
     {.name = "packed.bin", .data = "BZh9 not really bzip2", .method = 12, .comment = "entry note"},
     0, ZipDate{}, false},
    {"NUL bytes in name and comment",
     {.name = "evil\0.exe"s, .data = "MZ", .method = 0, .comment = "a\0b"s}, 0, ZipDate{}, false},
};

TEST(ZipBuilder, EntriesReadBackThroughMinizipAndInfoZip) {
  for (const auto& c : kEntryCases) {
    SCOPED_TRACE(c.label);
    const ZipEntrySpec& spec = c.entry;
    const std::string zip = BuildZip({spec});
    // minizip is asked to decode methods 0 and 8 only; encrypted entries and other methods are
    // read raw, which returns their bytes as they lie in the archive.
    const auto archive = ReadWithMinizip(zip, spec.encrypted || (spec.method != 0 && spec.method != 8));
    ASSERT_TRUE(archive.opened);
    ASSERT_EQ(archive.entries.size(), 1u);
    const ReadEntry& read = archive.entries[0];
    const unz_file_info64& info = read.info;

    EXPECT_EQ(read.name, spec.name);
    EXPECT_EQ(read.comment, spec.comment);
    EXPECT_EQ(info.flag, c.flags);
    EXPECT_EQ(info.compression_method, static_cast<uLong>(spec.method));
    // The CRC is that of the plain data, for encrypted entries too.
    EXPECT_EQ(info.crc, Crc(spec.data));
    EXPECT_EQ(info.uncompressed_size, spec.data.size());
    // The deflated rows all hold kText; a short text could miss this bound. Stored entries keep
    // their size, plus the 12-byte encryption header if encrypted: "hidden" takes 6 + 12 = 18
    // bytes.
    if (spec.method == 8)
      EXPECT_LT(info.compressed_size, spec.data.size() / 2);
    else
      EXPECT_EQ(info.compressed_size, spec.data.size() + (spec.encrypted ? 12 : 0));
    EXPECT_EQ(info.external_fa, spec.externalAttributes);
    // The upper byte names the host system and the lower one the format version, so only the upper
    // byte is compared.
    EXPECT_EQ(info.version >> 8, static_cast<uLong>(spec.versionMadeByHost));
    if (c.readDate) {
      EXPECT_EQ(info.tmu_date.tm_year, static_cast<uInt>(c.readDate->year));
      // minizip counts months from 0, so December is 11.
      EXPECT_EQ(info.tmu_date.tm_mon, static_cast<uInt>(c.readDate->month - 1));
      EXPECT_EQ(info.tmu_date.tm_mday, static_cast<uInt>(c.readDate->day));
      EXPECT_EQ(info.tmu_date.tm_hour, static_cast<uInt>(c.readDate->hour));
      EXPECT_EQ(info.tmu_date.tm_min, static_cast<uInt>(c.readDate->minute));
      EXPECT_EQ(info.tmu_date.tm_sec, static_cast<uInt>(c.readDate->second));
    } else {
      // An all-zero date has month 0 and day 0, which is no calendar date, so the undecoded value
      // is compared.
      EXPECT_EQ(info.dosDate, 0u);
    }
    EXPECT_EQ(read.openResult, UNZ_OK);
    EXPECT_EQ(read.closeResult, UNZ_OK);
    // Encrypted entries were read raw, so only the length can be compared here; their plain text
    // is checked through unzip with the password below.
    if (spec.encrypted)
      EXPECT_EQ(read.data.size(), info.compressed_size);
    else
      EXPECT_EQ(read.data, spec.data);

    if (c.checkWithInfoZip && HaveInfoZip()) {
      const std::string password = spec.encrypted ? " -P " + Quote(spec.password) : "";
      EXPECT_EQ(InfoZip("-tq" + password, zip).exitCode, 0);
      // The -p option writes just the entry's content to standard output, so the output must equal
      // the data byte for byte.
      EXPECT_EQ(InfoZip("-p" + password, zip).out, spec.data);
    }
  }
}

TEST(ZipBuilder, ArchiveKeepsEntryOrderAndComment) {
  std::vector<ZipEntrySpec> entries;
  // The names are deliberately out of alphabetical order, so sorting would show, and each entry
  // holds its own name, so swapped contents would too.
  for (const char* name : {"z/last-first", "a", "m/middle"}) entries.push_back({.name = name, .data = name});
  const auto archive = ReadWithMinizip(BuildZip(entries, "Kestrel\0demo"s));
  ASSERT_TRUE(archive.opened);
  EXPECT_EQ(archive.comment, "Kestrel\0demo"s);
  EXPECT_EQ(NamesAndData(archive),
            (std::vector<std::pair<std::string, std::string>>{
                {"z/last-first", "z/last-first"}, {"a", "a"}, {"m/middle", "m/middle"}}));
}

TEST(ZipBuilder, SymlinkEntryExtractsAsALinkWithInfoZip) {
  if (!HaveInfoZip()) GTEST_SKIP() << "unzip is not installed";
  test::TempDir out;
  const std::string zip = BuildZip({fixtures::SymlinkEntry("lib/current", "v2/Lib.so"), {.name = "lib/v2/Lib.so"}});
  ASSERT_EQ(InfoZip("-q", zip, out.path().string()).exitCode, 0);
  const auto link = out.path() / "lib" / "current";
  // Looks at the link itself without following it. An extractor that ignored the Unix mode would
  // write a regular file holding the target text, and that fails here.
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(std::filesystem::read_symlink(link), "v2/Lib.so");
}

TEST(ZipBuilder, InstallersReadLikeTheirArchive) {
  const std::vector<ZipEntrySpec> entries = {
      {.name = "Setup.txt", .data = "stored", .method = 0},
      {.name = "UserLibraries/MyLib", .data = kText},
      {.name = "Help/MyLib.chm", .data = std::string(3000, '\x07')},
  };
  const std::string zip = BuildZip(entries, "installer");
  const std::string stub = ProgramStub();
  ASSERT_EQ(stub.size(), 4096u);
  EXPECT_EQ(stub.substr(0, 2), "MZ");
  // ZIP record signatures begin with "PK", so a reader that searches for them finds no false one
  // in the stub.
  EXPECT_EQ(stub.find("PK"), std::string::npos);

  const auto plain = ReadWithMinizip(zip);
  const auto plainLayout = LayoutOf(zip);
  ASSERT_EQ(plain.entries.size(), 3u);
  for (bool adjust : {false, true}) {
    SCOPED_TRACE(adjust ? "adjusted" : "concatenated");
    const std::string installer = BuildInstaller(stub, zip, adjust);
    // Adjusting rewrites offsets in place, so both forms have the same length.
    ASSERT_EQ(installer.size(), stub.size() + zip.size());
    EXPECT_EQ(installer.compare(0, stub.size(), stub), 0);

    // minizip works out how many bytes precede the archive from where the end record lies and what
    // it states: 4096 for the concatenation, 0 for the adjusted form. Both must therefore read
    // alike.
    const auto read = ReadWithMinizip(installer);
    ASSERT_TRUE(read.opened);
    EXPECT_EQ(read.comment, "installer");
    EXPECT_EQ(NamesAndData(read), NamesAndData(plain));
    for (const auto& e : read.entries) EXPECT_EQ(e.closeResult, UNZ_OK) << e.name;

    const auto layout = LayoutOf(installer);
    ASSERT_EQ(layout.localHeader.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      // Layout positions count from the start of the file in both forms: a header at 0 in the
      // plain archive is at 4096 behind the stub.
      EXPECT_EQ(layout.localHeader[i], plainLayout.localHeader[i] + stub.size());
      EXPECT_EQ(layout.centralHeader[i], plainLayout.centralHeader[i] + stub.size());
    }
    EXPECT_EQ(layout.endOfCentralDirectory, plainLayout.endOfCentralDirectory + stub.size());

    // Info-ZIP warns (exit code 1) about bytes it had to account for itself.
    if (HaveInfoZip()) {
      EXPECT_EQ(InfoZip("-tq", installer).exitCode, adjust ? 0 : 1);
    }
  }

  // The adjusted form is what `zip -A` makes of the concatenation.
  if (HaveInfoZipZip()) {
    test::TempDir dir;
    const auto path = dir.write("setup.exe", BuildInstaller(stub, zip, false));
    ASSERT_EQ(std::system(("zip -qA " + Quote(path.string()) + " >/dev/null 2>&1").c_str()), 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two whole binaries.
    EXPECT_TRUE(test::TempDir::ReadHost(path) == BuildInstaller(stub, zip, true));
  }
}

// A deflated entry and a stored one with names of equal length.
std::string TwoEntries() {
  // The equal name lengths matter: minizip also compares the name length with the local header, so
  // pointing one entry at the other's header would otherwise never open.
  return BuildZip({{.name = "one.txt", .data = kText}, {.name = "two.txt", .data = "second entry", .method = 0}});
}

TEST(ZipBuilder, PatchedCrcFailsTheCheckAfterAFullRead) {
  std::string zip = TwoEntries();
  // Flipping one bit of the true CRC gives a value that is certain to be wrong.
  fixtures::PatchCrc(zip, 0, Crc(kText) ^ 1);
  const auto read = ReadWithMinizip(zip);
  ASSERT_EQ(read.entries.size(), 2u);
  // Opening succeeds only when the local header agrees with the central one.
  EXPECT_EQ(read.entries[0].openResult, UNZ_OK);
  // The data still arrives complete; the mismatch is reported only on closing.
  EXPECT_EQ(read.entries[0].data, kText);
  EXPECT_EQ(read.entries[0].closeResult, UNZ_CRCERROR);
  EXPECT_EQ(read.entries[1].closeResult, UNZ_OK);
}

TEST(ZipBuilder, PatchedSizesLimitWhatIsRead) {
  std::string zip = TwoEntries();
  // The entry is stored, so both sizes get the same value; 6 of its 12 bytes leave "second". Its
  // CRC still covers all 12, so closeResult is not checked.
  fixtures::PatchSizes(zip, 1, 6, 6);
  const auto read = ReadWithMinizip(zip);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[1].info.compressed_size, 6u);
  EXPECT_EQ(read.entries[1].info.uncompressed_size, 6u);
  EXPECT_EQ(read.entries[1].openResult, UNZ_OK);
  EXPECT_EQ(read.entries[1].data, "second");
}

TEST(ZipBuilder, PatchedMethodReadsTheCompressedBytesAsStored) {
  std::string zip = TwoEntries();
  // Read raw before the patch, while the method is still 8, to have the deflated bytes for
  // comparison.
  const std::string deflated = ReadWithMinizip(zip, true).entries.at(0).data;
  fixtures::PatchMethod(zip, 0, 0);
  const auto read = ReadWithMinizip(zip);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[0].info.compression_method, 0u);
  EXPECT_EQ(read.entries[0].openResult, UNZ_OK);
  EXPECT_EQ(read.entries[0].data, deflated);
}

TEST(ZipBuilder, PatchedFlagsReachBothHeaders) {
  std::string zip = TwoEntries();
  fixtures::PatchFlags(zip, 1, 0x0009);  // encrypted, sizes in a trailing descriptor
  const auto layout = LayoutOf(zip);
  EXPECT_EQ(ReadWithMinizip(zip).entries.at(1).info.flag, 0x0009u);
  // The flags follow the 4-byte signature and the 2-byte version in a local header, low byte
  // first. minizip reports the central header's flags, so the local ones are checked in the bytes.
  EXPECT_EQ(zip.substr(layout.localHeader[1] + 6, 2), "\x09\x00"s);
  // Info-ZIP now takes the stored text for encrypted data.
  if (HaveInfoZip()) {
    EXPECT_NE(InfoZip("-tq -P x", zip).exitCode, 0);
  }
}

TEST(ZipBuilder, PatchedNameKeepsItsLength) {
  std::string zip = TwoEntries();
  // Seven bytes, like the name it replaces. The eight of "two.text" below are refused, since a
  // longer name would not fit in its place.
  fixtures::PatchName(zip, 1, "two\0txt"s);
  const auto read = ReadWithMinizip(zip);
  ASSERT_EQ(read.entries.size(), 2u);
  EXPECT_EQ(read.entries[1].name, "two\0txt"s);
  EXPECT_EQ(read.entries[1].data, "second entry");
  EXPECT_THROW(fixtures::PatchName(zip, 1, "two.text"), std::invalid_argument);
  // The archive has entries 0 and 1, so 2 is the first index out of range.
  EXPECT_THROW(fixtures::PatchCrc(zip, 2, 0), std::out_of_range);
}

TEST(ZipBuilder, EntriesPointedAtOneLocalHeaderReadTheSameBytes) {
  std::string zip = TwoEntries();
  // Taken before any patching, as these are the values entry 1 has to carry later.
  const auto first = ReadWithMinizip(zip).entries.at(0).info;
  fixtures::PointAtLocalHeaderOf(zip, 1, 0);
  EXPECT_EQ(LayoutOf(zip).localHeader[1], LayoutOf(zip).localHeader[0]);
  // minizip compares CRC, sizes and method with the local header too: copy them over.
  EXPECT_EQ(ReadWithMinizip(zip).entries.at(1).openResult, UNZ_BADZIPFILE);
  // These are the first entry's own values, so the local header both entries now share still suits
  // entry 0.
  fixtures::PatchCrc(zip, 1, static_cast<uint32_t>(first.crc));
  fixtures::PatchSizes(zip, 1, static_cast<uint32_t>(first.compressed_size),
                       static_cast<uint32_t>(first.uncompressed_size));
  fixtures::PatchMethod(zip, 1, 8);

  const auto read = ReadWithMinizip(zip);
  ASSERT_EQ(read.entries.size(), 2u);
  // The name comes from the central header, which was not redirected, so the entry keeps its own
  // name while its data is the first entry's.
  EXPECT_EQ(read.entries[1].name, "two.txt");
  for (const auto& e : read.entries) {
    EXPECT_EQ(e.data, kText) << e.name;
    EXPECT_EQ(e.closeResult, UNZ_OK) << e.name;
  }
  // Info-ZIP refuses overlapping entries.
  if (HaveInfoZip()) {
    EXPECT_NE(InfoZip("-tq", zip).exitCode, 0);
  }
}

}  // namespace
}  // namespace kestrel
