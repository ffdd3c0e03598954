// Cost per call of the capture paths that hold the game frozen: exposure,
// table building, one video frame at each step, one screenshot; and, for
// comparison, the plain reference versions of the same work.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "module/core/capture_settings.h"
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/imaging/screenshot.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/oracle.h"
#include "tests/module/support.h"

namespace {

const int kBright = 255;
const int kDark = 60;
const uint32_t kSceneSeed = 2;

// A clean kernel over a temporary stick, showing a scene in format 3.
class Stage {
 public:
  // The kernel is reset before the stick root is set and the frame shown, so nothing from an
  // earlier benchmark carries over. The random generator is shared by table building and mapping;
  // seeding it last gives every stage the same sequence of draws.
  explicit Stage(int brightness, int format = 3) : format_(format) {
    kernel_sim::Reset();
    char folder[] = "/tmp/module_bench_XXXXXX";
    if (mkdtemp(folder)) stick_ = folder;
    kernel_sim::SetMemoryStickRoot(stick_);
    scene_.resize(module_test::FrameBytes(format));
    module_test::DrawScene(scene_.data(), format, kSceneSeed, brightness);
    Show();
    SeedRandom(1);
  }
  // Closes any GIF file first, while the simulated kernel and the folder it writes to still exist.
  // This runs for stages that opened no GIF as well.
  ~Stage() {
    GifClose();
    kernel_sim::Reset();
    std::filesystem::remove_all(stick_);
  }
  // Puts the scene back (the writers mark the screen).
  void Show() { module_test::ShowFrame(scene_, format_); }
  // The plain reference benchmarks take a raw pointer to these bytes, so the stage must outlive
  // any oracle::Frame made from them.
  std::vector<uint8_t>& scene() { return scene_; }

 private:
  int format_;
  std::string stick_;
  std::vector<uint8_t> scene_;
};

// The argument is the brightness the scene is drawn with; it also picks the label.
void BM_ExposureLevel(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(ComputeExposureLevel());
  state.SetLabel(state.range(0) == kBright ? "bright frame" : "dark frame");
}
BENCHMARK(BM_ExposureLevel)->Arg(kBright)->Arg(kDark);

// Runs the reference sweep on the scene's own bytes instead of through the shown frame, with the
// same two brightnesses as BM_ExposureLevel so the results pair up.
void BM_PlainExposureSweep(benchmark::State& state) {
  Stage stage(static_cast<int>(state.range(0)));
  oracle::Frame frame = {stage.scene().data(), 3};
  for (auto _ : state) benchmark::DoNotOptimize(oracle::Exposure(frame));
  state.SetLabel(state.range(0) == kBright ? "bright frame" : "dark frame");
}
BENCHMARK(BM_PlainExposureSweep)->Arg(kBright)->Arg(kDark);

void BM_BuildPalette(benchmark::State& state) {
  Stage stage(kBright);
  // The table is built from colours scaled by this global level, so it is set first, and outside
  // the loop so that only table building is timed.
  FrameExposureLevel = ComputeExposureLevel();
  for (auto _ : state) benchmark::DoNotOptimize(BuildPalette());
}
BENCHMARK(BM_BuildPalette)->Unit(benchmark::kMillisecond);

void BM_PlainBuildPalette(benchmark::State& state) {
  Stage stage(kBright);
  oracle::Frame frame = {stage.scene().data(), 3};
  int level = oracle::Exposure(frame);
  // One generator serves all iterations, so each build picks different pixels instead of repeating
  // the first build.
  oracle::Random random(1);
  uint8_t palette[768];
  for (auto _ : state) oracle::BuildPalette(frame, level, random, palette);
}
BENCHMARK(BM_PlainBuildPalette)->Unit(benchmark::kMillisecond);

// Mapping alone: every captured pixel of one step-1 frame.
void BM_MapFrame(benchmark::State& state) {
  // Order matters: the level scales the colours that go into the table, and mapping then searches
  // that table with the same level.
  Stage stage(kBright);
  FrameExposureLevel = ComputeExposureLevel();
  BuildPalette();
  for (auto _ : state) {
    // Inside the timed loop because each iteration stands for a whole new frame, start included.
    BeginFrameMapping();
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) benchmark::DoNotOptimize(MapPixel(PixelAddress(x, y)));
  }
}
BENCHMARK(BM_MapFrame)->Unit(benchmark::kMillisecond);

void BM_PlainMapFrame(benchmark::State& state) {
  Stage stage(kBright);
  oracle::Frame frame = {stage.scene().data(), 3};
  int level = oracle::Exposure(frame);
  oracle::Random random(1);
  uint8_t palette[768];
  // Built once before timing, so the loop measures only decoding, scaling and searching: 480 x 272
  // = 130,560 searches per iteration.
  oracle::BuildPalette(frame, level, random, palette);
  for (auto _ : state) {
    for (int y = 0; y < 272; ++y) {
      for (int x = 0; x < 480; ++x) {
        int r = 0, g = 0, b = 0;
        oracle::Decode(frame, x, y, &r, &g, &b);
        // The table holds scaled colours, so the pixel must be scaled by the same level before the
        // search.
        int scaled[3] = {oracle::Scale(r, level), oracle::Scale(g, level), oracle::Scale(b, level)};
        benchmark::DoNotOptimize(oracle::Nearest(palette, scaled, random, nullptr));
      }
    }
  }
}
BENCHMARK(BM_PlainMapFrame)->Unit(benchmark::kMillisecond);

// One whole video frame as the controller asks for it.
void BM_GifWriteFrame(benchmark::State& state) {
  int step = static_cast<int>(state.range(0));
  Stage stage(kBright);
  int frames = 0;
  // The last file is still open when the loop ends; the stage's destructor closes it.
  GifOpen("ms0:/video.gif", step);
  for (auto _ : state) {
    // The count goes up before the test, so the first file gets 15 frames and each later one up to
    // 16: frame 16 already goes into the second file.
    if (++frames % 16 == 0) {  // keep the file small
      state.PauseTiming();
      GifClose();
      // Done while timing is paused, so neither restoring the scene nor reopening the file counts
      // towards a frame.
      stage.Show();
      GifOpen("ms0:/video.gif", step);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(GifWriteFrame(step, 0x00800000));
  }
}
BENCHMARK(BM_GifWriteFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// Takes the same steps as BM_GifWriteFrame so the two can be compared per step, but opens no file.
void BM_PlainGifFrame(benchmark::State& state) {
  int step = static_cast<int>(state.range(0));
  Stage stage(kBright);
  oracle::Random random(1);
  for (auto _ : state) {
    oracle::Frame frame = {stage.scene().data(), 3};
    benchmark::DoNotOptimize(oracle::GifFrame(frame, step, random));
  }
}
BENCHMARK(BM_PlainGifFrame)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The call opens and closes its own file, so the loop needs no set-up, and its time covers the
// exposure work as well as the rows.
void BM_WriteScreenshot(benchmark::State& state) {
  Stage stage(kDark);
  for (auto _ : state) benchmark::DoNotOptimize(WriteScreenshot("ms0:/screen.bmp"));
}
BENCHMARK(BM_WriteScreenshot)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
