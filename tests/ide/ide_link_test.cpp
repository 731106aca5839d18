// The IDE link end to end: the window program on its real main window, the
// bridge under Wine, and a stand-in IDE (stand_in_ide.c) under the same Wine
// that answers as each case needs and records what it received. All tests
// share one Wine prefix of their own, made headless at the start of the run.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/ide_link.h"
#include "app/manager.h"
#include "platform/files/host_files.h"
#include "platform/ide/ide_bridge.h"
#include "tests/support/test_support.h"
#include "tools/fixtures/library_builder.h"
#include "ui/main_window.h"
#include "ui/report_list.h"
#include "ui/widgets.h"

extern char** environ;

namespace kestrel {
namespace {

namespace fs = std::filesystem;
using namespace ui;
using SteadyClock = std::chrono::steady_clock;

// Runs a program to its end; false when it failed or outlasted the time.
bool Run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
  const auto deadline = SteadyClock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One Wine prefix for the whole run, with the null display driver (no X
// server needed) and no first-start dialogs. Its server is kept running, so
// each Wine program starts in a fraction of a second.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (std::string(KESTREL_STAND_IN_EXE).empty()) {
      why = "x86_64-w64-mingw32-gcc was not found when the build was configured: no bridge and no stand-in IDE";
      return;
    }
    auto found = FindWineLoader(why);
    if (!found) return;
    loader = *found;
    dir = std::make_unique<test::TempDir>();
    prefix = (dir->path() / "prefix").string();
    dir->write("prefix/user.reg",
               "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
               "[Software\\\\Wine\\\\Drivers]\n\"Graphics\"=\"null\"\n");
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    for (const std::string& candidate : {fs::path(loader).parent_path().string() + "/wineserver",
                                         std::string("/usr/lib/wine/wineserver"),
                                         std::string("/usr/lib/x86_64-linux-gnu/wine/wineserver"),
                                         std::string("/usr/bin/wineserver")}) {
      if (access(candidate.c_str(), X_OK) == 0) {
        server = candidate;
        break;
      }
    }
    const auto begin = SteadyClock::now();
    // The registry files are written when the server ends; the bridge wants them.
    if (!Run({loader, "wineboot", "--init"}, std::chrono::seconds(180)) ||
        (!server.empty() && !Run({server, "-w"}, std::chrono::seconds(60))) ||
        !fs::exists(prefix + "/system.reg")) {
      failure = "could not make a Wine prefix in " + prefix;
      return;
    }
    // Kept for the gaps between tests; it ends by itself if the run is cut short.
    if (!server.empty()) Run({server, "-p30"}, std::chrono::seconds(30));
    std::fprintf(stderr, "Wine prefix made in %.1f s with %s\n",
                 std::chrono::duration<double>(SteadyClock::now() - begin).count(), loader.c_str());
  }

  void TearDown() override {
    if (!server.empty() && dir) Run({server, "-k"}, std::chrono::seconds(30));
    dir.reset();
  }

  std::string why;      // why the Wine tests cannot run here
  std::string failure;  // Wine is here but did not work
  std::string loader;
  std::string server;
  std::string prefix;
  std::unique_ptr<test::TempDir> dir;
};

WineEnvironment* const Wine = static_cast<WineEnvironment*>(::testing::AddGlobalTestEnvironment(new WineEnvironment));

// Only against a hang: Wine under a loaded machine can be slow, and no test
// here asserts how fast anything is.
constexpr int kHangMs = 120000;

// Takes the Qt events, as the program's own loop would, until done() holds
// (false after kHangMs).
bool PumpUntil(const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > kHangMs) return false;
    QCoreApplication::processEvents();
    QThread::msleep(2);
  }
  return true;
}

