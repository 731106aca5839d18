/*
 * Gives Windows-like file access on a Linux file system: backslashes and drive letters become host
 * paths, names are found without regard to case, and the read-only attribute is kept in the mode
 * bits. HostFileSystem takes whole paths, resolves their spelling through kept lookups and then
 * makes the system call. HostFolder takes single names below an open descriptor, and HostFile
 * wraps one open file; both close their descriptor when destroyed. A HostFolder drops its owner's
 * kept lookups when it makes, moves or removes folders, so the HostFileSystem must outlive it.
 */
#include "platform/files/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "platform/text.h"
#include "platform/files/wildcard.h"

namespace kestrel {

namespace {

// The error of the system call just made, when it failed.
Status Checked(bool succeeded) { return succeeded ? Status() : Status(Error::FromErrno()); }

// UTIME_OMIT makes futimens and utimensat leave a time as it is. It stands first in the pair, the
// place of the access time, so that only the modification time changes.
timespec OmittedTime() {
  timespec t{};
  t.tv_nsec = UTIME_OMIT;
  return t;
}

// Seconds are rounded down, not toward zero, because tv_nsec must lie between 0 and 999999999 even
// before 1970: a quarter second before the epoch becomes -1 s and 750000000 ns.
timespec ToTimespec(std::chrono::system_clock::time_point when) {
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  timespec t{};
  t.tv_sec = static_cast<time_t>(seconds.count());
  t.tv_nsec = static_cast<long>(nanos.count());
  return t;
}

// An open file that owns its descriptor from construction on. read, write and seek share the
// descriptor's position; readAt does not use it.
class HostFile : public File {
 public:
  // knownSize: the size just taken from the open file, for a file opened to
  // be read; -1 asks the file each time.
  explicit HostFile(int fd, int64_t knownSize = -1) : fd_(fd), knownSize_(knownSize) {}
  ~HostFile() override { ::close(fd_); }

  // A kept size is given back without asking the system, so growth after the opening is not seen.
  // With -1 the current size is asked for, since writes may have changed it.
  Result<int64_t> size() override {
    if (knownSize_ >= 0) return knownSize_;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error::FromErrno();
    return static_cast<int64_t>(st.st_size);
  }
  Status seek(int64_t offset) override { return Checked(::lseek(fd_, offset, SEEK_SET) == offset); }
  Result<size_t> read(void* buffer, size_t count) override {
    // EINTR means a signal came before any byte was read, so the call is made again. Fewer bytes
    // than count may come back, and 0 is the end of the file.
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, count);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Error::FromErrno();
    }
  }
  Result<size_t> readAt(int64_t offset, void* buffer, size_t count) override {
    for (;;) {
      // pread takes its own offset and leaves the file position alone, so it does not disturb a
      // sequence of reads.
      const ssize_t got = ::pread(fd_, buffer, count, offset);
      if (got >= 0) return static_cast<size_t>(got);
      if (errno != EINTR) return Error::FromErrno();
    }
  }
  Result<size_t> write(const void* data, size_t count) override {
    size_t done = 0;
    // The system may take only part of the data, so the loop goes on behind what is already
    // written. After a failure the caller gets the error alone, though some bytes may be in the
    // file.
    while (done < count) {
      const ssize_t put = ::write(fd_, static_cast<const char*>(data) + done, count - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        return Error::FromErrno();
      }
      done += static_cast<size_t>(put);
    }
    return done;
  }
  Status setLastWriteTime(std::chrono::system_clock::time_point when) override {
    const timespec times[2] = {OmittedTime(), ToTimespec(when)};
    return Checked(::futimens(fd_, times) == 0);
  }
  Status sync() override { return Checked(::fsync(fd_) == 0); }
  // Device and inode together tell whether two handles mean the same file, whatever names they
  // were opened by.
  Result<FileIdentity> identity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error::FromErrno();
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

 private:
  int fd_;
  int64_t knownSize_;
};

