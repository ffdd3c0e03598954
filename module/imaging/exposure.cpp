// Exposure level: the largest brightness level L that at least 30 % of a
// sparse grid of samples exceed, turned into the level W the writers divide by.
#include "module/imaging/exposure.h"

#include "module/imaging/frame_buffer.h"
#include "platform/psp_kernel.h"

namespace {

// The sample grid: every eighth column from the left, every eighth row up
// from the bottom row.
const int32_t kGridSpacing = 8;
const int32_t kGridBottomRow = kScreenHeight - 1;       // 271
const int32_t kGridTopRow = kGridSpacing - 1;           // 7
const int32_t kGridColumns = kScreenWidth / kGridSpacing;  // 60
// Samples brighter than the level that must be found: 30 % of 2,040.
const int32_t kBrightQuota = 612;
// L starts at 256 and the threshold on S = r + g + b is always 3 L.
const int32_t kFirstLevel = 256;
const int32_t kLowestLevel = -1;  // every sample has S > -3
const int32_t kLift = 15;

// Samples per threshold band: band b holds the samples with
// S in 3b - 2 .. 3b (band 0 holds S = 0), so that a sample has S > 3 L
// exactly when its band is above L.
const int32_t kBandCount = 256;
uint16_t gBandCounts[kBandCount];

int32_t BandOf(int32_t brightness) { return (brightness + 2) / 3; }

// Reads each grid sample once into its band; returns how many were read
// (fewer than 2,040 only when a row has no address).
int32_t CountGrid() {
  int32_t samples = 0;
  for (int32_t y = kGridBottomRow; y >= kGridTopRow; y -= kGridSpacing) {
    uint8_t* pixel = PixelAddress(0, y);
    if (pixel == 0) break;
    int32_t step = kGridSpacing * FrameBufferInfo.bytesPerPixel;
    for (int32_t column = 0; column < kGridColumns; ++column, pixel += step) {
      int32_t red = 0, green = 0, blue = 0;
      DecodePixel(pixel, &red, &green, &blue);
      ++gBandCounts[BandOf(red + green + blue)];
      ++samples;
    }
  }
  return samples;
}

}  // namespace

int32_t ComputeExposureLevel() {
  memset(gBandCounts, 0, sizeof(gBandCounts));
  int32_t samples = CountGrid();
  if (samples < kBrightQuota) return kHighestExposureLevel;  // no pass could end the sweep
  // The sweep lowers L one by one; the samples above L are those of the bands above L.
  int32_t above = 0;
  int32_t level = kFirstLevel;
  while (level > kLowestLevel) {
    --level;
    if (level + 1 < kBandCount) above += gBandCounts[level + 1];
    if (above >= kBrightQuota) break;
  }
  int32_t w = level + (kFirstLevel - level) / 2 + kLift;
  return w > kHighestExposureLevel ? kHighestExposureLevel : w;
}

void BuildScaleTable(int32_t level, uint8_t table[256]) {
  for (int32_t c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(ScaleChannel(c, level));
}