std::string Hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The stand-in IDE under Wine: commands in, records out.
class StandInIde {
 public:
  StandInIde() {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string exe = KESTREL_STAND_IN_EXE;
    char* argv[] = {const_cast<char*>(Wine->loader.c_str()), const_cast<char*>(exe.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    reader_ = std::thread([this, from = out[0]] { readLines(from); });
    // window stays 0 when it does not start.
    if (waitLine([](const std::string& l) { return l.rfind("window ", 0) == 0; }))
      window = std::stoull(lines()[0].substr(7));
  }

  ~StandInIde() {
    if (to_ >= 0) close(to_);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (SteadyClock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader_.join();
  }

  // A command; waits (taking Qt events) until the IDE has taken it.
  void command(const std::string& line) {
    const size_t before = countOf("ok");
    const std::string text = line + "\n";
    ASSERT_EQ(write(to_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_TRUE(PumpUntil([&] { return countOf("ok") > before || countOf("bad command") > 0; })) << line;
    ASSERT_EQ(countOf("bad command"), 0u) << line;
  }

  // Sends a WM_COPYDATA and waits, taking Qt events, until it was answered:
  // the reply.
  int64_t send(uint32_t code, const std::string& sender, const std::string& data) {
    const size_t before = sentCount();
    command("send " + HexNumber(code) + " " + sender + " " + Hex(data));
    if (!PumpUntil([&] { return sentCount() > before; })) return -1;
    const std::string last = records(true).back();
    return std::stoll(last.substr(last.rfind(' ') + 1));
  }

  // What the IDE recorded, without "ok"; "recv" lines without their lParam
  // (the bridge's window, see windows()). Only lines after the mark, if one
  // was set.
  std::vector<std::string> records(bool sentOnly = false) const {
    std::vector<std::string> out;
    const std::vector<std::string> all = lines();
    for (size_t i = mark_; i < all.size(); ++i) {
      std::istringstream words(all[i]);
      std::string kind;
      words >> kind;
      if (kind == "ok" || kind == "window" || (sentOnly && kind != "sent")) continue;
      if (kind == "recv") {
        std::string message, wParam, lParam, fg;
        words >> message >> wParam >> lParam >> fg;
        out.push_back("recv " + message + " " + wParam + " " + fg);
      } else {
        out.push_back(all[i]);
      }
    }
    return out;
  }
  // The lParams of the messages received.
  std::set<std::string> windows() const {
    std::set<std::string> out;
    for (const std::string& line : lines()) {
      std::istringstream words(line);
      std::string kind, message, wParam, lParam;
      words >> kind >> message >> wParam >> lParam;
      if (kind == "recv") out.insert(lParam);
    }
    return out;
  }
  void setMark() { mark_ = lines().size(); }
  bool waitRecord(const std::string& record) {
    return PumpUntil([&] {
      const auto r = records();
      return std::find(r.begin(), r.end(), record) != r.end();
    });
  }

  uint64_t window = 0;

 private:
  static std::string HexNumber(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", v);
    return text;
  }
  void readLines(int from) {
    std::string partial;
    char chunk[4096];
    while (true) {
      const ssize_t n = read(from, chunk, sizeof chunk);
      if (n <= 0) break;
      std::lock_guard<std::mutex> hold(mutex_);
      for (ssize_t i = 0; i < n; ++i) {
        if (chunk[i] == '\n') {
          lines_.push_back(partial);
          partial.clear();
        } else if (chunk[i] != '\r') {
          partial += chunk[i];
        }
      }
    }
    close(from);
  }
  bool waitLine(const std::function<bool(const std::string&)>& match) {
    return PumpUntil([&] {
      for (const std::string& l : lines())
        if (match(l)) return true;
      return false;
    });
  }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
  }
  size_t countOf(const std::string& line) const {
    const auto all = lines();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  size_t sentCount() const { return records(true).size(); }

  pid_t pid_ = -1;
  int to_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  size_t mark_ = 0;
};

// The program's clock: each look at it finds it 1 ms later, so a wait of the
// program lasts as many looks as it is long, whatever the machine's pace.
// Remembers the first and the last look, and runs a task once the time has
// come.
class SteppingClock {
 public:
  std::chrono::steady_clock::time_point look() {
    now_ += std::chrono::milliseconds(1);
    if (!first_) first_ = now_;
    last_ = now_;
    if (task_ && now_ - *first_ >= taskAt_) std::exchange(task_, nullptr)();
    return now_;
  }
  // From the first look to the last.
  std::chrono::milliseconds span() const {
    return first_ ? std::chrono::duration_cast<std::chrono::milliseconds>(last_ - *first_) : std::chrono::milliseconds(0);
  }
  void at(std::chrono::milliseconds after, std::function<void()> task) {
    taskAt_ = after;
    task_ = std::move(task);
  }

 private:
  std::chrono::steady_clock::time_point now_;
  std::optional<std::chrono::steady_clock::time_point> first_;
  std::chrono::steady_clock::time_point last_;
  std::chrono::milliseconds taskAt_{0};
  std::function<void()> task_;
};

// Records the boxes, and lets a test look around while one is open.
class BoxRecorder : public test::ScriptedInteraction {
 public:
  using ScriptedInteraction::message;
  void message(const std::string& title, const std::string& text, MessageIcon icon,
               const std::string& reason) override {
    ScriptedInteraction::message(title, text, icon, reason);
    if (whileShown) whileShown(text);
  }
  std::function<void(const std::string&)> whileShown;
};

// Lines of standard error that the program wrote.
std::vector<std::string> ProgramLines(const std::string& stderrText) {
  std::vector<std::string> out;
  std::istringstream in(stderrText);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("kestrel-manager:", 0) == 0) out.push_back(line);
  return out;
}

// Two installations: "PB" that the IDE names, with IdeLib, and "Found" that
// discovery finds in the registry, with FoundLib. Both are Wine paths on
// drive Z:, as an IDE under Wine names folders.
class IdeLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Wine->why.empty()) GTEST_SKIP() << "IDE link tests need Wine and mingw-w64: " << Wine->why;
    ASSERT_TRUE(Wine->failure.empty()) << Wine->failure;
    fixtures::WriteMainLibrary(dir.path() / "PB", "IdeLib", fixtures::BuildLibrary({}));
    fixtures::WriteMainLibrary(dir.path() / "Found", "FoundLib", fixtures::BuildLibrary({}));
    dir.write("registry/system.reg",
              "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
              "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\PureBasic_is1] 1700000000\n"
              "\"InstallLocation\"=\"" +
                  Escaped(foundHome()) + "\"\n");
    // The view opens its files when it is made.
    registry = std::make_unique<Registry>((dir.path() / "registry").string());
    ide = std::make_unique<StandInIde>();
    ASSERT_NE(ide->window, 0u) << "the stand-in IDE did not start";
  }

  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
  }
  std::string ideHome() const { return "Z:" + test::WinPath(dir.path() / "PB") + "\\"; }
  std::string foundHome() const { return "Z:" + test::WinPath(dir.path() / "Found") + "\\"; }