// Read-only means that neither owner, group nor others have a write bit: 0444 is read-only, 0644
// is not. Whether this process could write does not matter.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// A lone "/" is kept, since stripping it would turn the root into an empty path.
std::string StripTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// An empty dir stands for the current folder, so the name stays relative. A dir that ends in a
// slash, such as the root, gets no second one.
std::string Join(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Splits a host path into its leading root ("/" or "") and its components.
std::vector<std::string> Components(const std::string& host, std::string& root) {
  std::vector<std::string> parts;
  root.clear();
  if (!host.empty() && host[0] == '/') root.push_back('/');
  // Starts behind the root slash. Empty stretches are dropped, so "/a//b/" gives the root "/" and
  // the parts "a" and "b".
  size_t i = root.size();
  while (i <= host.size()) {
    const size_t next = host.find('/', i);
    const size_t end = next == std::string::npos ? host.size() : next;
    if (end > i) parts.push_back(host.substr(i, end - i));
    if (next == std::string::npos) break;
    i = next + 1;
  }
  return parts;
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The entries of an open folder matching a pattern, in name order without
// regard to case, as NTFS lists a folder: users of a Windows tool expect it.
Result<std::vector<DirEntry>> ListFolder(int folderFd, const std::string& pattern) {
  // closedir also closes the descriptor below it, so the listing runs on a duplicate and the
  // caller's stays open. The two share one read position, which an earlier listing left at the
  // end; hence the rewinddir.
  const int fd = ::dup(folderFd);
  if (fd < 0) return Error::FromErrno();
  DIR* d = ::fdopendir(fd);
  if (!d) {
    // Taken before close, which may change errno.
    const Error why = Error::FromErrno();
    ::close(fd);
    return why;
  }
  ::rewinddir(d);
  std::vector<DirEntry> entries;
  while (const dirent* e = ::readdir(d)) {
    // Most names of a large folder fail the pattern: they are not copied.
    const std::string_view name = e->d_name;
    // Names Windows could not hold are left out too, so a listed name is one that IsEntryName
    // accepts.
    if (name == "." || name == ".." || !MatchesWildcard(name, pattern) || IsForbiddenWindowsName(name)) continue;
    DirEntry entry;
    entry.name = name;
    unsigned char type = e->d_type;
    struct stat st {};
    bool statted = false;
    // For other types d_type is enough and saves a stat. A link needs two looks: the first sees
    // the link itself, the second its target, which sets the kind. A link to a folder is thus a
    // Folder with link set, and a dangling one is Missing.
    if (type == DT_LNK || type == DT_UNKNOWN) {
      if (::fstatat(folderFd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) entry.link = true;
      statted = ::fstatat(folderFd, entry.name.c_str(), &st, 0) == 0;
      type = !statted ? DT_UNKNOWN : S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    entry.kind = type == DT_DIR ? PathKind::Folder : type == DT_REG ? PathKind::File : PathKind::Missing;
    // Folders also carry their identity, which d_type does not give. A stat already made above is
    // used again.
    if (entry.kind == PathKind::Folder && (statted || ::fstatat(folderFd, entry.name.c_str(), &st, 0) == 0)) {
      entry.device = static_cast<uint64_t>(st.st_dev);
      entry.inode = static_cast<uint64_t>(st.st_ino);
    }
    entries.push_back(std::move(entry));
  }
  ::closedir(d);
  // A plain name that the folder holds exactly names that entry only: a case
  // variant beside it, which only a Linux folder can hold, is another file.
  if (pattern.find_first_of("*?") == std::string::npos && entries.size() > 1) {
    for (DirEntry& entry : entries) {
      if (entry.name != pattern) continue;
      // Moved out before clear destroys the entry it refers to. The break is needed as well, since
      // the vector being looped over has just changed.
      DirEntry exact = std::move(entry);
      entries.clear();
      entries.push_back(std::move(exact));
      break;
    }
  }
  // Each name is folded once here instead of in every comparison. Names that fold alike are
  // ordered by their bytes, "README" before "readme", so the result does not depend on the order
  // readdir gives.
  std::vector<std::pair<std::string, size_t>> order;
  order.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) order.emplace_back(FoldCase(entries[i].name), i);
  std::sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : entries[a.second].name < entries[b.second].name;
  });
  // The entries are moved only after the sort, whose comparison still reads their names.
  std::vector<DirEntry> sorted;
  sorted.reserve(entries.size());
  for (const auto& o : order) sorted.push_back(std::move(entries[o.second]));
  return sorted;
}

// The mode that gives a file the read-only attribute, or takes it away.
mode_t ModeWithAttributes(mode_t current, uint32_t attributes) {
  // Drops the file type and keeps the permission bits. Setting the attribute turns 0644 into 0444;
  // taking it away from 0444 gives the owner alone a write bit, 0644. A mode that already has some
  // write bit stays as it is, so 0664 is not narrowed.
  mode_t mode = current & 07777;
  if (attributes & AttrReadOnly) {
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode |= S_IWUSR;
  }
  return mode;
}

// A name that stays inside the folder: one component, a valid Windows name.
bool IsEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && !IsForbiddenWindowsName(name);
}

// An open folder whose operations go through its descriptor, so they keep meaning the same folder
// even when it is renamed. path_ is there for reporting and for building the paths of subfolders;
// no system call uses it. Names must be spelt exactly, except in list and findName: a caller with
// a name of unsure case asks findName first.
class HostFolder : public Folder {
 public:
  HostFolder(int fd, std::string path, HostFileSystem* owner) : fd_(fd), path_(std::move(path)), owner_(owner) {}
  ~HostFolder() override { ::close(fd_); }

  Result<std::vector<DirEntry>> list(const std::string& pattern) override { return ListFolder(fd_, pattern); }

  // Three outcomes are kept apart: the attributes, an empty optional for an entry that is not
  // there, and an error when it could not be looked at. identity and stat answer in the same way.
  Result<std::optional<uint32_t>> attributes(const std::string& name) override {
    auto st = lookUp(name);
    if (!st) return st.error();
    if (!*st) return std::optional<uint32_t>();
    return std::optional<uint32_t>(AttributesOf(**st));
  }

