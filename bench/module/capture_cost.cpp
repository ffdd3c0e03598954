// Runs one capture path once over a fixed scene, for counting instructions
// under callgrind (see instruction_counts.sh): exposure on a bright or dark
// frame, table building, pixel mapping of a step-1 frame, a video frame at
// step 1, 2 or 4, a screenshot, and the plain reference mapping.
// Usage: capture_cost PATH [SCENE]
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/imaging/screenshot.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "tests/module/support.h"
#include "bench/scenes/scenes.h"

// Kept out of line so callgrind can count them by name.
extern "C" __attribute__((noinline)) void CostMapFrame() {
  BeginFrameMapping();
  for (int y = 0; y < kScreenHeight; ++y)
    for (int x = 0; x < kScreenWidth; ++x) MapPixel(PixelAddress(x, y));
}

extern "C" __attribute__((noinline)) void CostPlainMapFrame(const oracle::Frame& frame, int level,
                                                            const uint8_t* palette, oracle::Random& random) {
  for (int y = 0; y < 272; ++y) {
    for (int x = 0; x < 480; ++x) {
      int r = 0, g = 0, b = 0;
      oracle::Decode(frame, x, y, &r, &g, &b);
      int scaled[3] = {oracle::Scale(r, level), oracle::Scale(g, level), oracle::Scale(b, level)};
      oracle::Nearest(palette, scaled, random, nullptr);
    }
  }
}

extern "C" __attribute__((noinline)) void CostPlainFrame(const oracle::Frame& frame, int step,
                                                         oracle::Random& random) {
  oracle::GifFrame(frame, step, random);
}

extern "C" __attribute__((noinline)) void CostPlainPalette(const oracle::Frame& frame, int level,
                                                           oracle::Random& random) {
  uint8_t palette[768];
  oracle::BuildPalette(frame, level, random, palette);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string what = argv[1];
  int brightness = what == "exposure-dark" || what == "screenshot" ? 60 : 255;
  kernel_sim::Reset();
  char folder[] = "/tmp/capture_cost_XXXXXX";
  if (!mkdtemp(folder)) return 1;
  kernel_sim::SetMemoryStickRoot(folder);
  std::vector<uint8_t> scene(module_test::FrameBytes(3));
  // Scene 2 (default): flat blocks, gradients and noise; 3: blocks and
  // gradients; 1: flat blocks only.
  uint32_t sceneSeed = argc > 2 ? static_cast<uint32_t>(atoi(argv[2])) : 2;
  if (argc > 2 && !scenes::DrawRgb(argv[2]).empty())
    scene = scenes::DrawFrame(argv[2], 3);  // a benchmark scene by name
  else
    module_test::DrawScene(scene.data(), 3, sceneSeed, brightness);
  module_test::ShowFrame(scene, 3);
  SeedRandom(1);
  FrameExposureLevel = ComputeExposureLevel();
  if (what == "exposure-bright" || what == "exposure-dark") {
    ComputeExposureLevel();
  } else if (what == "palette") {
    BuildPalette();
  } else if (what == "map") {
    BuildPalette();
    CostMapFrame();

  } else if (what == "plain-map") {
    oracle::Frame frame = {scene.data(), 3};
    oracle::Random random(1);
    uint8_t palette[768];
    oracle::BuildPalette(frame, FrameExposureLevel, random, palette);
    CostPlainMapFrame(frame, FrameExposureLevel, palette, random);
  } else if (what == "plain-palette") {
    oracle::Random random(1);
    CostPlainPalette({scene.data(), 3}, FrameExposureLevel, random);
  } else if (what.rfind("plain-frame", 0) == 0) {
    oracle::Random random(1);
    CostPlainFrame({scene.data(), 3}, atoi(what.c_str() + 11), random);
  } else if (what.rfind("frame", 0) == 0) {
    int step = atoi(what.c_str() + 5);
    GifOpen("ms0:/video.gif", step);
    GifWriteFrame(step, 0x00800000);
    GifClose();
  } else if (what == "screenshot") {
    WriteScreenshot("ms0:/screen.bmp");
  } else {
    return 2;
  }
  std::filesystem::remove_all(folder);
  return 0;
}