  // Starts the program as the IDE launches it; how long it waited for the
  // IDE's answer on its clock.
  std::chrono::milliseconds start(uint64_t ideWindow) {
    manager = std::make_unique<Manager>(files, ui, *registry);
    manager->setIdeConnector(IdeLink::WineConnector(KESTREL_BRIDGE_EXE));
    manager->setClock([this] { return clock.look(); });
    manager->start({"jaPBe", std::to_string(ideWindow), "x"});
    return clock.span();
  }
  std::chrono::milliseconds start() { return start(ide->window); }
  std::string title() const { return manager->window()->windowTitle().toStdString(); }
  ReportList* list() const { return manager->window()->libraryList(); }
  std::string firstRow() const { return list()->rowCount() ? list()->cellText(0, 0) : ""; }
  void disableFirstLibrary() {
    manager->window()->enableButton()->click();
    ASSERT_EQ(manager->librariesChanged(), true);
  }

  test::TempDir dir;
  HostFileSystem files{Wine->prefix};
  BoxRecorder ui;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<StandInIde> ide;
  SteppingClock clock;
  std::unique_ptr<Manager> manager;
};

// How long the program waits for the IDE's folder.
enum class Waits {
  No,
  ForTheAnswer,  // until it comes, within the time allowed
  Whole,         // the whole time allowed, and not a look longer
};