  // Follows links, unlike attributes: a link to a file is a File here. A dangling link, a device
  // and a failed lookup all come out as Missing.
  PathKind kind(const std::string& name) override {
    struct stat st {};
    if (!IsEntryName(name) || ::fstatat(fd_, name.c_str(), &st, 0) != 0) return PathKind::Missing;
    return S_ISDIR(st.st_mode) ? PathKind::Folder : S_ISREG(st.st_mode) ? PathKind::File : PathKind::Missing;
  }

  Result<std::unique_ptr<File>> createNew(const std::string& name) override {
    if (!IsEntryName(name)) return Error::FromErrno(EINVAL);
    // O_EXCL makes this fail with EEXIST when the name is taken, even by a dangling link, so an
    // existing entry is not opened or emptied.
    const int fd = ::openat(fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return Error::FromErrno();
    return std::unique_ptr<File>(std::make_unique<HostFile>(fd));
  }

  Status rename(const std::string& from, const std::string& to, bool replace) override {
    if (!IsEntryName(from) || !IsEntryName(to)) return Error::FromErrno(EINVAL);
    if (!replace) return renameWithin(fd_, from, fd_, to);
    struct stat st {};
    // The link itself is looked at, not its target: a link at the new name is neither a folder nor
    // a regular file here, and renameat replaces it. Other failures of this look are left for
    // renameat to report.
    if (::fstatat(fd_, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      // Windows does not replace a read-only file or a folder.
      if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) return Error::FromErrno(EACCES);
    }
    return Checked(::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0);
  }

  Status deleteFile(const std::string& name) override {
    auto st = existing(name);
    if (!st) return st.error();
    if (S_ISDIR(st->st_mode)) return Error::FromErrno(EISDIR);
    // unlinkat asks for write permission on the folder, not on the file, so without this check a
    // read-only file would be deleted, which Windows refuses.
    if (S_ISREG(st->st_mode) && IsReadOnly(*st)) return Error::FromErrno(EACCES);
    return Checked(::unlinkat(fd_, name.c_str(), 0) == 0);
  }

  Status setAttributes(const std::string& name, uint32_t attributes) override {
    auto st = existing(name);
    if (!st) return st.error();
    // Folders ignore the read-only attribute on Windows; a link is left alone.
    if (!S_ISREG(st->st_mode)) return {};
    const mode_t mode = ModeWithAttributes(st->st_mode, attributes);
    // No chmod when the mode is already right: it would fail for a user who does not own the file,
    // although nothing has to change.
    return Checked(mode == (st->st_mode & 07777) || ::fchmodat(fd_, name.c_str(), mode, 0) == 0);
  }

  Status makeFolder(const std::string& name) override {
    if (!IsEntryName(name)) return Error::FromErrno(EINVAL);
    // The file system's kept answers may say the folder is missing.
    owner_->forgetCachedLookups();
    // A name already taken gives EEXIST, which OpenFolderBelow accepts as made.
    return Checked(::mkdirat(fd_, name.c_str(), 0777) == 0);
  }

  Result<std::unique_ptr<Folder>> openFolder(const std::string& name, bool followLink) override {
    // "." opens this folder once more: a handle of its own.
    if (name != "." && !IsEntryName(name)) return Error::FromErrno(EINVAL);
    // Without followLink a link under this name makes the open fail instead of leading elsewhere.
    // O_DIRECTORY refuses whatever is not a folder.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0) return Error::FromErrno();
    if (name == ".") return std::unique_ptr<Folder>(std::make_unique<HostFolder>(fd, path_, owner_));
    // A subfolder's path gets a closing backslash, so the next level finds it there and adds none:
    // "C:\Games" and "Data" give "C:\Games\Data\", then "Maps" gives "C:\Games\Data\Maps\" in
    // turn.
    std::string path = path_;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    return std::unique_ptr<Folder>(std::make_unique<HostFolder>(fd, path + name + '\\', owner_));
  }

  // A link to a folder is refused with ENOTDIR, because existing does not follow links. A folder
  // that still has entries makes unlinkat fail.
  Status removeFolder(const std::string& name) override {
    auto st = existing(name);
    if (!st) return st.error();
    if (!S_ISDIR(st->st_mode)) return Error::FromErrno(ENOTDIR);
    owner_->forgetCachedLookups();
    return Checked(::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0);
  }

  Result<std::optional<std::string>> findName(const std::string& name) override {
    auto st = lookUp(name);
    if (!st) return st.error();
    // The exact spelling wins and costs one stat; the whole folder is read only after a miss.
    if (*st) return std::optional<std::string>(name);
    // The name as a pattern: only its spellings are taken from the listing.
    auto entries = ListFolder(fd_, name);
    if (!entries) return entries.error();
    // A pattern may match more than other spellings of the name, so the entries are compared once
    // more, folded and as a whole.
    const std::string wanted = FoldCase(name);
    // Entries come in name order, so several variants always give the same one.
    for (const DirEntry& entry : *entries)
      if (FoldCase(entry.name) == wanted) return std::optional<std::string>(entry.name);
    return std::optional<std::string>();
  }

  const std::string& path() const override { return path_; }

  Result<std::optional<FileIdentity>> identity(const std::string& name) override {
    auto st = lookUp(name);
    if (!st) return st.error();
    if (!*st) return std::optional<FileIdentity>();
    return std::optional<FileIdentity>(IdentityOf(**st));
  }

  Result<std::optional<EntryStat>> stat(const std::string& name) override {
    auto st = lookUp(name);
    if (!st) return st.error();
    if (!*st) return std::optional<EntryStat>();
    const struct stat& found = **st;
    // The modification time becomes one count of nanoseconds since 1970: 2 s and 5 ns give
    // 2000000005. For a link, size, time and identity are the link's own.
    return std::optional<EntryStat>(EntryStat{IdentityOf(found), static_cast<uint64_t>(found.st_size),
                                              AttributesOf(found),
                                              static_cast<int64_t>(found.st_mtim.tv_sec) * 1000000000 +
                                                  found.st_mtim.tv_nsec});
  }

  Result<FileIdentity> selfIdentity() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return Error::FromErrno();
    return IdentityOf(st);
  }

