/*
 * Runs a helper program under Wine as a child process and talks to it in binary frames over two
 * pipes, the child's standard input and output. Start launches it, waitReady waits for its
 * greeting, and only then do send, post and focus work. Each of these writes a numbered request
 * and pumps incoming frames until the result with that number arrives. IdeFrameReader cuts the
 * byte stream into frames, and handle sorts them into greeting, results and copied data, which is
 * answered at once. A protocol error, a failed write or the end of the stream ends the bridge for
 * good.
 */
#include "platform/ide/ide_bridge.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace kestrel {

namespace {

// The bytes are widened before the shift, since a byte of 0x80 or more shifted by 24 would not fit
// an int.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint64_t Le64(const unsigned char* p) { return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32; }

// Low byte first, whatever the host's order: 13 is written as 0D 00 00 00.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void Put64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A frame: its length field, then its type and fields.
std::string Frame(uint8_t type, const std::string& fields) {
  std::string out;
  // The length counts the type byte and the fields but not itself. A focus request has 4 + 8 bytes
  // of fields, so its length is 13 and the frame takes 17 bytes.
  Put32(out, static_cast<uint32_t>(1 + fields.size()));
  out += static_cast<char>(type);
  out += fields;
  return out;
}

std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", v);
  return text;
}

// stat follows links, so a link to an executable file counts. A folder does not, though it too may
// carry execute permission.
bool IsProgram(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

const std::vector<std::string>& WineLibraryFolders() {
  static const std::vector<std::string> folders = {"/usr/lib/wine", "/usr/lib/x86_64-linux-gnu/wine",
                                                   "/usr/lib64/wine", "/usr/local/lib/wine"};
  return folders;
}

// How long reap lets the child end by itself before killing it.
constexpr auto kReapWait = std::chrono::milliseconds(2000);

}  // namespace

// Takes bytes in pieces of any size; next finds the frame borders. Once the stream is broken, more
// bytes are dropped, as no later border could be trusted.
void IdeFrameReader::append(const char* bytes, size_t count) {
  if (broken_) return;
  // Taken frames go before the buffer grows.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes, count);
}

// Takes one frame at a time; call it until it returns NeedMore. frame is written only for
// Next::Frame and why only for Next::Broken, a state that stays and gives the same reason on each
// later call.
IdeFrameReader::Next IdeFrameReader::next(IdeFrame& frame, std::string& why) {
  if (broken_) {
    why = why_;
    return Next::Broken;
  }
  const size_t available = buffer_.size() - start_;
  if (available < 4) return Next::NeedMore;
  const auto* head = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
  // The length is judged as soon as its four bytes are there, so a senseless one fails now instead
  // of waiting for data that may never come.
  const uint32_t length = Le32(head);
  auto broken = [&](const std::string& what) {
    broken_ = true;
    why_ = what;
    why = what;
    buffer_.clear();
    start_ = 0;
    return Next::Broken;
  };
  if (length < KESTREL_IDE_MIN_LENGTH || length > KESTREL_IDE_MAX_LENGTH)
    return broken("a frame of " + std::to_string(length) + " bytes");
  if (available - 4 < length) return Next::NeedMore;

  const unsigned char* p = head + 4;
  IdeFrame f;
  // Offsets count from the type byte, so the first field is at p + 1 and a 4-byte field there puts
  // the next at p + 5.
  f.type = p[0];
  switch (f.type) {
    case KESTREL_IDE_READY:
      if (length != KESTREL_IDE_READY_LENGTH) return broken("a READY frame of " + std::to_string(length) + " bytes");
      // In a READY frame the id field carries the protocol version, which handle compares.
      f.id = Le32(p + 1);
      f.window = Le64(p + 5);
      break;
    case KESTREL_IDE_RESULT:
      if (length != KESTREL_IDE_RESULT_LENGTH) return broken("a RESULT frame of " + std::to_string(length) + " bytes");
      f.id = Le32(p + 1);
      f.status = Le32(p + 5);
      f.value = Le64(p + 9);
      if (f.status > KESTREL_IDE_REFUSED) return broken("a RESULT with status " + std::to_string(f.status));
      break;
    case KESTREL_IDE_COPYDATA: {
      if (length < KESTREL_IDE_COPYDATA_HEAD)
        return broken("a COPYDATA frame of " + std::to_string(length) + " bytes");
      f.id = Le32(p + 1);
      f.sender = Le64(p + 5);
      f.code = Le64(p + 13);
      f.byteCount = Le32(p + 21);
      // What follows the fixed fields is the data; its size must agree with the byte count the
      // frame states.
      const uint32_t carried = length - KESTREL_IDE_COPYDATA_HEAD;
      // The data is the byte count's bytes, cut to what a frame holds.
      if (carried != std::min<uint32_t>(f.byteCount, KESTREL_IDE_MAX_COPYDATA))
        return broken("COPYDATA with " + std::to_string(carried) + " bytes for a count of " +
                      std::to_string(f.byteCount));
      // Copied out, so the frame stays valid when the buffer is cleared or erased.
      f.data.assign(reinterpret_cast<const char*>(p + KESTREL_IDE_COPYDATA_HEAD), carried);
      break;
    }
    default:
      return broken("a frame of type " + Hex(f.type));
  }
  // Only the start moves on; append erases the taken bytes later, so many small frames in one
  // chunk do not each shift the buffer.
  start_ += 4 + length;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  }
  frame = std::move(f);
  return Next::Frame;
}

