#include "bench/support/archives.h"

#include <cstdio>
#include <stdexcept>

#include "tools/fixtures/library_builder.h"

namespace kestrel::bench {

namespace fs = std::filesystem;

const std::string& LibraryBytes() {
  static const std::string bytes = fixtures::BuildLibrary({});
  return bytes;
}

// 50 to 100 bytes that differ from file to file, as real examples do.
std::string ExampleText(int i) {
  char number[16];
  std::snprintf(number, sizeof number, "%05d", i);
  return std::string("; Example ") + number + "\nOpenConsole()\nPrintN(Str(" + std::to_string(i) + " * 7))\n; " +
         std::string(static_cast<size_t>(i % 47), '-') + "\n";
}

std::string ExampleName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "Example%05d.pb", i);
  return name;
}

namespace {

std::string SetFolder(int set) {
  char name[16];
  std::snprintf(name, sizeof name, "Set%04d", set);
  return name;
}

// Where example i lies below Examples/: all in the library's folder, or ten
// to a folder over Set0000, Set0001...
}  // namespace

std::string ExampleFolder(int i, bool manyFolders) { return manyFolders ? SetFolder(i / 10) : "BigLib"; }

uint64_t WriteArchive(const fs::path& file, const std::vector<fixtures::ZipEntrySpec>& entries,
                      const std::function<void(std::string&)>& patch) {
  std::string zip = fixtures::BuildZip(entries);
  if (patch) patch(zip);
  fixtures::WriteHostFile(file, zip);
  return zip.size();
}

fixtures::ZipEntrySpec Entry(std::string name, std::string data, int method) {
  fixtures::ZipEntrySpec e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

namespace {

// minizip's writer gives an archive of 65,535 entries or more the entry count
// 0xFFFF, which announces zip64 end records, but writes none; unzip then
// reports a damaged archive. Adds them, for an archive without comment.
void AddZip64End(std::string& zip, uint64_t entries) {
  const size_t end = zip.size() - 22;
  if (zip.size() < 22 || zip.compare(end, 4, "PK\x05\x06", 4) != 0)
    throw std::runtime_error("no end of central directory record at the end of the archive");
  const auto get = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | static_cast<unsigned char>(zip[at + i]);
    return v;
  };
  std::string records;
  const auto put = [&](uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i, v >>= 8) records += static_cast<char>(v & 0xff);
  };
  put(0x06064b50, 4);        // zip64 end of central directory record
  put(44, 8);                // its size after this field
  put(45, 2);                // version made by
  put(45, 2);                // version needed
  put(0, 4);                 // this disk
  put(0, 4);                 // disk of the central directory
  put(entries, 8);           // entries on this disk
  put(entries, 8);           // entries in all
  put(get(end + 12, 4), 8);  // size of the central directory
  put(get(end + 16, 4), 8);  // its offset
  put(0x07064b50, 4);        // zip64 end of central directory locator
  put(0, 4);                 // disk of the zip64 record
  put(end, 8);               // its offset: inserted where the end record was
  put(1, 4);                 // disks in all
  zip.insert(end, records);
  zip.replace(end + records.size() + 8, 4, "\xff\xff\xff\xff", 4);  // both entry counts: see the zip64 record
}

}  // namespace

// The library BigLib, then `files` deflated examples.
uint64_t WriteExamplesArchive(const fs::path& file, int files, bool manyFolders) {
  std::vector<fixtures::ZipEntrySpec> entries;
  entries.reserve(static_cast<size_t>(files) + 1);
  entries.push_back(Entry("BigLib", LibraryBytes()));
  for (int i = 0; i < files; ++i)
    entries.push_back(Entry("Examples/" + ExampleFolder(i, manyFolders) + "/" + ExampleName(i), ExampleText(i)));
  if (entries.size() < 0xFFFF) return WriteArchive(file, entries);
  return WriteArchive(file, entries, [&](std::string& zip) { AddZip64End(zip, entries.size()); });
}

}  // namespace kestrel::bench
