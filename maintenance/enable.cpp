#include "maintenance/enable.h"

#include <array>
#include <cstring>

#include "catalogue/catalogue.h"
#include "platform/file_change.h"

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

// Bytes a shorter file does not have read as 0, so it never matches a tag.
uint32_t ReadTag(File& file) {
  unsigned char head[4] = {0, 0, 0, 0};
  size_t got = 0;
  while (got < 4) {
    const int64_t n = file.read(head + got, 4 - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return FromBytes(head);
}

// An existing file below the installation folder, reached without following
// a link; nullptr and no reason when nothing (or a folder) is there.
struct Opened {
  std::unique_ptr<File> file;
  Error why;
};

Opened OpenBelow(Folder& home, const std::string& homePath, const std::string& path, bool write) {
  if (path.size() <= homePath.size() || path.compare(0, homePath.size(), homePath) != 0)
    return {nullptr, Error::Because("the path leads out of the installation folder")};
  const std::string relative = path.substr(homePath.size());
  const std::string parentPath = FolderPart(relative);
  const std::string leaf = FileNamePart(relative);
  auto parent = OpenFolderBelow(home, parentPath);
  if (!parent) return {nullptr, parent.error().code == ENOENT ? Error{} : parent.error()};
  const auto name = (*parent)->findName(leaf);
  if (!name) return {};
  const auto attributes = (*parent)->attributes(*name);
  if (attributes && (*attributes & AttrDirectory)) return {};
  // Switching a linked file would change a file outside the installation.
  if (attributes && (*attributes & AttrReparsePoint)) return {nullptr, Error::Because(path + " is a symbolic link")};
  auto file = write ? (*parent)->openReadWrite(*name) : (*parent)->openRead(*name);
  if (!file) return {nullptr, Error::FromErrno()};
  return {std::move(file), {}};
}

}  // namespace

SwitchOutcome SwitchLibrary(FileSystem& fs, const Installation& installation, Interaction& ui, const std::string& name,
                            int enable, const std::string& shownStatus) {
  const uint32_t expected = enable ? kDisabledTag : kEnabledTag;
  const uint32_t replacement = enable ? kEnabledTag : kDisabledTag;
  const std::string& home = installation.home();

  auto lock = TakeInstallationLock(fs, home, ui);
  if (!lock) {
    ui.message("Error", "Nothing was switched.", MessageIcon::Error, lock.error().reason);
    return SwitchOutcome::NothingSwitched;
  }
  Folder& homeFolder = (*lock)->home();
  fs.forgetCachedLookups();

  // The window decided from what it showed before the lock was had.
  if (!shownStatus.empty()) {
    Opened main = OpenBelow(homeFolder, home, installation.userLibraries() + name, false);
    const uint32_t tag = main.file ? ReadTag(*main.file) : 0;
    const std::string status = tag == kEnabledTag ? "Enabled" : tag == kDisabledTag ? "Disabled" : std::string();
    if (status != shownStatus) return SwitchOutcome::Changed;
  }

  bool switched = false;
  auto process = [&](const std::string& path, const char* kind) {
    Opened opened = OpenBelow(homeFolder, home, path, true);
    if (!opened.file) {
      if (!opened.why.reason.empty())
        ui.message("Error", std::string("Could not open ") + kind + " '" + path + "'!", MessageIcon::Error,
                           opened.why.reason);
      return;
    }
    File& file = *opened.file;
    if (ReadTag(file) != expected) {
      ui.message("Error", std::string("Bad header for ") + kind + " '" + path + "'!", MessageIcon::Error);
      return;
    }
    unsigned char tag[4];
    ToBytes(replacement, tag);
    if (!file.seek(0) || file.write(tag, 4) != 4) {
      ui.message("Error", std::string("Could not write ") + kind + " '" + path + "'!", MessageIcon::Error,
                         Error::FromErrno().reason);
      return;
    }
    switched = true;
  };

  for (const LibraryFolder& folder : installation.libraryFolders()) process(folder.path + name, "library");
  for (size_t row = 1; row < 4; ++row) process(installation.subsystemUserLibraries(row) + name, "library");
  for (const std::string& path : ScanDirectory(fs, installation.residents(), name + "*.res")) process(path, "resident");
  return switched ? SwitchOutcome::Switched : SwitchOutcome::NothingSwitched;
}

}  // namespace kestrel
