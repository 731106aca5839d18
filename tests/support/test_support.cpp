/*
 * Gives the tests known input and ways to observe results: libraries and an archive whose clashes
 * are written out beside them, a scripted user, scratch folders and tree snapshots. The archive's
 * warnings hold only against the installation laid by WriteClashingInstallation, so the two sets
 * of libraries must change together. A scripted question is recorded first, then answered from the
 * front of its queue, so answers must be queued in the order the questions come. Tree snapshots
 * are plain maps, compared before and after an action.
 */
#include "tests/support/test_support.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tools/fixtures/library_builder.h"
#include "tools/fixtures/zip_builder.h"

namespace kestrel::test {

namespace {

// Every function gets the same prototype, so the libraries differ only in names and state. In the
// expected lines below, "ERUP" libraries appear as Enabled and "KCAB" ones as Disabled.
fixtures::LibrarySpec Declaring(std::vector<std::string> names, const std::string& state = "ERUP") {
  fixtures::LibrarySpec spec;
  spec.state = state;
  for (std::string& name : names) {
    fixtures::FunctionSpec function;
    function.name = std::move(name);
    function.prototype = "(x)";
    spec.functions.push_back(std::move(function));
  }
  return spec;
}

}  // namespace

// The returned lines are literals, not computed from the libraries, so a change to either needs
// the other changed by hand. Lines follow the first appearance of each name, in the spelling of
// the first library that has it: Foo, Tool and Shared_private_Cache come from Alpha, then Tool2
// from Delta.
std::vector<std::string> WriteClashingInstallation(const std::filesystem::path& home) {
  using fixtures::BuildLibrary;
  // Listed in this order. Hidden here: Shared_private_Cache (private), Tool2
  // after Tool (a numbered variant), InitDelta (the library's own init).
  fixtures::WriteMainLibrary(home, "Alpha", BuildLibrary(Declaring({"Foo", "Tool", "Shared_private_Cache"})));
  // Foo and FOO count as one name, yet Beta stands only once in the Foo line. BetaOnly has no
  // second declarer and so gets no line.
  fixtures::WriteMainLibrary(home, "Beta", BuildLibrary(Declaring({"Foo", "BetaOnly", "FOO"})));
  // The bytes \xe9 here and \xc9 in Epsilon are the two cases of one Latin-1 letter. Only ASCII
  // letters are matched without regard to case, so no line is expected for the pair.
  fixtures::WriteMainLibrary(home, "Delta", BuildLibrary(Declaring({"Tool", "Tool2", "InitDelta", "Caf\xe9"})));
  fixtures::WriteMainLibrary(home, "Epsilon",
                             BuildLibrary(Declaring({"SHARED_PRIVATE_CACHE", "CAF\xc9", "Epsilon"}, "KCAB")));
  fixtures::WriteMainLibrary(home, "Gamma", BuildLibrary(Declaring({"tool2", "foo"}, "KCAB")));
  return {
      "Foo\tAlpha (Enabled), Beta (Enabled), Gamma (Disabled)",
      "Tool\tAlpha (Enabled), Delta (Enabled)",
      "Shared_private_Cache\tAlpha (Enabled), Epsilon (Disabled)",
      "Tool2\tDelta (Enabled), Gamma (Disabled)",
  };
}

// "gamma" differs from the installed Gamma only in case and still replaces it. Unique clashes with
// nothing, and the text file must give no warning.
std::string ClashingArchive() {
  using fixtures::BuildLibrary;
  return fixtures::BuildZip({
      {.name = "Pack/NewLib", .data = BuildLibrary(Declaring({"FOO", "Shared_private_Cache", "Unique"}))},
      {.name = "Pack/gamma", .data = BuildLibrary(Declaring({"Tool2", "Epsilon"}))},
      {.name = "Pack/readme.txt", .data = "read me"},
  });
}

// Warnings follow the archive's entries, then the functions within each, and keep the archive's
// spelling. Tool2, for example, is installed in Delta and Gamma, but only Delta is named.
std::vector<std::string> ClashingArchiveWarnings() {
  // Gamma is left out: the archive replaces it.
  return {
      "Function FOO of NewLib is already declared by Alpha (Enabled), Beta (Enabled)",
      "Function Shared_private_Cache of NewLib is already declared by Alpha (Enabled), Epsilon (Disabled)",
      "Function Tool2 of gamma is already declared by Delta (Enabled)",
      "Function Epsilon of gamma is already declared by Epsilon (Disabled)",
  };
}

void ScriptedInteraction::message(const std::string& title, const std::string& text, MessageIcon icon,
                                  const std::string& reason) {
  shown.push_back({"message", title, text, icon, reason});
}

// The hook runs before the base class gets ready, so a test can use it to bring about what is
// being waited for.
bool ScriptedInteraction::waitUntil(const std::string& text, const std::function<bool()>& ready) {
  shown.push_back({"wait", "", text, MessageIcon::None, ""});
  if (whileWaiting) whileWaiting();
  return Interaction::waitUntil(text, ready);
}

void ScriptedInteraction::notice(const std::string& text) { shown.push_back({"notice", "", text, MessageIcon::None, ""}); }

int ScriptedInteraction::choose(const std::string& title, const std::string& text, MessageIcon icon,
                                const std::vector<std::string>&) {
  shown.push_back({"choose", title, text, icon, ""});
  // Runs before the queue is looked at, so the hook can still supply the answer to this very
  // question.
  if (whileAsking) whileAsking();
  if (choices.empty()) return -1;
  const int choice = choices.front();
  choices.pop_front();
  return choice;
}

bool ScriptedInteraction::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  shown.push_back({"askYesNo", title, text, icon, ""});
  if (whileAsking) whileAsking();
  if (yesNoAnswers.empty()) return false;
  const bool answer = yesNoAnswers.front();
  yesNoAnswers.pop_front();
  return answer;
}