  Result<std::unique_ptr<File>> openRead(const std::string& name) override { return openExisting(name, false); }
  Result<std::unique_ptr<File>> openReadWrite(const std::string& name) override { return openExisting(name, true); }

  Status link(const std::string& name, Folder& to, const std::string& toName) override {
    auto* target = dynamic_cast<HostFolder*>(&to);
    // Another kind of Folder has no descriptor to link into. EXDEV is also what the system gives
    // for a link across file systems, so a caller can handle both cases as one.
    if (!target) return Error::FromErrno(EXDEV);
    if (!IsEntryName(name) || !IsEntryName(toName)) return Error::FromErrno(EINVAL);
    // With flags 0 a symbolic link is linked itself, not its target.
    return Checked(::linkat(fd_, name.c_str(), target->fd_, toName.c_str(), 0) == 0);
  }

  Status move(const std::string& name, Folder& to, const std::string& toName, bool replace) override {
    auto* target = dynamic_cast<HostFolder*>(&to);
    if (!target) return Error::FromErrno(EXDEV);
    if (!IsEntryName(name) || !IsEntryName(toName)) return Error::FromErrno(EINVAL);
    // What moves may be a folder, and the kept lookups could still lead to its old place or say
    // that the new one is missing.
    owner_->forgetCachedLookups();
    if (!replace) return renameWithin(fd_, name, target->fd_, toName);
    return Checked(::renameat(fd_, name.c_str(), target->fd_, toName.c_str()) == 0);
  }

  // Covers the whole file system that holds this folder, not just the folder's own entries.
  Status syncFileSystem() override { return Checked(::syncfs(fd_) == 0); }
  // The same call with its result dropped; a caller that has to know of a failure uses
  // syncFileSystem.
  void writeBack() override { ::syncfs(fd_); }

  // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. There is no unlock: the
  // lock belongs to this open handle and goes when the object closes it. A second handle from
  // openFolder(".") counts as another holder.
  Status tryLock() override {
    for (;;) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return {};
      if (errno != EINTR) return Error::FromErrno();
    }
  }

 private:
  // The entry itself, links not followed: nothing when it is not there (a
  // name that cannot be an entry's is one that is not there), an error when
  // it could not be looked at.
  Result<std::optional<struct stat>> lookUp(const std::string& name) {
    if (!IsEntryName(name)) return std::optional<struct stat>();
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional<struct stat>(st);
    // Nor is one longer than the file system's names can be.
    if (errno == ENOENT || errno == ENAMETOOLONG) return std::optional<struct stat>();
    return Error::FromErrno();
  }
  // The same for an entry to act on: one that is not there is an error.
  Result<struct stat> existing(const std::string& name) {
    auto st = lookUp(name);
    if (!st) return st.error();
    if (!*st) return Error::FromErrno(ENOENT);
    return **st;
  }

  // Renames without replacing what is at to.
  static Status renameWithin(int fromFd, const std::string& from, int toFd, const std::string& to) {
    // The kernel checks and renames in one step here, so a name already taken gives EEXIST and
    // what stands there is left alone.
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Some file systems cannot rename without replacing; look first there.
    if (errno != EINVAL && errno != ENOSYS) return Error::FromErrno();
    struct stat st {};
    // Links are not followed, so a dangling link also counts as a name that is taken.
    if (::fstatat(toFd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return Error::FromErrno(EEXIST);
    return Checked(::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0);
  }

  static FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }

  // Gives at most one attribute: a folder or a link is not reported as read-only, whatever its
  // mode says.
  static uint32_t AttributesOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return AttrDirectory;
    if (S_ISLNK(st.st_mode)) return AttrReparsePoint;
    return S_ISREG(st.st_mode) && IsReadOnly(st) ? AttrReadOnly : 0u;
  }

  Result<std::unique_ptr<File>> openExisting(const std::string& name, bool write) {
    if (!IsEntryName(name)) return Error::FromErrno(EINVAL);
    // O_NONBLOCK keeps the opening of a pipe from waiting for its other end, so the checks below
    // get to refuse it. O_NOFOLLOW makes the open fail when the name is a link.
    const int flags = (write ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    const int fd = ::openat(fd_, name.c_str(), flags);
    if (fd < 0) return Error::FromErrno();
    struct stat st {};
    // The checks ask the open descriptor, not the name, so they judge the very file that will be
    // used. The reason is held in problem because close may change errno.
    int problem = 0;
    if (::fstat(fd, &st) != 0) {
      problem = errno;
    } else if (S_ISDIR(st.st_mode)) {
      problem = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      problem = EINVAL;
    } else if (write && IsReadOnly(st)) {
      // A read-only file cannot be opened for writing on Windows, whoever asks.
      problem = EACCES;
    }
    if (problem) {
      ::close(fd);
      return Error::FromErrno(problem);
    }
    // A file opened for writing may change its size, so HostFile is told to ask each time; a
    // reader gets the size just taken.
    return std::unique_ptr<File>(std::make_unique<HostFile>(fd, write ? -1 : static_cast<int64_t>(st.st_size)));
  }

  int fd_;
  std::string path_;
  HostFileSystem* owner_;
};

}  // namespace