// How the IDE answers the folder request, and what the program then does.
struct FolderCase {
  const char* name;
  std::vector<std::string> script;  // IDE commands; FOLDER is the IDE's folder, in hex
  bool ideFolder;                   // the IDE's folder is taken, else discovery decides
  Waits waits;
  std::vector<std::string> records;
  bool clickWhileWaiting = false;
};

void PrintTo(const FolderCase& c, std::ostream* out) { *out << c.name; }

class FolderAnswer : public IdeLinkTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(FolderAnswer, DecidesTheCompilerFolder) {
  const FolderCase& c = GetParam();
  for (std::string line : c.script) {
    const size_t at = line.find("FOLDER");
    if (at != std::string::npos) line.replace(at, 6, Hex(ideHome()));
    ide->command(line);
  }
  // A click while the program waits for the answer is lost.
  bool clicked = false;
  if (c.clickWhileWaiting) {
    clock.at(IdeLink::kAnswerWait / 2, [&] {
      QTimer::singleShot(0, [&] {
        clicked = true;
        QTest::mouseClick(manager->window()->installButton(), Qt::LeftButton);
      });
    });
  }
  const std::chrono::milliseconds waited = start();
  EXPECT_EQ(clicked, c.clickWhileWaiting);
  const std::string home = c.ideFolder ? ideHome() : foundHome();
  EXPECT_EQ(title(), "Kestrel Manager - " + home);
  EXPECT_EQ(firstRow(), c.ideFolder ? "IdeLib" : "FoundLib");
  switch (c.waits) {
    case Waits::No:
      EXPECT_EQ(waited.count(), 0);
      break;
    case Waits::ForTheAnswer:
      EXPECT_GT(waited.count(), 0);
      EXPECT_LE(waited, IdeLink::kAnswerWait);
      break;
    case Waits::Whole:
      EXPECT_GT(waited, IdeLink::kAnswerWait);
      EXPECT_LE(waited, IdeLink::kAnswerWait + std::chrono::milliseconds(1));
      break;
  }
  ASSERT_TRUE(ide->waitRecord(c.records.back()));
  EXPECT_EQ(ide->records(), c.records);
  EXPECT_EQ(ide->windows().size(), 1u) << "one window stands in for the main window";
  for (const auto& shown : ui.shown) EXPECT_NE(shown.kind, "chooseFile");
}

