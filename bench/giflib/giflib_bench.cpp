// One step-1 video frame of the module (exposure, table building, mapping
// and packing, as GifWriteFrame does them) against giflib's
// GifQuantizeBuffer and EGifPutLine encoding of the same 480 x 272 picture,
// for every benchmark scene, in one run. giflib_ratios.sh prints the ratio
// of the two per scene.
#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scenes/scenes.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/gif_writer.h"
#include "module/video/palette.h"
#include "platform/desktop/kernel_sim.h"
#include "tests/module/support.h"

namespace {

const ButtonMask kStopMask = 0x00800000;

// The module's step-1 frame, on the desktop kernel over a temporary stick.
void BM_ModuleFrame(benchmark::State& state, const std::string& name) {
  kernel_sim::Reset();
  char folder[] = "/tmp/giflib_bench_XXXXXX";
  if (!mkdtemp(folder)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  kernel_sim::SetMemoryStickRoot(folder);
  std::vector<uint8_t> frame = scenes::DrawFrame(name, 3);
  module_test::ShowFrame(frame, 3);
  SeedRandom(1);
  GifOpen("ms0:/video.gif", 1);
  int frames = 0;
  for (auto _ : state) {
    if (++frames % 16 == 0) {  // keep the file small
      state.PauseTiming();
      GifClose();
      GifOpen("ms0:/video.gif", 1);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(GifWriteFrame(1, kStopMask));
  }
  GifClose();
  kernel_sim::Reset();
  std::filesystem::remove_all(folder);
}

int CountBytes(GifFileType* gif, const GifByteType* bytes, int length) {
  static_cast<std::vector<uint8_t>*>(gif->UserData)->insert(
      static_cast<std::vector<uint8_t>*>(gif->UserData)->end(), bytes, bytes + length);
  return length;
}

// giflib: a 256-colour table by GifQuantizeBuffer, then the picture encoded
// row by row into memory.
void BM_Giflib(benchmark::State& state, const std::string& name) {
  std::vector<uint8_t> rgb = scenes::DrawRgb(name);
  const int pixels = scenes::kWidth * scenes::kHeight;
  std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indices(pixels);
  for (int i = 0; i < pixels; ++i) {
    red[i] = rgb[3 * i];
    green[i] = rgb[3 * i + 1];
    blue[i] = rgb[3 * i + 2];
  }
  std::vector<uint8_t> out;
  out.reserve(1 << 20);
  for (auto _ : state) {
    int size = 256;
    GifColorType colours[256];
    GifQuantizeBuffer(scenes::kWidth, scenes::kHeight, &size, red.data(), green.data(), blue.data(),
                      indices.data(), colours);
    out.clear();
    int error = 0;
    GifFileType* gif = EGifOpen(&out, CountBytes, &error);
    ColorMapObject* map = GifMakeMapObject(256, colours);
    EGifPutScreenDesc(gif, scenes::kWidth, scenes::kHeight, 8, 0, nullptr);
    EGifPutImageDesc(gif, 0, 0, scenes::kWidth, scenes::kHeight, false, map);
    for (int y = 0; y < scenes::kHeight; ++y) EGifPutLine(gif, &indices[y * scenes::kWidth], scenes::kWidth);
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    benchmark::DoNotOptimize(out.data());
  }
}

int Register() {
  for (const std::string& name : scenes::Names()) {
    benchmark::RegisterBenchmark(("ModuleFrame/" + name).c_str(), BM_ModuleFrame, name)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("Giflib/" + name).c_str(), BM_Giflib, name)->Unit(benchmark::kMillisecond);
  }
  return 0;
}
const int kRegistered = Register();

}  // namespace

BENCHMARK_MAIN();