HostFileSystem::HostFileSystem(std::string winePrefix) : prefix_(std::move(winePrefix)) {}

// Rewrites a path for the host without looking whether its target exists. A drive letter leads
// through the prefix: "C:\Games" becomes the prefix followed by "/dosdevices/c:/Games". Without a
// drive letter only the backslashes are turned, so host paths pass through. A drive that has no
// folder there gives nothing.
std::optional<std::string> HostFileSystem::mapPath(const std::string& path) const {
  std::string host = path;
  std::replace(host.begin(), host.end(), '\\', '/');
  if (host.size() >= 2 && host[1] == ':' &&
      ((host[0] >= 'A' && host[0] <= 'Z') || (host[0] >= 'a' && host[0] <= 'z'))) {
    // Setting this bit turns an ASCII capital into its small letter, so "C:" and "c:" share one
    // kept answer and one device name.
    const char drive = static_cast<char>(host[0] | 0x20);
    const std::string device = prefix_ + "/dosdevices/" + drive + ":";
    auto known = drives_.find(drive);
    // A missing drive is remembered as well; one that is set up later is noticed after
    // forgetCachedLookups().
    if (known == drives_.end()) {
      struct stat st {};
      known = drives_.emplace(drive, ::stat(device.c_str(), &st) == 0 && S_ISDIR(st.st_mode)).first;
    }
    if (!known->second) return std::nullopt;
    std::string rest = host.substr(2);
    // "C:" alone becomes the drive's root, and "C:name" is looked for in that root too.
    if (rest.empty() || rest[0] != '/') rest = "/" + rest;
    return device + rest;
  }
  return host;
}

// Finds the entry of dir that folds to the same name, reading the folder once and answering later
// questions from the kept listing. The caller passes a stat of dir taken just before: it decides
// whether a kept listing still fits and is stored with a new one. A folder that cannot be read
// gives the same empty answer as a name not found.
std::optional<std::string> HostFileSystem::findNoCase(const std::string& dir, const struct stat& dirStat,
                                                      const std::string& name) {
  const std::string key = dir.empty() ? "." : dir;
  auto cached = listings_.find(key);
  if (cached != listings_.end()) {
    const Listing& l = cached->second;
    // Identity is compared because the path may by now lead to another folder, and times because
    // adding, removing or renaming an entry changes them.
    if (l.device == dirStat.st_dev && l.inode == dirStat.st_ino && SameTime(l.modified, dirStat.st_mtim) &&
        SameTime(l.changed, dirStat.st_ctim)) {
      auto hit = l.byFoldedName.find(FoldCase(name));
      // A miss in a listing that still fits is an answer too, and the folder is not read again.
      if (hit == l.byFoldedName.end()) return std::nullopt;
      return hit->second;
    }
    listings_.erase(cached);
  }

  DIR* d = ::opendir(key.c_str());
  if (!d) return std::nullopt;
  Listing listing;
  // These values were taken before the reading below, so a change made during it shows as a
  // difference at the next lookup.
  listing.device = dirStat.st_dev;
  listing.inode = dirStat.st_ino;
  listing.modified = dirStat.st_mtim;
  listing.changed = dirStat.st_ctim;
  while (const dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == ".." || IsForbiddenWindowsName(entry)) continue;
    auto [it, inserted] = listing.byFoldedName.emplace(FoldCase(entry), entry);
    // Several host names can fold alike; always pick the same one.
    if (!inserted && entry < it->second) it->second = entry;
  }
  ::closedir(d);

  // Looked up and copied before the listing is moved into the map.
  std::optional<std::string> found;
  if (auto hit = listing.byFoldedName.find(FoldCase(name)); hit != listing.byFoldedName.end()) found = hit->second;
  // Kept while the folder's identity and times stay, and at most until the
  // next forgetCachedLookups(): whatever the clock says of those times.
  if (listings_.size() >= 512) listings_.clear();
  listings_.emplace(key, std::move(listing));
  return found;
}