std::string EncodeIdeRequest(uint8_t type, uint32_t request, uint64_t window, uint32_t message) {
  std::string fields;
  Put32(fields, request);
  Put64(fields, window);
  // A focus request has no message field; the reading side must know this from the type.
  if (type != KESTREL_IDE_FOCUS) Put32(fields, message);
  return Frame(type, fields);
}

std::string EncodeIdeReply(uint32_t exchange, uint64_t value) {
  std::string fields;
  Put32(fields, exchange);
  Put64(fields, value);
  return Frame(KESTREL_IDE_REPLY, fields);
}

// This and the two encoders below write the frames IdeFrameReader::next reads, so field order and
// widths must change in both places together.
std::string EncodeIdeReady(uint32_t version, uint64_t window) {
  std::string fields;
  Put32(fields, version);
  Put64(fields, window);
  return Frame(KESTREL_IDE_READY, fields);
}

std::string EncodeIdeResult(uint32_t request, uint32_t status, uint64_t value) {
  std::string fields;
  Put32(fields, request);
  Put32(fields, status);
  Put64(fields, value);
  return Frame(KESTREL_IDE_RESULT, fields);
}

// byteCount is written uncut, even when the data is cut to what a frame holds. data must have at
// least the smaller of byteCount and KESTREL_IDE_MAX_COPYDATA bytes, or the reader rejects the
// frame.
std::string EncodeIdeCopyData(uint32_t exchange, uint64_t sender, uint64_t code, uint32_t byteCount,
                              std::string_view data) {
  std::string fields;
  Put32(fields, exchange);
  Put64(fields, sender);
  Put64(fields, code);
  Put32(fields, byteCount);
  fields.append(data.substr(0, std::min<size_t>({data.size(), byteCount, KESTREL_IDE_MAX_COPYDATA})));
  return Frame(KESTREL_IDE_COPYDATA, fields);
}

std::optional<std::string> FindWineLoader(std::string& whyNot) {
  return FindWineLoader(whyNot, [](const char* name) -> const char* { return std::getenv(name); },
                        WineLibraryFolders());
}

