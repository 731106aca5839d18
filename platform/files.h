// File layer: every path the program handles is a Windows path text (UTF-8 on
// the host). Only this layer maps such texts to host paths, so the rest of the
// program keeps the Windows rules: "\" separators, drive letters, names
// compared without regard to case, read-only files that cannot be changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace kestrel {

enum class PathKind { Missing, File, Folder };

// Windows file attribute bits. Only read-only has a host equivalent (the
// write permission bits); the others are accepted and ignored.
enum FileAttribute : uint32_t {
  AttrReadOnly = 0x01,
  AttrHidden = 0x02,
  AttrSystem = 0x04,
  AttrDirectory = 0x10,
  AttrArchive = 0x20,
  AttrNormal = 0x80,
  AttrReparsePoint = 0x400,  // a symbolic link
};

// What a file or folder is on the host, whatever its names: a journal that
// names a file by its identity too cannot mistake another file for it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What one entry is, from one look at it, links not followed.
struct EntryStat {
  FileIdentity identity;
  uint64_t size = 0;
  uint32_t attributes = 0;  // as Folder::attributes gives them
  int64_t modified = 0;     // last write, nanoseconds since 1970
  bool operator==(const EntryStat&) const = default;
};

struct DirEntry {
  std::string name;
  PathKind kind = PathKind::Missing;  // as seen through a symbolic link
  bool link = false;                  // the entry itself is a symbolic link
  // For a folder: its identity (through a link, the target's), so that a
  // walk knows the folders it has seen without resolving their paths.
  uint64_t device = 0;
  uint64_t inode = 0;
};

// Identity of a folder on the host, for walks that must end on link cycles.
struct FolderKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string realPath;  // host path with every link resolved
};

// An open file. Positions are byte offsets from the start.
class File {
 public:
  virtual ~File() = default;
  virtual int64_t size() = 0;                              // -1 on failure
  virtual bool seek(int64_t offset) = 0;
  virtual int64_t read(void* buffer, size_t count) = 0;    // bytes read, -1 on failure
  // Reads at offset without moving the position used by read.
  virtual int64_t readAt(int64_t offset, void* buffer, size_t count) = 0;
  virtual int64_t write(const void* data, size_t count) = 0;  // bytes written, -1 on failure
  // The last-write time of the open file; the other times stay.
  virtual bool setLastWriteTime(std::chrono::system_clock::time_point when) = 0;
  // Writes the file's data and size to the disk.
  virtual bool sync() = 0;
  // What the open file is on the host; empty when that cannot be told.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
};

// An open folder. Its operations take exact entry names (no case lookup, no
// separators) and act on this folder even if its path is re-pointed
// meanwhile; what a batch of writes into one folder needs, without resolving
// the path again for every file. A failing operation leaves the reason in
// errno. A lookup that comes back empty (attributes, findName, identity,
// stat) leaves ENOENT there when nothing of that name is there, and any
// other code when the folder could not be asked: a disk that fails a lookup
// must not pass for one without the file.
class Folder {
 public:
  virtual ~Folder() = default;
  // As FileSystem::list, for this folder.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& pattern) = 0;
  // The attributes of an entry (AttrReadOnly, AttrDirectory,
  // AttrReparsePoint for a link), links not followed; empty when there is no
  // such entry.
  virtual std::optional<uint32_t> attributes(const std::string& name) = 0;
  // What an entry of exactly this name is, links followed (Missing also for
  // what is neither file nor folder).
  virtual PathKind kind(const std::string& name) = 0;
  // A new file for writing; fails when the name exists already.
  virtual std::unique_ptr<File> createNew(const std::string& name) = 0;
  // Renames an entry within the folder. With replace, an existing file at to
  // is replaced unless it is read-only or a folder; without, an existing to
  // makes the rename fail.
  virtual bool rename(const std::string& from, const std::string& to, bool replace) = 0;
  // As FileSystem::deleteFile: links as links, read-only files never.
  virtual bool deleteFile(const std::string& name) = 0;
  virtual bool setAttributes(const std::string& name, uint32_t attributes) = 0;
  // A new folder inside this one; fails when the name exists.
  virtual bool makeFolder(const std::string& name) = 0;
  // A folder inside this one, by its exact name. Without followLink an entry
  // that is a symbolic link is not opened, even if it points to a folder.
  virtual std::unique_ptr<Folder> openFolder(const std::string& name, bool followLink = true) = 0;
  // Removes an empty folder inside this one; a link is never removed as one.
  virtual bool removeFolder(const std::string& name) = 0;
  // The entry whose name equals name as Windows compares names: name itself
  // when it is there, else the one spelt otherwise. Empty when none is.
  virtual std::optional<std::string> findName(const std::string& name) = 0;
  // The Windows path text the folder was opened with.
  virtual const std::string& path() const = 0;