// Finds the host spelling of an entry that exists, cheapest way first: the path as given, then its
// folder resolved with the last name as given, then that name without regard to case. lstat is
// used for the entry itself, so a dangling link still counts as being there.
std::optional<std::string> HostFileSystem::resolve(const std::string& path) {
  auto mapped = mapPath(path);
  if (!mapped) return std::nullopt;
  const std::string host = StripTrailingSlashes(*mapped);
  struct stat st {};
  if (host.empty()) return std::nullopt;
  if (::lstat(host.c_str(), &st) == 0) return host;

  // The folder part is resolved once, with its answer kept (also "there is
  // no such folder"): a thousand names probed in one folder spelt otherwise,
  // or missing, cost a stat each, not a walk each.
  const size_t cut = host.rfind('/');
  // "name" and "/name" have no folder part worth keeping; the walk starts at the current folder or
  // the root.
  if (cut == std::string::npos || cut == 0) return resolveWalk(host);
  const std::string leaf = host.substr(cut + 1);
  // Listings leave out "." and "..", so findNoCase could not find them.
  if (leaf == "." || leaf == "..") return resolveWalk(host);
  // This refers into folders_, so nothing below may clear that map while it is in use; findNoCase
  // touches only listings_.
  const std::optional<std::string>& folder = resolveFolder(host.substr(0, cut));
  if (!folder) return std::nullopt;
  std::string candidate = Join(*folder, leaf);
  // When the folder was spelt right already, the lstat at the top has tested this very path and
  // need not be repeated.
  if (*folder != host.substr(0, cut) && ::lstat(candidate.c_str(), &st) == 0) return candidate;
  // Asked anew each time, so that findNoCase notices a folder that changed since its listing was
  // kept.
  struct stat folderStat {};
  if (::stat(folder->c_str(), &folderStat) != 0) return std::nullopt;
  auto actual = findNoCase(*folder, folderStat, leaf);
  if (!actual) return std::nullopt;
  return Join(*folder, *actual);
}

// Keeps the answer under the spelling that was asked for, so two spellings of one folder make two
// entries. A path that resolves to something other than a folder is kept as not found. The
// reference holds until folders_ is next cleared.
const std::optional<std::string>& HostFileSystem::resolveFolder(const std::string& host) {
  if (auto known = folders_.find(host); known != folders_.end()) return known->second;
  std::optional<std::string> resolved = resolveWalk(host);
  struct stat st {};
  if (resolved && (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) resolved.reset();
  // Cleared before the new entry goes in, so that the reference given back stays good.
  if (folders_.size() >= 4096) folders_.clear();
  return folders_.emplace(host, std::move(resolved)).first->second;
}

// Listings are checked against the folder's times when used, but folders_ and drives_ are believed
// without a look. They have to be dropped when folders may have come, gone or moved.
void HostFileSystem::forgetCachedLookups() {
  listings_.clear();
  folders_.clear();
  drives_.clear();
}

// Takes the longest leading part that exists as spelt and matches the rest name by name, so the
// correct part needs no listing. With "/srv/data/maps/a.txt" on disk and "/srv/Data/Maps/a.txt"
// asked for, the first loop stops at "/srv", findNoCase turns "Data" and "Maps" into "data" and
// "maps", and "a.txt" is found by lstat.
std::optional<std::string> HostFileSystem::resolveWalk(const std::string& host) {
  struct stat st {};

  std::string root;
  const std::vector<std::string> parts = Components(host, root);
  // Longest prefix that exists exactly, then resolve the rest without case.
  size_t known = parts.size();
  std::string base;
  struct stat baseStat {};
  for (;;) {
    if (known == 0) {
      base = root;
      if (::stat(root.empty() ? "." : root.c_str(), &baseStat) != 0) return std::nullopt;
      break;
    }
    // Lowered before the first test, so the last part is not tried in this loop and is left for
    // the walk below.
    --known;
    base = root;
    for (size_t i = 0; i < known; ++i) base = Join(base, parts[i]);
    // Back to the top, where the root, or the current folder for a relative path, is tested
    // instead.
    if (known == 0) continue;
    if (::stat(base.c_str(), &baseStat) == 0) break;
  }
  for (size_t i = known; i < parts.size(); ++i) {
    if (!S_ISDIR(baseStat.st_mode)) return std::nullopt;
    const std::string& part = parts[i];
    std::string next = Join(base, part);
    if (::lstat(next.c_str(), &st) != 0) {
      // A listing holds neither of these names, so there is no other spelling to look for.
      if (part == "." || part == "..") return std::nullopt;
      auto actual = findNoCase(base, baseStat, part);
      if (!actual) return std::nullopt;
      next = Join(base, *actual);
    }
    base = std::move(next);
    // Follows links, because this entry is the folder in which the next part is looked up. The
    // last part is not tested, so a dangling link can be the result.
    if (i + 1 < parts.size() && ::stat(base.c_str(), &baseStat) != 0) return std::nullopt;
  }
  return base;
}

PathKind HostFileSystem::kind(const std::string& path) {
  auto host = resolve(path);
  if (!host) return PathKind::Missing;
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return PathKind::Missing;
  if (S_ISDIR(st.st_mode)) return PathKind::Folder;
  // Devices, pipes and sockets have no Windows counterpart; opening a pipe
  // would hang the scan.
  if (S_ISREG(st.st_mode)) return PathKind::File;
  return PathKind::Missing;
}

Result<std::string> HostFileSystem::resolved(const std::string& path) {
  // A lookup can come up empty without a failing system call, and an errno left from earlier would
  // then be reported as its reason.
  errno = 0;
  if (auto host = resolve(path)) return *std::move(host);
  // The failing lookup's reason; a path that resolves to nothing names
  // nothing that is there.
  return Error::FromErrno(errno != 0 ? errno : ENOENT);
}

Result<std::vector<DirEntry>> HostFileSystem::list(const std::string& folder, const std::string& pattern) {
  auto host = resolved(folder);
  if (!host) return host.error();
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno();
  auto entries = ListFolder(fd, pattern);
  ::close(fd);
  return entries;
}

Result<FolderKey> HostFileSystem::folderKey(const std::string& path) {
  auto host = resolved(path);
  if (!host) return host.error();
  struct stat st {};
  if (::stat(host->c_str(), &st) != 0) return Error::FromErrno();
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno(ENOTDIR);
  char real[PATH_MAX];
  // realpath takes the links out, so paths that reach the folder through different links give the
  // same text in the key.
  if (!::realpath(host->c_str(), real)) return Error::FromErrno();
  return FolderKey{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), real};
}

