// The program's side of the bridge channel without Wine: the frame format
// and its limits, the channel over pipes with a scripted bridge, and where
// the Wine loader is looked for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <thread>

#include "platform/ide/ide_bridge.h"
#include "tests/support/test_support.h"

namespace kestrel {
namespace {

namespace fs = std::filesystem;

// Lays out a number low byte first by shifting, whatever the host's own byte order: 65537
// (0x10001) becomes 01 00 01 00.
std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Feeds the bytes to one reader in pieces of cut bytes and collects the frames, stopping at the
// first broken one with its reason in broken. cut must not be zero, or the loop would never
// advance.
std::vector<IdeFrame> ReadAll(const std::string& bytes, size_t cut, std::string* broken = nullptr) {
  IdeFrameReader reader;
  std::vector<IdeFrame> frames;
  // The reader is drained after each piece, because one piece may complete several frames, or
  // none.
  for (size_t at = 0; at < bytes.size(); at += cut) {
    reader.append(bytes.data() + at, std::min(cut, bytes.size() - at));
    IdeFrame frame;
    std::string why;
    IdeFrameReader::Next next;
    while ((next = reader.next(frame, why)) == IdeFrameReader::Next::Frame) frames.push_back(frame);
    if (next == IdeFrameReader::Next::Broken) {
      if (broken) *broken = why;
      return frames;
    }
  }
  return frames;
}

TEST(IdeFrames, FramesComeThroughInAnyCut) {
  const std::string big(100000, 'x');
  const std::string stream = EncodeIdeReady(1, 0x10020) + EncodeIdeResult(7, KESTREL_IDE_NO_WINDOW, 0) +
                             EncodeIdeCopyData(3, 0x10042, 8, 5, std::string("Hello", 5)) +
                             EncodeIdeCopyData(4, 0x10042, 6, static_cast<uint32_t>(big.size()), big) +
                             EncodeIdeCopyData(5, 0xFFFFFFFFFFFFFFFFull, 0x41E, 0, "");
  // A cut of 1 splits the length field and all the others; the last cut delivers all five frames
  // in a single append.
  for (size_t cut : {size_t{1}, size_t{7}, size_t{4096}, stream.size()}) {
    const auto frames = ReadAll(stream, cut);
    ASSERT_EQ(frames.size(), 5u) << cut;
    EXPECT_EQ(frames[0].type, KESTREL_IDE_READY);
    EXPECT_EQ(frames[0].window, 0x10020u);
    EXPECT_EQ(frames[1].id, 7u);
    EXPECT_EQ(frames[1].status, KESTREL_IDE_NO_WINDOW);
    EXPECT_EQ(frames[2].data, "Hello");
    EXPECT_EQ(frames[2].sender, 0x10042u);
    // Long data arrives cut to what a frame holds, with its real count.
    EXPECT_EQ(frames[3].byteCount, 100000u);
    EXPECT_EQ(frames[3].data.size(), KESTREL_IDE_MAX_COPYDATA);
    // All 64 bits of the sender must survive, and a frame without data is valid.
    EXPECT_EQ(frames[4].sender, 0xFFFFFFFFFFFFFFFFull);
    EXPECT_EQ(frames[4].code, 0x41Eu);
  }
}

TEST(IdeFrames, MalformedFramesBreakTheStreamForGood) {
  // The 20 bytes that come before the byte count: 4 + 8 + 8. Each case adds its own count, so it
  // can disagree with the data that follows.
  const std::string copyHead = Le32(3) + std::string(8, '\1') + std::string(8, '\0');
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The length counts the type byte too. A RESULT is 1 + 4 + 4 + 8 = 17 bytes, so 18 is one too
  // many. In the last case ten bytes stand for a count of 100000: data may be shorter than its
  // count only when it was cut at the frame's limit.
  const Case cases[] = {
      {"empty frame", Le32(0)},
      {"one byte over the limit", Le32(KESTREL_IDE_MAX_LENGTH + 1)},
      {"huge length", Le32(0xFFFFFFFF)},
      {"unknown type", Le32(1) + "\x7F"},
      {"a request type", EncodeIdeRequest(KESTREL_IDE_SEND, 1, 2, 3)},
      {"short READY", Le32(5) + "\x01" + Le32(1)},
      {"long RESULT", Le32(18) + "\x02" + std::string(17, '\0')},
      {"RESULT status 3", Le32(17) + "\x02" + Le32(1) + Le32(3) + std::string(8, '\0')},
      {"COPYDATA without head", Le32(10) + "\x03" + std::string(9, '\0')},
      {"more data than counted", Le32(KESTREL_IDE_COPYDATA_HEAD + 4) + "\x03" + copyHead + Le32(2) + "abcd"},
      {"less data than counted", Le32(KESTREL_IDE_COPYDATA_HEAD + 2) + "\x03" + copyHead + Le32(4) + "ab"},
      {"cut data of a long count", Le32(KESTREL_IDE_COPYDATA_HEAD + 10) + "\x03" + copyHead + Le32(100000) +
                                       std::string(10, 'a')},
  };
  for (const Case& c : cases) {
    std::string why;
    // A good frame after the bad one is not taken either.
    const auto frames = ReadAll(EncodeIdeReady(1, 5) + c.bytes + EncodeIdeReady(1, 6), 3, &why);
    // Only the good frame ahead of the bad one came through.
    EXPECT_EQ(frames.size(), 1u) << c.name;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

// A bridge played by the test over two pipes.
struct Pipes {
  // Pipe a carries the program's requests to the bridge, pipe b the bridge's frames to the
  // program.
  Pipes() {
    int a[2], b[2];
    EXPECT_EQ(pipe(a), 0);
    EXPECT_EQ(pipe(b), 0);
    bridgeReads = a[0];
    programWrites = a[1];
    programReads = b[0];
    bridgeWrites = b[1];
  }
  // Closes just the bridge's two ends. The program's ends are handed to an IdeBridge and are not
  // closed here.
  ~Pipes() {
    for (int fd : {bridgeReads, bridgeWrites})
      if (fd >= 0) close(fd);
  }
  void write(const std::string& bytes) const {
    ASSERT_EQ(::write(bridgeWrites, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // One request of the program, as the bridge reads it.
  std::string readFrame() const {
    std::string head(4, '\0');
    if (::read(bridgeReads, head.data(), 4) != 4) return {};
    // Takes the low two bytes of the length, which is enough for frames up to 65535 bytes; the
    // requests read here are far shorter. A short read returns an empty string, which then fails
    // the caller's comparison.
    const uint32_t length = static_cast<uint8_t>(head[0]) | static_cast<uint8_t>(head[1]) << 8;
    std::string body(length, '\0');
    if (::read(bridgeReads, body.data(), length) != static_cast<ssize_t>(length)) return {};
    return head + body;
  }
  // Closing the one writing end gives the program an end of file. The -1 keeps the destructor from
  // closing the descriptor a second time.
  void endBridge() {
    close(bridgeWrites);
    bridgeWrites = -1;
  }
  int bridgeReads, bridgeWrites, programReads, programWrites;
};

TEST(IdeBridgeChannel, WmCopyDataDuringASendIsAnsweredFirst) {
  Pipes pipes;
  IdeBridge bridge(pipes.programReads, pipes.programWrites, -1);
  std::vector<std::string> order;
  bridge.setCopyDataHandler([&](const IdeFrame& frame) {
    order.push_back("copydata " + frame.data);
    // This value must come back to the bridge in the reply to frame 9.
    return uint64_t{0x1234};
  });
  pipes.write(EncodeIdeReady(KESTREL_IDE_PROTOCOL_VERSION, 0x777));
  ASSERT_TRUE(bridge.waitReady(std::chrono::seconds(5), nullptr));
  EXPECT_EQ(bridge.window(), 0x777u);

  // send() waits for its result, so the bridge's side has to run on a thread of its own. It holds
  // back the result until it has read the reply to the WM_COPYDATA; a send() that did not answer
  // in between would leave both sides waiting.
  std::thread peer([&] {
    EXPECT_EQ(pipes.readFrame(), EncodeIdeRequest(KESTREL_IDE_SEND, 1, 0x10042, KESTREL_IDE_MSG_FOLDER));
    pipes.write(EncodeIdeCopyData(9, 0x10042, 0x41E, 3, "C:\\"));
    EXPECT_EQ(pipes.readFrame(), EncodeIdeReply(9, 0x1234));
    pipes.write(EncodeIdeResult(1, KESTREL_IDE_DONE, 1));
  });
  const auto result = bridge.send(0x10042, KESTREL_IDE_MSG_FOLDER);
  // Joined before the assertion below: ASSERT_TRUE returns on failure, and destroying a thread
  // that is still joinable ends the program.
  peer.join();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value, 1u);
  EXPECT_EQ(order, std::vector<std::string>{"copydata C:\\"});
}

TEST(IdeBridgeChannel, ABridgeThatBreaksTheFormatOrEndsIsGone) {
  struct Case {
    const char* name;
    // Sent after a valid greeting, so the channel is up when the fault arrives.
    std::string bytes;  // after READY
    bool endBridge;
    const char* why;
  };
  // The last case announces 13 bytes and delivers one, so the end falls inside a frame; in the
  // case before it nothing is pending, and the reason differs.
  const Case cases[] = {
      {"oversized", Le32(KESTREL_IDE_MAX_LENGTH + 1), false, "the bridge sent a frame of 65537 bytes"},
      {"result for no request", EncodeIdeResult(42, 0, 1), false, "the bridge sent a result for no request"},
      {"second greeting", EncodeIdeReady(1, 1), false, "the bridge greeted twice"},
      {"ended", "", true, "the bridge ended"},
      {"ended in a frame", Le32(13) + "\x01", true, "the bridge ended in the middle of a frame"},
  };
  for (const Case& c : cases) {
    Pipes pipes;
    IdeBridge bridge(pipes.programReads, pipes.programWrites, -1);
    std::vector<std::string> ends;
    bridge.setEndHandler([&](const std::string& why) { ends.push_back(why); });
    pipes.write(EncodeIdeReady(KESTREL_IDE_PROTOCOL_VERSION, 1));
    ASSERT_TRUE(bridge.waitReady(std::chrono::seconds(5), nullptr));
    pipes.write(c.bytes);
    if (c.endBridge) pipes.endBridge();
    // The descriptor becomes readable both for new bytes and for an end of file, so this wait
    // covers all the cases.
    bridge.waitReadable(1000);
    bridge.pump();
    EXPECT_FALSE(bridge.alive()) << c.name;
    EXPECT_EQ(bridge.descriptor(), -1) << c.name;
    EXPECT_FALSE(bridge.send(1, KESTREL_IDE_MSG_RESTART)) << c.name;
    // Another pump must not report the end again; the list below has to hold exactly one reason.
    bridge.pump();
    EXPECT_EQ(ends, std::vector<std::string>{c.why}) << c.name;
  }
}

TEST(IdeBridgeChannel, NoGreetingInTimeIsNoBridge) {
  Pipes pipes;
  IdeBridge bridge(pipes.programReads, pipes.programWrites, -1);
  std::string why;
  bridge.setEndHandler([&](const std::string& reason) { why = reason; });
  int waits = 0;
  // The pipes stay open but silent, so only the time limit can end the wait. The callback has to
  // run meanwhile, which waits proves.
  EXPECT_FALSE(bridge.waitReady(std::chrono::milliseconds(50), [&] { ++waits; }));
  EXPECT_GT(waits, 0);
  // The limit is shown in whole seconds, so 50 ms reads as 0.
  EXPECT_EQ(why, "the bridge did not start within 0 s");
}

TEST(WineLoader, LookedForInOrder) {
  test::TempDir dir;
  // Makes a file its owner may execute. plain/wine below is written without this step, so a search
  // has to pass over it.
  auto program = [&](const std::string& relative) {
    const fs::path file = dir.write(relative, "#!/bin/sh\n");
    fs::permissions(file, fs::perms::owner_all);
    return file.string();
  };
  const std::string pathWine = program("bin/wine");
  const std::string pathWine64 = program("bin64/wine64");
  const std::string libWine64 = program("lib/wine/wine64");
  const std::string own = program("own/my-wine");
  dir.write("plain/wine", "not executable");
  const std::string bin = (dir.path() / "bin").string();
  const std::string bin64 = (dir.path() / "bin64").string();
  const std::string plain = (dir.path() / "plain").string();
  // The first folder does not exist; the search must go on to the second.
  const std::vector<std::string> libs = {(dir.path() / "nolib").string(), (dir.path() / "lib/wine").string()};

  struct Case {
    std::map<std::string, std::string> env;
    std::vector<std::string> libraryFolders;
    std::string loader;  // empty: none
  };
  // The order is WINELOADER, then wine in the PATH folders, then wine64 there, then the library
  // folders. In the third case bin64 comes before bin in PATH, yet bin/wine wins over
  // bin64/wine64. An empty WINELOADER counts as unset.
  const Case cases[] = {
      {{{"WINELOADER", own}, {"PATH", bin}}, libs, own},
      {{{"WINELOADER", own + "-missing"}, {"PATH", bin}}, libs, ""},  // the user's choice is not replaced
      {{{"WINELOADER", ""}, {"PATH", plain + ":" + bin64 + ":" + bin}}, libs, pathWine},  // wine before wine64
      {{{"PATH", plain + ":" + bin64}}, libs, pathWine64},
      {{{"PATH", plain}}, libs, libWine64},
      {{{"PATH", "bin:" + plain}}, {}, ""},  // a relative entry is not looked in, even where it leads
      {{}, {}, ""},
  };
  const fs::path before = fs::current_path();
  // From here the relative entry "bin" really leads to an executable wine, so finding none shows
  // that the entry was ignored.
  fs::current_path(dir.path());
  for (const Case& c : cases) {
    std::string why;
    const auto found = FindWineLoader(
        why,
        [&](const char* name) -> const char* {
          // The pointer returned leads into the case's own map, which outlives the call.
          const auto it = c.env.find(name);
          return it == c.env.end() ? nullptr : it->second.c_str();
        },
        c.libraryFolders);
    EXPECT_EQ(found.value_or(""), c.loader);
    // A reason is given exactly when no loader is found.
    EXPECT_EQ(why.empty(), found.has_value()) << why;
  }
  // The working folder belongs to the whole process, so later tests would inherit the change.
  fs::current_path(before);
}

}  // namespace
}  // namespace kestrel
