// Changes to the files of an installation that are all or nothing, even
// across a crash, a failing disk or a power cut, and one at a time across
// programs.
//
// A change holds the lock of the installation folder for as long as it runs.
// New files are written into a staging folder inside the installation folder
// (kChangeFolder), never beside their destinations, so nobody sees them half
// written. Before anything in place changes, a journal there lists every file
// to put in place (with what it holds and the file it replaces), every file
// to delete, every state tag to rewrite and every folder the change made; one
// sync of the file system makes all of that durable, and only then is the
// commit made. The files then go in place by renames, each replacing a file
// in one step, the replaced file kept by a second name until the end.
//
// Whoever takes the lock next (either program at its start, and every change
// before it begins) finds what a change that did not end left: a committed
// change is completed, any other undone, and the staging folder goes. A
// journal that cannot be read or trusted here is left alone, with every file
// it may stand for, until the user settles it (SettlePending).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "change/journal.h"
#include "change/recovery.h"
#include "platform/files/files.h"
#include "platform/result.h"

namespace kestrel {

// What is kept beside an installation's files and must agree with them (its
// record of changes): told, while a change's journal is still there, whether
// the change journalled as journal was completed or taken back. Should it
// fail, the journal stays and the next start tells it again, so it must
// bear being told twice.
using ChangeWitness =
    std::function<Status(FileSystem& fs, const std::string& home, const FileIdentity& journal, bool completed)>;
// For every change from now on, in this program.
void SetChangeWitness(ChangeWitness witness);

// Who keeps the copies a completed change made of the files it replaced or
// deleted (its record's store), offered them as a KeptCopiesTaker is, with
// the installation folder (open under the lock). What it leaves in the
// staging folder goes with it.
using KeptCopiesKeeper = std::function<void(FileSystem& fs, const std::string& home, Folder& homeFolder,
                                            const FileIdentity& journal, Folder& staging,
                                            const std::vector<KeptFile>& kept)>;
// For every change from now on, in this program.
void SetKeptCopiesKeeper(KeptCopiesKeeper keeper);

// What a change is about to do, as the journal holds it, for whoever keeps
// its rows beside it.
struct ChangeView {
  ChangeKind kind;
  FileIdentity journal;
  const Placements& placements;
  const std::vector<Removal>& removals;
  const std::vector<TagSwitch>& switches;
};

// Waits while another program holds the lock: calls tryAgain until it
// returns true (the lock is taken) or gives up, returning false then.
using LockWaiter = std::function<bool(const std::function<bool()>& tryAgain)>;

class InstallationLock {
 public:
  // Takes the lock of the installation folder home (a Windows path text,
  // ending in a separator), waiting through wait while another program holds
  // it; without wait a held lock is an error at once. Then completes or
  // undoes what a change that did not end left behind, telling progress how
  // far that has come.
  static Result<std::unique_ptr<InstallationLock>> Take(FileSystem& fs, const std::string& home, const LockWaiter& wait,
                                                        const StepProgress& progress = {});

  Folder& home() { return *home_; }
  FileSystem& files() { return fs_; }
  const std::string& homePath() const { return homePath_; }
  // Tells the change witness, when there is one, how the change journalled
  // as journal ended.
  Status witness(const FileIdentity& journal, bool completed);
  // Offers the kept copies of a completed change to the keeper, when there is one.
  void keep(const FileIdentity& journal, Folder& staging, const std::vector<KeptFile>& kept);
  const Recovery& recovery() const { return recovery_; }

 private:
  InstallationLock(FileSystem& fs, std::unique_ptr<Folder> home, std::string path)
      : fs_(fs), home_(std::move(home)), homePath_(std::move(path)) {}

  FileSystem& fs_;
  std::unique_ptr<Folder> home_;
  std::string homePath_;
  Recovery recovery_;
};

class FileChange {
 public:
  // Begins a change of the installation whose lock is held: the staging
  // folder and the journal are made. Fails when an earlier change is still
  // pending there.
  static Result<std::unique_ptr<FileChange>> Begin(InstallationLock& lock, ChangeKind kind);
  // A change that was not committed is undone.
  ~FileChange();
  FileChange(const FileChange&) = delete;
  FileChange& operator=(const FileChange&) = delete;

  // Installing: writes fileName into folder (relative to the installation
  // folder, "\" separators; made with its missing parents). write fills the
  // new file. A file of that name spelt in another case is the one replaced,
  // keeping its spelling; so is one staged before in this change. Fails,
  // leaving nothing of the item, when the folder cannot be reached without a
  // link or made, the existing file is a folder or read-only, or write fails.
  // attributes (read-only) are the file's once in place.
  // The result numbers the placement (the same for a file staged again).
  Result<size_t> stage(const std::string& folder, const std::string& fileName, uint32_t attributes,
                       const std::function<Status(File&)>& write);
  // Room for this many staged files with names of this many bytes in all:
  // a large change then holds its records without spare room.
  void reserve(size_t files, size_t nameBytes);

  // Uninstalling: the file, or with a trailing "\" the folder (removed only
  // when empty), at relative below the installation folder goes at commit.
  // Fails when what is there cannot be looked at.
  Status remove(const std::string& relative);

  // Enabling and disabling: the state tag of the file at relative, which
  // holds from now, becomes to at commit.
  Status switchTag(const std::string& relative, uint32_t from, uint32_t to);

  // Makes the change durable, then carries it out. Staged files all go in
  // place and tags are all rewritten, or, when one cannot, none is: that
  // step is told to failed (its number among the placements, or among the
  // switches, and why) and the result is an error. Each removal that fails is
  // told to failed (its index) and the others go on; a path that no longer
  // exists is passed over. An error that concerns no one file is the
  // result's.
  Status commit(const std::function<void(size_t, const Error&)>& failed = {});

  // Run once the journal and the staged files are durable, just before the
  // commit: what must agree with the change writes its side of it there. A
  // failure undoes the change.
  void setBeforeCommit(std::function<Status(const ChangeView&)> before);

  // Undoes the change; before commit only.
  void rollback();

  // After a failed commit or rollback: the change could not be settled now
  // (a disk that fails); it stays in the staging folder, every kept copy with
  // it, for the next start to complete or undo.
  bool pending() const;
  // What could not be done, each with its path and reason.
  const std::vector<std::string>& problems() const;

  // Told, as commit carries the change out (or rollback takes it back), how
  // many of its steps are done of all of them: long work can show how far
  // it is.
  void setProgress(std::function<void(size_t done, size_t total)> progress);

  size_t size() const;

 private:
  FileChange(InstallationLock& lock, ChangeKind kind);
  Status prepare(const std::function<void(size_t, const Error&)>& failed);
  Status writeCommit();
  Status apply(const std::function<void(size_t, const Error&)>& failed);
  void takeBack(size_t placed, size_t switched, size_t removed);
  void finish();
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace kestrel