// Links are followed here, unlike in HostFolder::openRead, which refuses them.
Result<std::unique_ptr<File>> HostFileSystem::openRead(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  // Paths taken from a listing exist as they are spelt: open them straight
  // away, and look without regard to case only when that fails.
  int fd = -1;
  // A path that ends in a slash is left to resolve, which strips the slash first.
  if (auto mapped = mapPath(path); mapped && !mapped->empty() && mapped->back() != '/')
    fd = ::open(mapped->c_str(), kFlags);
  if (fd < 0) {
    auto host = resolve(path);
    if (!host) return Error::FromErrno(ENOENT);
    fd = ::open(host->c_str(), kFlags);
    if (fd < 0) return Error::FromErrno();
  }
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  if (!known || !S_ISREG(st.st_mode)) {
    // Whoever reports the failure says why: a folder, or no plain file.
    const int why = !known ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return Error::FromErrno(why);
  }
  return std::unique_ptr<File>(std::make_unique<HostFile>(fd, static_cast<int64_t>(st.st_size)));
}

Result<std::unique_ptr<File>> HostFileSystem::openReadWrite(const std::string& path) {
  auto host = resolved(path);
  if (!host) return host.error();
  const int fd = ::open(host->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno();
  struct stat st {};
  // A read-only file cannot be opened for writing on Windows, whoever asks.
  const int why = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : IsReadOnly(st) ? EACCES : 0;
  if (why != 0) {
    ::close(fd);
    return Error::FromErrno(why);
  }
  return std::unique_ptr<File>(std::make_unique<HostFile>(fd));
}

// Opens a file for writing, emptied if it is there already. Its folder must exist; makeFolderPath
// can make it beforehand. A file found under another case keeps its name: writing "readme.txt"
// where "README.TXT" stands refills that file instead of making a second one beside it.
Result<std::unique_ptr<File>> HostFileSystem::createOrReplace(const std::string& path) {
  const auto cut = path.find_last_of('\\');
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string leaf = cut == std::string::npos ? path : path.substr(cut + 1);
  if (leaf.empty() || leaf == "." || leaf == ".." || IsForbiddenWindowsName(leaf)) return Error::FromErrno(EINVAL);

  std::string dir = ".";
  if (!folder.empty()) {
    auto host = resolved(folder);
    if (!host) return host.error();
    dir = *host;
  }
  struct stat dirStat {};
  if (::stat(dir.c_str(), &dirStat) != 0) return Error::FromErrno();
  if (!S_ISDIR(dirStat.st_mode)) return Error::FromErrno(ENOTDIR);
  std::string name = leaf;
  struct stat st {};
  // The exact spelling is tried first, so where two case variants stand side by side the one that
  // was named is replaced.
  if (::lstat(Join(dir, name).c_str(), &st) != 0) {
    if (auto actual = findNoCase(dir, dirStat, leaf)) name = *actual;
  }
  const std::string target = Join(dir, name);
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Error::FromErrno(EISDIR);
    if (S_ISREG(st.st_mode) && IsReadOnly(st)) return Error::FromErrno(EACCES);
    // Replacing a link replaces the link itself; its target is left alone.
    if (S_ISLNK(st.st_mode) && ::unlink(target.c_str()) != 0) return Error::FromErrno();
  }
  // When a link was removed above, O_CREAT now makes a plain file in its place. O_NOFOLLOW makes
  // the open fail if a link stands there again.
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Error::FromErrno();
  return std::unique_ptr<File>(std::make_unique<HostFile>(fd));
}

