// The animated GIF writer on any frame: pixel format, sampling step, seed,
// one or two frames whose bytes come from the input (repeated over the
// buffer), and a stop combination. The file must be byte for byte the one
// the plain writer gives (headers, table, codes, marks on the live buffer),
// giflib must read every frame at its size with every pixel's index one the
// mapping rules allow, and the stop flag must follow the buttons held.
#include <gif_lib.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/code_packer.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"

namespace {

const char kPath[] = "ms0:/video1.gif";
const int kSteps[] = {1, 2, 4, 8, 16};

void CheckDecodes(const std::string& path, int step, const std::vector<std::vector<uint8_t>>& shown,
                  int format) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  FUZZ_CHECK(gif != nullptr, "giflib: %s", GifErrorString(error));
  FUZZ_CHECK(DGifSlurp(gif) == GIF_OK, "giflib: %s", GifErrorString(gif->Error));
  FUZZ_CHECK(gif->ImageCount == static_cast<int>(shown.size()), "%d frames read", gif->ImageCount);
  int w = 480 / step, h = 272 / step;
  FUZZ_CHECK(gif->SWidth == w && gif->SHeight == h, "screen %d x %d", gif->SWidth, gif->SHeight);
  for (int f = 0; f < gif->ImageCount; ++f) {
    const SavedImage& image = gif->SavedImages[f];
    FUZZ_CHECK(image.ImageDesc.Width == w && image.ImageDesc.Height == h, "frame %d size", f);
    FUZZ_CHECK(image.ImageDesc.ColorMap && image.ImageDesc.ColorMap->ColorCount == 256, "frame %d table", f);
    std::vector<uint8_t> frame = shown[f];
    oracle::Frame plain = {frame.data(), format};
    oracle::DisallowedPixel bad;
    const uint8_t* table = reinterpret_cast<const uint8_t*>(image.ImageDesc.ColorMap->Colors);
    FUZZ_CHECK(oracle::EveryIndexAllowed(plain, step, table, image.RasterBits, &bad),
               "frame %d pixel %d,%d distance %d, best %d", f, bad.x, bad.y, bad.distance, bad.best);
  }
  DGifCloseFile(gif, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  int format = in.Byte() % 4;
  int step = kSteps[in.Byte() % 5];
  int frames = 1 + in.Byte() % 2;
  uint32_t seed = in.Word();
  uint32_t stopMask = in.Word();
  uint32_t held = in.Word();
  std::string pattern = in.Rest();
  if (pattern.empty()) pattern.assign(1, '\0');

  kernel_sim::Reset();
  kernel_sim::SetMemoryStickRoot(fuzz::ScratchFolder());
  ResetFrameBufferInfo();
  ResetGifWriter();
  ResetCodePacker();
  kernel_sim::SetPixelFormat(format);
  kernel_sim::SetButtons(held);
  size_t bytes = static_cast<size_t>(format == 3 ? 4 : 2) * 512 * 272;

  SeedRandom(seed);
  oracle::Random random(seed);
  std::vector<uint8_t> expected = oracle::GifHeader(step);
  std::vector<std::vector<uint8_t>> shown;
  QueryFrameBuffer();
  FUZZ_CHECK(GifOpen(kPath, step) == 1, "GifOpen failed");
  for (int f = 0; f < frames; ++f) {
    // Each frame starts the pattern at another place.
    std::vector<uint8_t> frame(bytes);
    for (size_t i = 0; i < bytes; ++i) frame[i] = static_cast<uint8_t>(pattern[(i + f * 7919) % pattern.size()]);
    memcpy(kernel_sim::FrameBuffer(), frame.data(), bytes);
    QueryFrameBuffer();
    shown.push_back(frame);
    VideoStopFlag = 0;
    FUZZ_CHECK(GifWriteFrame(step, stopMask) == 1, "GifWriteFrame failed");
    FUZZ_CHECK(VideoStopFlag == ((held & stopMask) == stopMask ? 1 : 0), "stop flag %d", VideoStopFlag);
    std::vector<uint8_t> plain = oracle::GifFrame({frame.data(), format}, step, random);
    expected.insert(expected.end(), plain.begin(), plain.end());
    FUZZ_CHECK(memcmp(kernel_sim::FrameBuffer(), frame.data(), bytes) == 0,
               "the live buffer differs from the plain writer's marks");
  }
  GifClose();
  FUZZ_CHECK(VideoFile == 0 && kernel_sim::OpenFileCount() == 0, "the video was left open");
  expected.push_back(0x3B);
  std::string path = kernel_sim::HostPath(kPath);
  std::string file = fuzz::ReadFile(path);
  FUZZ_CHECK(file.size() == expected.size(), "%zu bytes, the plain writer %zu", file.size(), expected.size());
  FUZZ_CHECK(memcmp(file.data(), expected.data(), file.size()) == 0, "the bytes differ from the plain writer's");
  CheckDecodes(path, step, shown, format);
  return 0;
}
