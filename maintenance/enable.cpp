#include "maintenance/enable.h"

#include <array>
#include <cstring>

#include "catalogue/catalogue.h"
#include "catalogue/library_folders.h"

namespace kestrel {

namespace {

constexpr uint32_t kEnabledTag = 0x50555245;   // "ERUP"
constexpr uint32_t kDisabledTag = 0x4241434B;  // "KCAB"

uint32_t FromBytes(const unsigned char* b) {
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

void ToBytes(uint32_t word, unsigned char* b) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(word >> (8 * i));
}

}  // namespace

int SetLibraryEnabled(Program& program, const std::string& name, int enable) {
  const uint32_t expected = enable ? kDisabledTag : kEnabledTag;
  const uint32_t replacement = enable ? kEnabledTag : kDisabledTag;
  int result = 0;

  auto process = [&](const std::string& path, const char* kind) {
    auto file = program.fs.openReadWrite(path);
    if (!file) {
      program.ui.message("Error", std::string("Could not open ") + kind + " '" + path + "'!", MessageIcon::Error);
      return;
    }
    // Bytes a shorter file does not have read as 0, so it never matches a tag.
    unsigned char head[4] = {0, 0, 0, 0};
    size_t got = 0;
    while (got < 4) {
      const int64_t n = file->read(head + got, 4 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (FromBytes(head) != expected) {
      program.ui.message("Error", std::string("Bad header for ") + kind + " '" + path + "'!", MessageIcon::Error);
      return;
    }
    unsigned char tag[4];
    ToBytes(replacement, tag);
    if (!file->seek(0) || file->write(tag, 4) != 4) {
      program.ui.message("Error", std::string("Could not write ") + kind + " '" + path + "'!", MessageIcon::Error);
      return;
    }
    result = 1;
    program.librariesChanged = 1;
  };

  program.fs.forgetCachedLookups();
  LibraryFolderView folders(program);
  for (size_t row = 0; row < 4; ++row)
    if (folders.holdsFile(row, false, name)) process(program.libraryFolders[row].path + name, "library");
  for (size_t row = 1; row < 4; ++row)
    if (folders.holdsFile(row, true, name)) process(program.libraryFolders[row].path + "UserLibraries\\" + name, "library");

  program.fileList.clear();
  ScanDirectory(program.fs, program.compilerFolders[4], name + "*.res", program.fileList);
  for (const std::string& path : program.fileList)
    if (program.fs.kind(path) == PathKind::File) process(path, "resident");
  program.fileList.clear();
  return result;
}

}  // namespace kestrel
