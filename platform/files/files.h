// File layer: every path the program handles is a Windows path text (UTF-8 on
// the host). Only this layer maps such texts to host paths, so the rest of the
// program keeps the Windows rules: "\" separators, drive letters, names
// compared without regard to case, read-only files that cannot be changed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

// An open file. Positions are byte offsets from the start. Every operation
// that can fail says why: the system's error, in its Result.
class File {
 public:
  virtual ~File() = default;
  virtual Result<int64_t> size() = 0;
  virtual Status seek(int64_t offset) = 0;
  // The bytes read, 0 at the end.
  virtual Result<size_t> read(void* buffer, size_t count) = 0;
  // Reads at offset without moving the position used by read.
  virtual Result<size_t> readAt(int64_t offset, void* buffer, size_t count) = 0;
  // The bytes written: all of them, or fewer when the disk took only part
  // without saying why (WriteAll makes that an error).
  virtual Result<size_t> write(const void* data, size_t count) = 0;
  // The last-write time of the open file; the other times stay.
  virtual Status setLastWriteTime(std::chrono::system_clock::time_point when) = 0;
  // Writes the file's data and size to the disk.
  virtual Status sync() = 0;
  // What the open file is on the host.
  virtual Result<FileIdentity> identity() { return Error::FromErrno(ENOTSUP); }
};

// Writes all count bytes; a disk that takes only part fails with EIO.
Status WriteAll(File& file, const void* data, size_t count);
// Reads count bytes at offset: how many, fewer only where the file ends.
Result<size_t> ReadAt(File& file, int64_t offset, void* buffer, size_t count);
// Reads the file from where it stands to its end, a piece at a time, each
// handed to take, which ends the reading early by returning false.
Status ReadPieces(File& file, const std::function<bool(std::string_view piece)>& take);

// An open folder. Its operations take exact entry names (no case lookup, no
// separators) and act on this folder even if its path is re-pointed
// meanwhile; what a batch of writes into one folder needs, without resolving
// the path again for every file. A lookup (attributes, findName, identity,
// stat) answers nothing when nothing of that name is there, and an error
// when the folder could not be asked: a disk that fails a lookup must not
// pass for one without the file. An operation on an entry that is not there
// fails with ENOENT.
class Folder {
 public:
  virtual ~Folder() = default;
  // As FileSystem::list, for this folder.
  virtual Result<std::vector<DirEntry>> list(const std::string& pattern) = 0;
  // The attributes of an entry (AttrReadOnly, AttrDirectory,
  // AttrReparsePoint for a link), links not followed.
  virtual Result<std::optional<uint32_t>> attributes(const std::string& name) = 0;
  // What an entry of exactly this name is, links followed (Missing also for
  // what is neither file nor folder, and for what cannot be looked at).
  virtual PathKind kind(const std::string& name) = 0;
  // A new file for writing; fails when the name exists already.
  virtual Result<std::unique_ptr<File>> createNew(const std::string& name) = 0;
  // Renames an entry within the folder. With replace, an existing file at to
  // is replaced unless it is read-only or a folder; without, an existing to
  // makes the rename fail.
  virtual Status rename(const std::string& from, const std::string& to, bool replace) = 0;
  // As FileSystem::deleteFile: links as links, read-only files never.
  virtual Status deleteFile(const std::string& name) = 0;
  virtual Status setAttributes(const std::string& name, uint32_t attributes) = 0;
  // A new folder inside this one; fails with EEXIST when the name exists.
  virtual Status makeFolder(const std::string& name) = 0;
  // A folder inside this one, by its exact name. Without followLink an entry
  // that is a symbolic link is not opened, even if it points to a folder.
  virtual Result<std::unique_ptr<Folder>> openFolder(const std::string& name, bool followLink = true) = 0;
  // Removes an empty folder inside this one; a link is never removed as one.
  virtual Status removeFolder(const std::string& name) = 0;
  // The entry whose name equals name as Windows compares names: name itself
  // when it is there, else the one spelt otherwise.
  virtual Result<std::optional<std::string>> findName(const std::string& name) = 0;
  // The Windows path text the folder was opened with.
  virtual const std::string& path() const = 0;