// Looks in order at WINELOADER, PATH and Wine's library folders. The environment and the folders
// are passed in, so the search depends on nothing else but the files. whyNot is set only when
// nothing is found.
std::optional<std::string> FindWineLoader(std::string& whyNot,
                                          const std::function<const char*(const char*)>& environment,
                                          const std::vector<std::string>& libraryFolders) {
  // A WINELOADER that is set decides alone: if it names no program the search fails rather than
  // quietly taking another Wine.
  if (const char* loader = environment("WINELOADER"); loader && *loader) {
    if (IsProgram(loader)) return std::string(loader);
    whyNot = std::string("WINELOADER names no program: ") + loader;
    return std::nullopt;
  }
  std::vector<std::string> path;
  if (const char* text = environment("PATH")) {
    std::string_view rest(text);
    while (true) {
      const size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      // Only absolute entries: the working folder is nobody's choice of Wine.
      if (!entry.empty() && entry.front() == '/') path.emplace_back(entry);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The name is the outer loop, so "wine" anywhere on PATH comes before "wine64": with /a/wine64
  // and /b/wine on "/a:/b", /b/wine is taken.
  for (const char* name : {"wine", "wine64"}) {
    for (const std::string& folder : path)
      if (IsProgram(folder + "/" + name)) return folder + "/" + name;
  }
  for (const std::string& folder : libraryFolders)
    if (IsProgram(folder + "/wine64")) return folder + "/wine64";
  whyNot = "Wine not found (no WINELOADER, no wine or wine64 on PATH or in Wine's library folder)";
  return std::nullopt;
}

std::string BridgeBesideProgram() {
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return "kestrel-ide-bridge.exe";
  // readlink writes no terminating zero; its return value is the length.
  self.resize(static_cast<size_t>(n));
  // The cut keeps the slash: "/opt/k/app" gives "/opt/k/kestrel-ide-bridge.exe".
  return self.substr(0, self.rfind('/') + 1) + "kestrel-ide-bridge.exe";
}

// Returns once the process is started, which does not mean that it answers; waitReady finds that
// out. On failure it returns null with the reason in whyNot and both pipes closed. prefix serves
// only the check below, as the child gets the program's environment unchanged.
std::unique_ptr<IdeBridge> IdeBridge::Start(const std::string& loader, const std::string& bridgeExe,
                                            const std::string& prefix, std::string& whyNot) {
  struct stat st {};
  if (stat(bridgeExe.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    whyNot = "the bridge " + bridgeExe + " is missing";
    return nullptr;
  }
  // Starting Wine on a prefix that does not exist would make one, which
  // takes long and is not ours to do; an IDE under Wine has its prefix.
  if (stat((prefix + "/system.reg").c_str(), &st) != 0) {
    whyNot = "no Wine prefix at " + prefix;
    return nullptr;
  }
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps these ends out of other child processes, where a stray copy would hide the end
  // of the stream. The copies dup2 makes as 0 and 1 do not carry the flag, so the bridge keeps
  // those.
  if (pipe2(toChild, O_CLOEXEC) != 0) {
    whyNot = std::string("no pipe: ") + std::strerror(errno);
    return nullptr;
  }
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    whyNot = std::string("no pipe: ") + std::strerror(errno);
    ::close(toChild[0]);
    ::close(toChild[1]);
    return nullptr;
  }

  // argv wants writable char pointers, hence the copies.
  std::string arg0 = loader;
  std::string arg1 = bridgeExe;
  char* argv[] = {arg0.data(), arg1.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  // The bridge itself writes nothing there; Wine's notes (a missing 32-bit
  // Wine, a prefix brought up to date) are no business of the program's
  // users. docs/ide-link.md tells how to see them.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv, environ);
  // The child's ends must be closed here whether the start worked or not: while this process held
  // fromChild[1], a read would never report that the bridge ended.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    whyNot = "cannot start " + loader + ": " + std::strerror(rc);
    ::close(toChild[1]);
    ::close(fromChild[0]);
    return nullptr;
  }
  fcntl(fromChild[0], F_SETFL, fcntl(fromChild[0], F_GETFL) | O_NONBLOCK);
  return std::make_unique<IdeBridge>(fromChild[0], toChild[1], pid);
}

// Takes ownership of both descriptors and of the child. The read end must not block, because pump
// reads until nothing is left; it is set here for descriptors that did not come from Start.
IdeBridge::IdeBridge(int fromBridge, int toBridge, pid_t child) : from_(fromBridge), to_(toBridge), child_(child) {
  fcntl(from_, F_SETFL, fcntl(from_, F_GETFL) | O_NONBLOCK);
}

// Both pipes are closed before the wait, so a bridge blocked on reading or writing wakes up and
// can end by itself. onEnd_ is not called from here.
IdeBridge::~IdeBridge() {
  close();
  if (from_ >= 0) ::close(from_);
  reap();
}

void IdeBridge::close() {
  alive_ = false;
  if (to_ >= 0) ::close(to_);
  to_ = -1;
}

void IdeBridge::reap() {
  // Without a child there is nothing to wait for, and kill with -1 would signal every process it
  // may reach.
  if (child_ <= 0) return;
  const auto deadline = std::chrono::steady_clock::now() + kReapWait;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = waitpid(child_, nullptr, WNOHANG);
    // Any error but EINTR means there is no such child to wait for any more.
    if (done == child_ || (done < 0 && errno != EINTR)) {
      child_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(child_, SIGKILL);
  // After SIGKILL this wait is short, and it keeps the child from staying behind as a zombie.
  while (waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

// The check and close() come before the callback, so onEnd_ runs at most once and already finds
// the bridge closed. The read end stays open until the destructor.
void IdeBridge::end(const std::string& why) {
  if (!alive_) return;
  close();
  if (onEnd_) onEnd_(why);
}

bool IdeBridge::write(const std::string& frame) {
  if (to_ < 0) return false;
  // A bridge that is gone must not take the program with it by SIGPIPE.
  sigset_t pipeSignal;
  sigset_t old;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // The SIGPIPE a write causes goes to the writing thread, so blocking it in this thread is
  // enough.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
  size_t done = 0;
  int error = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(to_, frame.data() + done, frame.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // A pipe may take only part of a frame; the loop goes on from there, as half a frame would
    // spoil all that follows.
    done += static_cast<size_t>(n);
  }
  if (error == EPIPE) {
    const timespec zero{};
    // The blocked signal is still pending; it is taken here without waiting, or restoring the mask
    // would deliver it.
    sigtimedwait(&pipeSignal, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (error != 0) {
    end("the bridge stopped reading");
    return false;
  }
  return true;
}

// Reads until the pipe is empty and handles each whole frame, without waiting for more. It can be
// entered again from inside handle, when onCopyData_ makes a request; each call has its own frame,
// and next has already removed that frame from the reader.
void IdeBridge::pump() {
  char chunk[16384];
  while (alive_) {
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) reader_.append(chunk, static_cast<size_t>(n));
    IdeFrame frame;
    std::string why;
    // alive_ is checked before each frame because handling the last one may have closed the
    // bridge.
    while (alive_) {
      const IdeFrameReader::Next next = reader_.next(frame, why);
      if (next == IdeFrameReader::Next::NeedMore) break;
      if (next == IdeFrameReader::Next::Broken) {
        end("the bridge sent " + why);
        return;
      }
      handle(frame);
    }
    if (!alive_) return;
    // The end is reported only after the frames already received are handled, so a result sent
    // just before the bridge ended still counts.
    if (n == 0) {
      end(reader_.pending() > 0 ? "the bridge ended in the middle of a frame" : "the bridge ended");
      return;
    }
    if (n < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) end(std::string("reading from the bridge: ") + std::strerror(errno));
      return;
    }
  }
}

void IdeBridge::handle(IdeFrame& frame) {
  // Until the greeting has come nothing else is accepted, and its version must be equal to ours,
  // not merely newer.
  if (!ready_) {
    if (frame.type != KESTREL_IDE_READY) return end("the bridge did not greet first");
    if (frame.id != KESTREL_IDE_PROTOCOL_VERSION)
      return end("the bridge speaks version " + std::to_string(frame.id) + ", not " +
                 std::to_string(KESTREL_IDE_PROTOCOL_VERSION));
    ready_ = true;
    window_ = frame.window;
    return;
  }
  switch (frame.type) {
    case KESTREL_IDE_RESULT: {
      // A result must belong to a request still waiting and may come only once; a second one for
      // the same number ends the bridge.
      const bool awaited = std::find(awaited_.begin(), awaited_.end(), frame.id) != awaited_.end();
      const bool known = std::any_of(results_.begin(), results_.end(), [&](const auto& r) { return r.first == frame.id; });
      if (!awaited || known) return end("the bridge sent a result for no request");
      results_.emplace_back(frame.id, Result{frame.status, frame.value});
      return;
    }
    case KESTREL_IDE_COPYDATA: {
      // Without a handler the reply is 0, so the bridge still gets an answer for this exchange.
      const uint64_t reply = onCopyData_ ? onCopyData_(frame) : 0;
      // The handler may have closed the bridge or seen it end.
      if (alive_) write(EncodeIdeReply(frame.id, reply));
      return;
    }
    default:
      return end("the bridge greeted twice");
  }
}

// Waits up to ms milliseconds, or without limit when ms is negative. Also wakes when the other
// side closes, so pump can then notice the end.
void IdeBridge::waitReadable(int ms) {
  if (!alive_) return;
  pollfd p{from_, POLLIN, 0};
  while (poll(&p, 1, ms) < 0 && errno == EINTR) {
  }
}

// Alternates between pump and waits of at most 10 ms, so whileWaiting is called regularly and can
// keep the program responsive. Running out of time ends the bridge; it cannot be waited for again.
bool IdeBridge::waitReady(std::chrono::milliseconds timeout, const std::function<void()>& whileWaiting) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (alive_ && !ready_) {
    if (std::chrono::steady_clock::now() >= deadline) {
      end("the bridge did not start within " + std::to_string(timeout.count() / 1000) + " s");
      break;
    }
    if (whileWaiting) whileWaiting();
    pump();
    if (!ready_) waitReadable(10);
  }
  return alive_ && ready_;
}

// Blocks until the result comes or the bridge ends, with no time limit. An empty return means
// there is no result; a refusal by the bridge comes back as a Result with its status.
std::optional<IdeBridge::Result> IdeBridge::request(uint8_t type, uint64_t window, uint32_t message) {
  if (!alive_ || !ready_) return std::nullopt;
  const uint32_t id = ++lastRequest_;
  if (!write(EncodeIdeRequest(type, id, window, message))) return std::nullopt;
  awaited_.push_back(id);
  std::optional<Result> result;
  while (true) {
    pump();
    // Results are found by number because requests can nest: while request 1 waits, onCopyData_
    // may send request 2, whose pump may receive both results. Request 2 takes its own, and 1
    // stays in results_ until the outer loop looks.
    const auto it = std::find_if(results_.begin(), results_.end(), [&](const auto& r) { return r.first == id; });
    if (it != results_.end()) {
      result = it->second;
      results_.erase(it);
      break;
    }
    // Checked after the search, so a result that came together with the end is still returned.
    if (!alive_) break;
    waitReadable(-1);
  }
  // Done on every way out of the loop, so a late result with this number counts as unasked for.
  awaited_.erase(std::find(awaited_.begin(), awaited_.end(), id));
  return result;
}

std::optional<IdeBridge::Result> IdeBridge::send(uint64_t window, uint32_t message) {
  return request(KESTREL_IDE_SEND, window, message);
}

std::optional<IdeBridge::Result> IdeBridge::post(uint64_t window, uint32_t message) {
  return request(KESTREL_IDE_POST, window, message);
}

// The 0 is never sent, as EncodeIdeRequest leaves the message out for this type.
std::optional<IdeBridge::Result> IdeBridge::focus(uint64_t window) { return request(KESTREL_IDE_FOCUS, window, 0); }

}  // namespace kestrel