INSTANTIATE_TEST_SUITE_P(
    IdeLink, FolderAnswer,
    ::testing::Values(
        // The answer comes while the request is being sent: no wait.
        FolderCase{"DuringTheSend", {"on 41e 41e ide FOLDER"}, true, Waits::No,
                   {"recv 41e 0 fg=0", "sent 41e 1", "done 41e"}},
        FolderCase{"After200Ms", {"after 41e 200 41e ide FOLDER"}, true, Waits::ForTheAnswer,
                   {"recv 41e 0 fg=0", "done 41e", "sent 41e 1"}},
        // The request answered with 0: no wait, discovery; the late folder is ignored.
        FolderCase{"RequestAnsweredWith0", {"reply 41e 0", "after 41e 100 41e ide FOLDER"}, false, Waits::No,
                   {"recv 41e 0 fg=0", "done 41e", "sent 41e 1"}},
        // Nonzero, then nothing: 5000 ms, then discovery.
        FolderCase{"NeverAnswered", {}, false, Waits::Whole, {"recv 41e 0 fg=0", "done 41e"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(IdeLinkTest, TextsFromTheIdeAreShownAndAnswered) {
  ide->command("on 41e 41e ide " + Hex(ideHome()));
  start();
  ASSERT_EQ(title(), "Kestrel Manager - " + ideHome());
  ui.whileShown = [&](const std::string&) {
    // The IDE's send is still waiting while the box is open.
    const size_t answered = ide->records(true).size();
    QThread::msleep(300);
    EXPECT_EQ(ide->records(true).size(), answered) << "answered before the box was closed";
  };
  struct Case {
    uint32_t code;
    std::string sender;
    std::string data;
    int64_t reply;
    const char* shown;  // the box's text, nullptr for no box
  };
  const Case cases[] = {
      {6, "ide", "Compiling ...", 1, "Compiling ..."},
      {7, "ide", "\xFF", 1, nullptr},  // the single 0xFF byte shows nothing
      {8, "ide", "Line one\r\nLine two", 1, "Line one\r\nLine two"},
      {9, "ide", std::string("cut\0hidden", 10), 1, "cut"},
      {10, "ide", "Gr\xFC\xDF", 1, "Gr\u00FC\u00DF"},  // Windows-1252
      {8, "ide", "\xFF\xFF", 1, "\u00FF\u00FF"},
      {8, "", "", 1, ""},  // no data at all: an empty box
      {0x41D, "ide", "x", 0, nullptr},
      {5, "ide", "x", 0, nullptr},
      {11, "ide", "x", 0, nullptr},
      {8, "4660", "from another window", 0, nullptr},  // wParam is not the IDE's window
      {0x41E, "ide", "C:\\Elsewhere\\", 1, nullptr},  // a late folder changes nothing
  };
  for (const Case& c : cases) {
    ui.shown.clear();
    EXPECT_EQ(ide->send(c.code, c.sender.empty() ? "ide" : c.sender, c.data), c.reply) << std::hex << c.code;
    if (c.shown) {
      ASSERT_EQ(ui.shown.size(), 1u) << c.shown;
      EXPECT_EQ(ui.shown[0].title, "jaPBe");
      EXPECT_EQ(ui.shown[0].text, c.shown);
      EXPECT_EQ(ui.shown[0].icon, MessageIcon::None);
    } else {
      EXPECT_TRUE(ui.shown.empty()) << std::hex << c.code;
    }
  }
  EXPECT_EQ(title(), "Kestrel Manager - " + ideHome());
  EXPECT_EQ(manager->installation().home(), ideHome());
}

TEST_F(IdeLinkTest, ClosingWithoutChangesSaysFarewellOnly) {
  ide->command("on 41e 41e ide " + Hex(ideHome()));
  start();
  ide->setMark();
  manager->closeApplication();
  ASSERT_TRUE(ide->waitRecord("done 412"));
  // Focus and foreground went to the IDE before the farewell arrived.
  EXPECT_EQ(ide->records(), (std::vector<std::string>{"recv 412 0 fg=1", "done 412"}));
  EXPECT_EQ(firstRow(), "IdeLib");
  EXPECT_EQ(manager->window()->closeButton()->text(), "Close");
}

TEST_F(IdeLinkTest, ClosingAfterChangesRestartsTheCompiler) {
  ide->command("on 41e 41e ide " + Hex(ideHome()));
  // While the IDE handles the restart request it sends a text: the window
  // shows the closing state by then.
  ide->command("on 420 8 ide " + Hex("Compiler restarted"));
  start();
  disableFirstLibrary();
  std::vector<std::string> seen;
  ui.whileShown = [&](const std::string& text) {
    seen = {text, list()->cellText(0, 0), manager->window()->infoList()->cellText(0, 0),
            manager->window()->closeButton()->text().toStdString()};
    EXPECT_EQ(list()->rowCount(), 1);
    EXPECT_EQ(manager->window()->infoList()->rowCount(), 1);
  };
  ide->setMark();
  manager->closeApplication();
  ASSERT_TRUE(ide->waitRecord("done 412"));
  EXPECT_EQ(seen, (std::vector<std::string>{"Compiler restarted", "Restarting compiler ...", "Restarting compiler ...",
                                            "Closing..."}));
  EXPECT_EQ(ide->records(), (std::vector<std::string>{"recv 420 0 fg=0", "sent 8 1", "done 420", "recv 412 0 fg=1",
                                                      "done 412"}));
  EXPECT_EQ(ide->windows().size(), 1u);
}

TEST_F(IdeLinkTest, IdeWindowThatNoLongerExists) {
  const uint64_t gone = ide->window;
  ide->command("destroy");
  ide->setMark();
  testing::internal::CaptureStderr();
  EXPECT_EQ(start(gone).count(), 0);
  EXPECT_EQ(title(), "Kestrel Manager - " + foundHome());
  disableFirstLibrary();
  manager->closeApplication();
  EXPECT_EQ(firstRow(), "Restarting compiler ...");
  EXPECT_EQ(manager->window()->closeButton()->text(), "Closing...");
  EXPECT_FALSE(manager->window()->isVisible());
  // Wine and the bridge work; the IDE is just gone: nothing to say.
  EXPECT_TRUE(ProgramLines(testing::internal::GetCapturedStderr()).empty());
  QThread::msleep(200);
  EXPECT_TRUE(ide->records().empty());
}

TEST_F(IdeLinkTest, BridgeThatDiesIsAnIdeThatIsGone) {
  ide->command("on 41e 41e ide " + Hex(ideHome()));
  testing::internal::CaptureStderr();
  start();
  disableFirstLibrary();
  ide->command("kill");
  ASSERT_TRUE(PumpUntil([&] { return !manager->ideLink() || !manager->ideLink()->linked(); }));
  EXPECT_EQ(ide->send(8, "ide", "anyone there?"), 0);
  EXPECT_TRUE(ui.shown.empty());
  ide->setMark();
  manager->closeApplication();
  EXPECT_EQ(firstRow(), "Restarting compiler ...");
  const auto lines = ProgramLines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "kestrel-manager: the link to the IDE ended: the bridge ended");
  QThread::msleep(200);
  EXPECT_TRUE(ide->records().empty());
}

// Needs neither Wine nor the bridge.
TEST(IdeLinkWithoutBridge, BehavesAsAnIdeThatDoesNotAnswer) {
  test::TempDir dir;
  fixtures::WriteMainLibrary(dir.path() / "Found", "FoundLib", fixtures::BuildLibrary({}));
  const std::string found = test::WinPath(dir.path() / "Found") + "\\";
  std::string escaped;
  for (char c : found) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  dir.write("registry/system.reg",
            "WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n"
            "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\PureBasic_is1] 1700000000\n"
            "\"InstallLocation\"=\"" + escaped + "\"\n");
  HostFileSystem files((dir.path() / "prefix").string());
  test::ScriptedInteraction ui;
  Registry registry((dir.path() / "registry").string());
  Manager manager(files, ui, registry);
  const std::string bridge = (dir.path() / "missing" / "kestrel-ide-bridge.exe").string();
  manager.setIdeConnector(IdeLink::WineConnector(bridge));

  testing::internal::CaptureStderr();
  manager.start({"jaPBe", "65600", "x"});
  EXPECT_EQ(manager.window()->windowTitle().toStdString(), "Kestrel Manager - " + found);
  manager.window()->enableButton()->click();
  ASSERT_EQ(manager.librariesChanged(), true);
  manager.closeApplication();
  const auto lines = ProgramLines(testing::internal::GetCapturedStderr());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].rfind("kestrel-manager: no link to the IDE: ", 0) == 0) << lines[0];
  // The bridge is checked first when Wine is there.
  std::string whyNot;
  if (FindWineLoader(whyNot)) {
    EXPECT_EQ(lines[0], "kestrel-manager: no link to the IDE: the bridge " + bridge + " is missing");
  }
  // Closing goes its usual way, the IDE steps failing silently.
  EXPECT_EQ(manager.window()->libraryList()->cellText(0, 0), "Restarting compiler ...");
  EXPECT_FALSE(manager.window()->isVisible());
}

}  // namespace
}  // namespace kestrel