  // The identity of an entry, links not followed.
  virtual Result<std::optional<FileIdentity>> identity(const std::string& name) = 0;
  // Identity, size and attributes of an entry at once, links not followed.
  virtual Result<std::optional<EntryStat>> stat(const std::string& name) = 0;
  // The identity of this folder.
  virtual Result<FileIdentity> selfIdentity() = 0;
  // An existing file of this folder, never through a link: for reading, or
  // for reading and writing (then never a read-only file either).
  virtual Result<std::unique_ptr<File>> openRead(const std::string& name) = 0;
  virtual Result<std::unique_ptr<File>> openReadWrite(const std::string& name) = 0;
  // Gives the entry name (a link stays a link) a second name in folder to;
  // fails when toName exists there.
  virtual Status link(const std::string& name, Folder& to, const std::string& toName) = 0;
  // Moves the entry name to folder to as toName, in one step: the file
  // system's rename. With replace, a file of that name is replaced whatever
  // its attributes; without, an entry of that name makes the move fail.
  virtual Status move(const std::string& name, Folder& to, const std::string& toName, bool replace = true) = 0;

  // Writes everything the file system this folder lies on holds in memory
  // to its disk.
  virtual Status syncFileSystem() = 0;
  // The same as a mere hint, from another thread while work goes on here:
  // a later syncFileSystem then has little left to write. Nothing relies on
  // it, so it changes nothing a crash could tell.
  virtual void writeBack() {}
  // Takes the exclusive lock of this folder unless another open folder
  // holds it (then EWOULDBLOCK), in this program or another; it is held
  // until this folder is closed, and a program that ends, however it ends,
  // lets it go.
  virtual Status tryLock() = 0;
};

// A folder opened on one thread for others to read files from: it opens
// them for reading and offers nothing else, so that nothing is looked up
// off the thread whose file system keeps its lookups. One that could not be
// opened says why at every file.
class ReadingFolder {
 public:
  explicit ReadingFolder(Result<std::unique_ptr<Folder>> folder) : folder_(std::move(folder)) {}
  Result<std::unique_ptr<File>> openRead(const std::string& name) const {
    if (!folder_) return folder_.error();
    return (*folder_)->openRead(name);
  }

 private:
  Result<std::unique_ptr<Folder>> folder_;
};

// The folder at relative below root (components separated by "\", compared
// as Windows compares names), reached without following any link: a link on
// the way is an error, not a way elsewhere. With create, missing folders are
// made, each after madeFolder was told its relative path (with a trailing
// "\") and agreed; without, a missing folder is an error (ENOENT). An empty
// relative path is root itself, opened again.
Result<std::unique_ptr<Folder>> OpenFolderBelow(Folder& root, const std::string& relative, bool create = false,
                                                const std::function<Status(const std::string&)>& madeFolder = {});

// Every call that can fail says why in its Result; a path at which nothing
// is fails with ENOENT.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Missing also for what cannot be looked at.
  virtual PathKind kind(const std::string& path) = 0;
  // Entries of a folder whose names match a Windows wildcard pattern, in the
  // host's listing order, without "." and "..".
  virtual Result<std::vector<DirEntry>> list(const std::string& folder, const std::string& pattern) = 0;
  virtual Result<FolderKey> folderKey(const std::string& path) = 0;

  virtual Result<std::unique_ptr<File>> openRead(const std::string& path) = 0;
  // An existing file for reading and writing; never created or truncated.
  virtual Result<std::unique_ptr<File>> openReadWrite(const std::string& path) = 0;
  virtual Result<std::unique_ptr<File>> createOrReplace(const std::string& path) = 0;

  // A symbolic link is deleted as a link. A read-only file is not deleted.
  virtual Status deleteFile(const std::string& path) = 0;
  virtual Status removeEmptyFolder(const std::string& path) = 0;
  // Creates the folder of path (everything up to its last "\") with all
  // missing parents, as MakeSureDirectoryPathExists does. A component that
  // cannot be a Windows name is refused, as Windows refuses it.
  virtual Status makeFolderPath(const std::string& path) = 0;
  virtual Status setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) = 0;
  virtual Status setAttributes(const std::string& path, uint32_t attributes) = 0;

  // The folder at path, resolved as every path is.
  virtual Result<std::unique_ptr<Folder>> openFolder(const std::string& path) = 0;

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
// opened (open it first where the reason is wanted), ReadFailed when it opened but its bytes could not be read (or no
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