// An empty queue and a queued nullopt both mean cancelled. Unlike the other questions, this one
// does not run whileAsking.
std::optional<std::string> ScriptedInteraction::chooseFile(const std::string& title, const std::string& startFolder,
                                                           const std::vector<FileFilter>& filters) {
  shown.push_back({"chooseFile", title, "", MessageIcon::None, ""});
  lastFilters = filters;
  lastStartFolder = startFolder;
  if (fileAnswers.empty()) return std::nullopt;
  auto answer = fileAnswers.front();
  fileAnswers.pop_front();
  return answer;
}

std::vector<std::string> ScriptedInteraction::messageTexts() const {
  std::vector<std::string> texts;
  for (const auto& s : shown)
    if (s.kind == "message") texts.push_back(s.text);
  return texts;
}

TempDir::TempDir() {
  // mkdtemp needs the six X at the end and overwrites them in place, so path_ is taken from this
  // buffer only after the call.
  std::string templ = (std::filesystem::temp_directory_path() / "kestrel-test-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

// Errors go to ec, since an exception must not leave a destructor.
TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave read-only files behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Changing permissions follows links and would alter a target outside the folder. A folder
    // gets its rights here before the increment steps into it.
    if (!it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::home() const { return WinPath(path_) + "\\"; }

std::filesystem::path TempDir::write(const std::string& relative, const std::string& bytes) const {
  const auto target = path_ / relative;
  std::filesystem::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return target;
}

std::string TempDir::read(const std::string& relative) const { return ReadHost(path_ / relative); }

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string TempDir::ReadHost(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::map<std::string, std::string> DetailedSnapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    // Links must be tested first, because is_directory follows them and would report a link to a
    // folder as "<dir>".
    if (it->is_symlink(ec)) {
      tree[relative] = "<link to " + fs::read_symlink(it->path(), ec).string() + ">";
    } else if (it->is_directory(ec)) {
      tree[relative] = "<dir>";
    } else {
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
          fs::last_write_time(it->path(), ec).time_since_epoch());
      // Taken from the mode bits rather than by trying to write, so it also holds for root: 0444
      // is read-only, 0644 is not.
      const bool readOnly = (fs::status(it->path(), ec).permissions() & fs::perms::owner_write) == fs::perms::none;
      tree[relative] = TempDir::ReadHost(it->path()) + (readOnly ? " <read-only>" : "") + " <" +
                       std::to_string(seconds.count()) + ">";
    }
  }
  return tree;
}

// Links are skipped because setting the date would reach their targets. Folder dates stay as they
// are; DetailedSnapshot does not record them.
void SetDates(const std::filesystem::path& root, std::filesystem::file_time_type when) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_symlink(ec) && it->is_regular_file(ec)) fs::last_write_time(it->path(), when, ec);
}

// A link to a file is recorded with its target's content, and one to a folder as "<dir>" without
// being entered. A missing root gives an empty map.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    tree[relative] = it->is_directory() ? std::string("<dir>") : TempDir::ReadHost(it->path());
  }
  return tree;
}

// Only separators change, and no drive letter is added: "/tmp/a" becomes "\tmp\a".
std::string WinPath(const std::filesystem::path& host) {
  std::string text = host.string();
  for (char& c : text)
    if (c == '/') c = '\\';
  return text;
}

void UseTestDisplaySettings() {
  ::setenv("FONTCONFIG_FILE", KESTREL_TEST_FONTS_CONF, 1);
  for (const char* name : {"FONTCONFIG_PATH", "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_FONT_DPI",
                           "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                           "QT_ENABLE_HIGHDPI_SCALING", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
    ::unsetenv(name);
}

}  // namespace kestrel::test
