// Files written under temporary names beside their destinations and moved
// into place together: an installation puts down every file or none. The
// files it replaces are kept until the last move succeeded and put back when
// a move fails, and folders it had to create go again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace kestrel {

class StagedFiles {
 public:
  explicit StagedFiles(FileSystem& fs);
  // Whatever was not committed is rolled back.
  ~StagedFiles();
  StagedFiles(const StagedFiles&) = delete;
  StagedFiles& operator=(const StagedFiles&) = delete;

  // Writes fileName into folder, which is created with its missing parents:
  // write fills a new temporary file there. A file of that name spelt in
  // another case is the one replaced, keeping its spelling. False, leaving
  // nothing behind, when the folder or the file cannot be made, write fails,
  // or the existing file is a folder or read-only and cannot be replaced.
  // attributes are given to the file once it is in place.
  bool stage(const std::string& folder, const std::string& fileName, uint32_t attributes,
             const std::function<bool(File&)>& write);

  // Moves every staged file into place, in the order staged. False when a
  // move failed; then everything is as it was before the first stage, and
  // failedItem (if given) is the index of the stage whose move failed.
  bool commit(size_t* failedItem = nullptr);

  // Removes the temporary files and the folders made; only before commit.
  void rollback();

  size_t size() const { return items_.size(); }

 private:
  struct FolderState {
    std::string path;
    bool usable = false;  // found or made; its handle may be closed for a while
    std::unique_ptr<Folder> handle;
    std::unordered_map<std::string, std::string> names;  // folded -> as on disk or staged
  };
  struct Item {
    FolderState* folder = nullptr;
    std::string temporary;
    std::string final;
    std::string backup;
    uint32_t attributes = 0;
    bool replaces = false;  // a file of that name was there, or staged before
    bool placed = false;
  };

  FolderState* folderFor(const std::string& folder);
  FolderState* folderForPath(const std::string& folder);
  void listInto(FolderState& state);
  FolderState* remember(const std::string& key, std::unique_ptr<FolderState> state);
  FolderState* remember(const std::string& key, FolderState* alias);
  Folder* handle(FolderState& state);
  std::string freeName(Folder& folder, const char* suffix);
  std::unique_ptr<File> createTemporary(Folder& folder, std::string& name);
  void undoFrom(size_t last);
  void removeCreatedFolders();

  FileSystem& fs_;
  std::vector<std::unique_ptr<FolderState>> owned_;
  std::unordered_map<std::string, FolderState*> folders_;  // folded path; several may name one folder
  std::vector<std::string> created_;                       // in the order made
  std::vector<Item> items_;
  size_t openHandles_ = 0;
  std::string prefix_;  // of temporary names: this process's own
  std::string lastFolder_;  // as given, for the usual run of files into one folder
  FolderState* lastState_ = nullptr;
  bool finished_ = false;
};

}  // namespace kestrel