Status HostFileSystem::deleteFile(const std::string& path) {
  auto host = resolved(path);
  if (!host) return host.error();
  struct stat st {};
  // Looks at the link itself, so that a link to a folder or to a read-only file can be deleted;
  // unlink then leaves its target alone.
  if (::lstat(host->c_str(), &st) != 0) return Error::FromErrno();
  if (S_ISDIR(st.st_mode)) return Error::FromErrno(EISDIR);
  if (S_ISREG(st.st_mode) && IsReadOnly(st)) return Error::FromErrno(EACCES);
  return Checked(::unlink(host->c_str()) == 0);
}

Status HostFileSystem::removeEmptyFolder(const std::string& path) {
  auto host = resolved(path);
  if (!host) return host.error();
  struct stat st {};
  if (::lstat(host->c_str(), &st) != 0) return Error::FromErrno();
  if (!S_ISDIR(st.st_mode)) return Error::FromErrno(ENOTDIR);
  // resolveFolder would go on giving out the path of the removed folder. Listings need no
  // clearing, since they are compared with their folder's times.
  folders_.clear();
  return Checked(::rmdir(host->c_str()) == 0);
}

// Makes the missing folders up to the last backslash; what follows it is taken as a file name.
// "C:\Games\Data\a.txt" provides for Games and Data, but "C:\Games\Data" only for Games. A path
// without a backslash needs no folder and succeeds.
Status HostFileSystem::makeFolderPath(const std::string& path) {
  const auto cut = path.find_last_of('\\');
  if (cut == std::string::npos) return {};
  auto mapped = mapPath(path.substr(0, cut + 1));
  if (!mapped) return Error::FromErrno(ENOENT);
  std::string root;
  const std::vector<std::string> parts = Components(*mapped, root);
  std::string base = root;
  struct stat st {};
  for (const std::string& part : parts) {
    std::string next = Join(base, part);
    if (::stat(next.c_str(), &st) != 0) {
      struct stat dirStat {};
      if (::stat(base.empty() ? "." : base.c_str(), &dirStat) != 0) return Error::FromErrno();
      // A folder spelt in another case is used as it is, instead of making a twin beside it.
      if (auto actual = findNoCase(base, dirStat, part)) {
        next = Join(base, *actual);
      } else if (!IsEntryName(part)) {
        // Only a name about to be made is held to the Windows rules; one that exists as spelt was
        // accepted above.
        return Error::FromErrno(EINVAL);
      } else if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) {
        return Error::FromErrno();
      } else {
        // folders_ may hold the answer that this folder does not exist and would go on giving it.
        folders_.clear();
      }
      // st still holds the failed look at the first spelling. Asking again also shows whether a
      // name that gave EEXIST is a folder.
      if (::stat(next.c_str(), &st) != 0) return Error::FromErrno();
    }
    if (!S_ISDIR(st.st_mode)) return Error::FromErrno(ENOTDIR);
    base = std::move(next);
  }
  return {};
}

Status HostFileSystem::setLastWriteTime(const std::string& path, std::chrono::system_clock::time_point when) {
  auto host = resolved(path);
  if (!host) return host.error();
  const timespec times[2] = {OmittedTime(), ToTimespec(when)};
  // With flags 0 a link is followed, so its target gets the new time.
  return Checked(::utimensat(AT_FDCWD, host->c_str(), times, 0) == 0);
}

Status HostFileSystem::setAttributes(const std::string& path, uint32_t attributes) {
  auto host = resolved(path);
  if (!host) return host.error();
  struct stat st {};
  // stat and chmod both follow links, so the check and the change meet the same file.
  // HostFolder::setAttributes leaves a link alone instead.
  if (::stat(host->c_str(), &st) != 0) return Error::FromErrno();
  // Folders ignore the read-only attribute on Windows.
  if (S_ISDIR(st.st_mode)) return {};
  const mode_t mode = ModeWithAttributes(st.st_mode, attributes);
  return Checked(mode == (st.st_mode & 07777) || ::chmod(host->c_str(), mode) == 0);
}

Result<std::unique_ptr<Folder>> HostFileSystem::openFolder(const std::string& path) {
  auto host = resolved(path);
  if (!host) return host.error();
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Error::FromErrno();
  // The folder gets the path as the caller spelt it, not the host path, so the paths it reports
  // and builds stay in the caller's form.
  return std::unique_ptr<Folder>(std::make_unique<HostFolder>(fd, path, this));
}

std::optional<std::string> HostFileSystem::hostPath(const std::string& path) { return resolve(path); }

}  // namespace kestrel
