// Fuzzes the program's reading of what the IDE bridge sends, and the
// handling of the IDE's WM_COPYDATA behind it. The input is the bridge's byte
// stream; its first byte sets how many bytes arrive at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/ide_link.h"
#include "platform/files/host_files.h"
#include "platform/ide/ide_bridge.h"
#include "tests/fuzz/fuzz_support.h"

using namespace kestrel;

namespace {

constexpr int64_t kIdeWindow = 0x10042;

std::string Encode(const IdeFrame& f) {
  switch (f.type) {
    case KESTREL_IDE_READY:
      return EncodeIdeReady(f.id, f.window);
    case KESTREL_IDE_RESULT:
      return EncodeIdeResult(f.id, f.status, f.value);
    default:
      return EncodeIdeCopyData(f.id, f.sender, f.code, f.byteCount, f.data);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = static_cast<size_t>(data[0]) * 97 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

  static HostFileSystem files(fuzz::ScratchRoot("ide_frames").string());
  fuzz::SilentInteraction ui;
  IdeLink link(kIdeWindow, ui, {}, {}, nullptr);

  IdeFrameReader reader;
  std::string taken;  // the frames read, encoded again
  bool broken = false;
  for (size_t at = 0; at < stream.size() && !broken; at += cut) {
    const std::string_view piece = stream.substr(at, cut);
    reader.append(piece.data(), piece.size());
    IdeFrame frame;
    std::string why;
    IdeFrameReader::Next next;
    while ((next = reader.next(frame, why)) == IdeFrameReader::Next::Frame) {
      KESTREL_FUZZ_CHECK(frame.data.size() <= KESTREL_IDE_MAX_COPYDATA, "COPYDATA data over the limit");
      taken += Encode(frame);
      if (frame.type == KESTREL_IDE_COPYDATA) {
        const size_t boxes = ui.messages;
        const uint64_t reply = link.MainWindowCallback(frame.sender, frame.code, frame.byteCount, frame.data);
        KESTREL_FUZZ_CHECK(reply <= 1, "a reply other than TRUE or FALSE");
        KESTREL_FUZZ_CHECK(reply == 1 || ui.messages == boxes, "a box for a refused message");
        KESTREL_FUZZ_CHECK(frame.sender == static_cast<uint64_t>(kIdeWindow) || reply == 0, "a stranger answered");
        KESTREL_FUZZ_CHECK(fuzz::IsValidUtf8(link.ideAnswer()), "folder not UTF-8");
      }
    }
    if (next == IdeFrameReader::Next::Broken) {
      KESTREL_FUZZ_CHECK(!why.empty(), "broken without a reason");
      broken = true;
    }
  }
  // Every frame read is exactly the bytes it came from, in order; what is
  // left is less than one frame.
  KESTREL_FUZZ_CHECK(stream.substr(0, taken.size()) == taken, "a frame read is not the bytes sent");
  if (!broken) {
    KESTREL_FUZZ_CHECK(reader.pending() == stream.size() - taken.size(), "bytes lost between frames");
    KESTREL_FUZZ_CHECK(reader.pending() < 4 + KESTREL_IDE_MAX_LENGTH, "more than a frame held back");
  }
  return 0;
}
