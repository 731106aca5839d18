// Shared helpers for the tests: scripted user answers and scratch folders.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/interaction.h"

namespace kestrel::test {

// Records every box and answers from a script; an unscripted question is
// answered No / cancelled.
class ScriptedInteraction : public Interaction {
 public:
  struct Shown {
    std::string kind;  // "message", "askYesNo", "choose", "chooseFile", "wait", "notice"
    std::string title;
    std::string text;
    MessageIcon icon = MessageIcon::None;
    std::string reason;
  };

  using Interaction::message;
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override;
  bool waitUntil(const std::string& text, const std::function<bool()>& ready) override;
  void notice(const std::string& text) override;
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  int choose(const std::string& title, const std::string& text, MessageIcon icon,
             const std::vector<std::string>& buttons) override;
  std::optional<std::string> chooseFile(const std::string& title, const std::string& startFolder,
                                        const std::vector<FileFilter>& filters) override;

  void progress(size_t doneItems, size_t totalItems, uint64_t doneBytes, uint64_t totalBytes) override {
    if (onProgress) onProgress(doneItems, totalItems, doneBytes, totalBytes);
  }

  void working(const std::string& what) override {
    step = what;
    steps.push_back(what);
  }

  std::function<void(size_t, size_t, uint64_t, uint64_t)> onProgress;
  // What the work said it does, the latest and all in order.
  std::string step;
  std::vector<std::string> steps;
  // Runs while a question waits for its answer.
  std::function<void()> whileAsking;
  // Runs once when a wait for another program begins.
  std::function<void()> whileWaiting;
  std::deque<bool> yesNoAnswers;
  std::deque<int> choices;  // -1 when none is left
  std::deque<std::optional<std::string>> fileAnswers;
  std::vector<Shown> shown;
  std::vector<FileFilter> lastFilters;
  std::string lastStartFolder;

  // Texts of the message boxes only, in order.
  std::vector<std::string> messageTexts() const;
};

// A fresh folder below the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The folder as a Windows path text with a trailing separator, usable as
  // CompilerHome: the host path with "/" turned into "\".
  std::string home() const;
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const;
  std::string read(const std::string& relative) const;
  static std::string ReadHost(const std::filesystem::path& file);

 private:
  std::filesystem::path path_;
};

// Every file and folder below root with the content of each file (folders
// map to "<dir>"), for checking that a tree is exactly as it was.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);
// The same with what else a user would notice: each file's date (to the
// second) and whether it is read-only, and links with their targets.
std::map<std::string, std::string> DetailedSnapshot(const std::filesystem::path& root);
// Gives every file below root the same date, so that trees laid at different
// times compare equal.
void SetDates(const std::filesystem::path& root, std::filesystem::file_time_type when);

// An installation below home whose libraries clash in every way: two enabled
// libraries, with a disabled one, names that differ in the case of ASCII
// letters, hidden functions on either side or both, a library declaring a
// name twice, and names whose other letters differ in case (no clash). The
// lines `kestrel conflicts` prints for it, in order.
std::vector<std::string> WriteClashingInstallation(const std::filesystem::path& home);

// A ZIP archive for that installation: library NewLib, and gamma, which
// replaces the installed Gamma. The warnings its plan gives, in order.
std::string ClashingArchive();
std::vector<std::string> ClashingArchiveWarnings();

// Host path text to Windows path text ("/" to "\").
std::string WinPath(const std::filesystem::path& host);

// Points fontconfig at the tests' own fonts and drops the desktop's settings
// that change how texts are set (platform theme, font DPI, scaling), for
// this process and the programs it starts. Call before the application
// object is made.
void UseTestDisplaySettings();

}  // namespace kestrel::test