  // The identity of an entry, links not followed; empty when there is none.
  virtual std::optional<FileIdentity> identity(const std::string& name) = 0;
  // Identity, size and attributes of an entry at once, links not followed.
  virtual std::optional<EntryStat> stat(const std::string& name) = 0;
  // The identity of this folder.
  virtual std::optional<FileIdentity> selfIdentity() = 0;
  // An existing file of this folder, never through a link: for reading, or
  // for reading and writing (then never a read-only file either).
  virtual std::unique_ptr<File> openRead(const std::string& name) = 0;
  virtual std::unique_ptr<File> openReadWrite(const std::string& name) = 0;
  // Gives the entry name (a link stays a link) a second name in folder to;
  // fails when toName exists there.
  virtual bool link(const std::string& name, Folder& to, const std::string& toName) = 0;
  // Moves the entry name to folder to as toName, in one step: the file
  // system's rename. With replace, a file of that name is replaced whatever
  // its attributes; without, an entry of that name makes the move fail.
  virtual bool move(const std::string& name, Folder& to, const std::string& toName, bool replace = true) = 0;

  // Writes everything the file system this folder lies on holds in memory
  // to its disk.
  virtual bool syncFileSystem() = 0;
  // The same as a mere hint, from another thread while work goes on here:
  // a later syncFileSystem then has little left to write. Nothing relies on
  // it, so it changes nothing a crash could tell.
  virtual void writeBack() {}
  // Takes the exclusive lock of this folder unless another open folder
  // holds it, in this program or another; it is held until this folder is
  // closed, and a program that ends, however it ends, lets it go.
  virtual bool tryLock() = 0;
};

// The folder at relative below root (components separated by "", compared
// as Windows compares names), reached without following any link: a link on
// the way is an error, not a way elsewhere. With create, missing folders are
// made, each after madeFolder was told its relative path (with a trailing
// "") and agreed; without, a missing folder is an error. An empty relative
// path is root itself, opened again.
Result<std::unique_ptr<Folder>> OpenFolderBelow(Folder& root, const std::string& relative, bool create = false,
                                                const std::function<Status(const std::string&)>& madeFolder = {});

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual PathKind kind(const std::string& path) = 0;
  // Entries of a folder whose names match a Windows wildcard pattern, in the
  // host's listing order, without "." and "..". Empty optional: the folder
  // cannot be listed.
  virtual std::optional<std::vector<DirEntry>> list(const std::string& folder,
                                                    const std::string& pattern) = 0;
  virtual std::optional<FolderKey> folderKey(const std::string& path) = 0;

  virtual std::unique_ptr<File> openRead(const std::string& path) = 0;
  // An existing file for reading and writing; never created or truncated.
  virtual std::unique_ptr<File> openReadWrite(const std::string& path) = 0;
  virtual std::unique_ptr<File> createOrReplace(const std::string& path) = 0;

  // A symbolic link is deleted as a link. A read-only file is not deleted.
  virtual bool deleteFile(const std::string& path) = 0;
  virtual bool removeEmptyFolder(const std::string& path) = 0;
  // Creates the folder of path (everything up to its last "\") with all
  // missing parents, as MakeSureDirectoryPathExists does. A component that
  // cannot be a Windows name is refused, as Windows refuses it.
  virtual bool makeFolderPath(const std::string& path) = 0;
  virtual bool setLastWriteTime(const std::string& path,
                                std::chrono::system_clock::time_point when) = 0;
  virtual bool setAttributes(const std::string& path, uint32_t attributes) = 0;

  // The folder at path, resolved as every path is; nullptr when it is not a
  // folder or cannot be opened.
  virtual std::unique_ptr<Folder> openFolder(const std::string& path) = 0;

  // Lookups may keep what they found (how a folder is spelt, that a folder
  // is missing) for as long as nothing here changes it; this drops it, so
  // the next lookups see what others changed meanwhile. Called at the start
  // of every refresh and user action.
  virtual void forgetCachedLookups() {}

  // Whether folders opened from here may open and read their files from
  // several threads at once (each file on one thread). The lookups of the
  // file system itself stay on one thread.
  virtual bool readsInParallel() const { return false; }

  // The host path that a Windows path names now (resolved without regard to
  // case), for handing a file to other programs. Empty when nothing is there.
  virtual std::optional<std::string> hostPath(const std::string& path) = 0;
};

// Reads a whole file of at most maxBytes. OpenFailed when the file cannot be
// opened, ReadFailed when it opened but its bytes could not be read (or no
// memory could be had for them), TooLarge when it holds more than maxBytes;
// such a file is not read at all when its size says so. The buffer grows
// with what is read, never to a size the file merely claims.
enum class ReadStatus { Ok, OpenFailed, ReadFailed, TooLarge };

// Bytes about to be overwritten by a read need no zeroing first: a refresh
// reads thousands of files into one buffer.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <typename U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using ByteBuffer = std::vector<unsigned char, UninitialisedAllocator<unsigned char>>;

ReadStatus ReadWholeFile(FileSystem& fs, const std::string& path, ByteBuffer& out, size_t maxBytes = SIZE_MAX);
// The same of a file opened already (never OpenFailed).
ReadStatus ReadWholeFile(File& file, ByteBuffer& out, size_t maxBytes = SIZE_MAX);

}  // namespace kestrel
