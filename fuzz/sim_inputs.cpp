// capture-sim's readers on any bytes. The first byte picks the reader:
// 0: a frame file (a .bmp or a raw dump, by the second byte) in a frame
//    folder; 1: a button timeline; 2: a command line (arguments split at
//    zero bytes). Each either reads the input, and then what it read is what
//    the input says, or refuses it with one printable line naming the input.
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tools/capture_sim/button_timeline.h"
#include "tools/capture_sim/frame_source.h"
#include "tools/capture_sim/sim_options.h"

namespace {

uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

void CheckFrame(fuzz::Input& in) {
  int choice = in.Byte();
  int format = choice % 4;
  bool bmp = (choice & 4) == 0;
  std::string bytes = in.Rest();
  std::string folder = fuzz::ScratchFolder() + "/frames";
  fuzz::EmptyFolder(fuzz::ScratchFolder());
  std::string path = folder + (bmp ? "/frame.bmp" : "/frame.raw");
  fuzz::WriteFile(path, bytes);

  capture_sim::FrameSource source;
  std::string error;
  if (!source.Load(folder, format, 100, &error)) {
    FUZZ_CHECK(fuzz::IsPrintableLine(error), "message not one printable line");
    FUZZ_CHECK(error.compare(0, path.size() + 2, path + ": ") == 0, "message does not name the file: %s",
               error.c_str());
    return;
  }
  FUZZ_CHECK(source.FrameCount() == 1, "%d frames", source.FrameCount());
  std::vector<uint8_t> shown(capture_sim::RawFrameSize(format));
  source.ShowAt(0, shown.data());
  if (!bmp) {
    FUZZ_CHECK(bytes.size() == shown.size() && memcmp(bytes.data(), shown.data(), shown.size()) == 0,
               "the raw frame is not shown as it is");
    return;
  }
  // A BMP that was read: 24 bits, 480 x 272, rows from the pixel offset;
  // every shown pixel is its colour in the display's format.
  FUZZ_CHECK(bytes.size() >= 54 && bytes[0] == 'B' && bytes[1] == 'M', "not a BMP, yet read");
  uint32_t offset = Le32(bytes, 10);
  int32_t height = static_cast<int32_t>(Le32(bytes, 22));
  FUZZ_CHECK(Le32(bytes, 18) == 480 && (height == 272 || height == -272), "size");
  FUZZ_CHECK(offset <= bytes.size() && bytes.size() - offset >= 480u * 272u * 3u, "pixels cut short, yet read");
  int bpp = capture_sim::BytesPerPixel(format);
  for (int y = 0; y < 272; y += 17) {
    for (int x = 0; x < 480; x += 13) {
      int row = height > 0 ? 271 - y : y;
      const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes.data()) + offset + row * 1440 + x * 3;
      uint8_t pixel[4];
      capture_sim::EncodePixel(format, p[2], p[1], p[0], pixel);
      FUZZ_CHECK(memcmp(pixel, &shown[(y * 512 + x) * bpp], bpp) == 0, "pixel %d,%d", x, y);
    }
  }
}

void CheckTimeline(fuzz::Input& in) {
  std::string text = in.Rest();
  capture_sim::ButtonTimeline timeline;
  std::string error;
  if (!timeline.Parse(text, "timeline.txt", &error)) {
    FUZZ_CHECK(fuzz::IsPrintableLine(error), "message not one printable line");
    FUZZ_CHECK(error.compare(0, 13, "timeline.txt:") == 0, "message does not name the file: %s", error.c_str());
    return;
  }
  // Times never go back; written out again as "TIME 0xMASK", the changes
  // read back the same; each time holds the last change at or before it.
  const std::vector<capture_sim::ButtonChange>& changes = timeline.Changes();
  std::string again;
  for (size_t i = 0; i < changes.size(); ++i) {
    if (i > 0) FUZZ_CHECK(changes[i].timeMs >= changes[i - 1].timeMs, "time goes back at change %zu", i);
    char line[64];
    snprintf(line, sizeof line, "%llu 0x%X\n", static_cast<unsigned long long>(changes[i].timeMs),
             changes[i].buttons);
    again += line;
    uint32_t expected = changes[i].buttons;
    for (size_t k = i + 1; k < changes.size() && changes[k].timeMs == changes[i].timeMs; ++k)
      expected = changes[k].buttons;
    FUZZ_CHECK(timeline.ButtonsAt(changes[i].timeMs) == expected, "buttons at change %zu", i);
  }
  capture_sim::ButtonTimeline reread;
  FUZZ_CHECK(reread.Parse(again, "again", &error), "written back, the timeline is refused: %s", error.c_str());
  FUZZ_CHECK(reread.Changes().size() == changes.size(), "written back, %zu changes", reread.Changes().size());
  for (size_t i = 0; i < changes.size(); ++i)
    FUZZ_CHECK(reread.Changes()[i].timeMs == changes[i].timeMs && reread.Changes()[i].buttons == changes[i].buttons,
               "written back, change %zu differs", i);
}

void CheckOptions(fuzz::Input& in) {
  std::string rest = in.Rest();
  std::vector<std::string> words = {"capture-sim"};
  size_t at = 0;
  while (at <= rest.size() && !rest.empty()) {
    size_t end = rest.find('\0', at);
    if (end == std::string::npos) end = rest.size();
    words.push_back(rest.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> argv;
  for (const std::string& w : words) argv.push_back(w.c_str());
  capture_sim::SimOptions options;
  std::string error;
  if (!capture_sim::ParseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) {
    FUZZ_CHECK(fuzz::IsPrintableLine(error), "message not one printable line");
    return;
  }
  FUZZ_CHECK(options.help || !options.memoryStick.empty(), "no memory stick, yet accepted");
  FUZZ_CHECK(options.pixelFormat >= 0 && options.pixelFormat <= 3, "format %d", options.pixelFormat);
  FUZZ_CHECK(options.frameMs > 0, "frame time 0");
  FUZZ_CHECK(options.untilMs <= UINT64_MAX / 1000, "stop time wraps the clock");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.Byte() % 3) {
    case 0: CheckFrame(in); break;
    case 1: CheckTimeline(in); break;
    default: CheckOptions(in); break;
  }
  return 0;
}
