// Exposure level: the largest brightness level L that at least 30 % of a
// sparse grid of samples exceed, turned into the level W the writers divide by.
#include "module/imaging/exposure.h"

#include "module/imaging/capture_buffer.h"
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
// They are kept in the capture buffer, free until the capture's first row.
const int32_t kBandCount = 256;
typedef uint16_t __attribute__((may_alias)) BandCount;
BandCount* const gBandCounts = reinterpret_cast<BandCount*>(CaptureBuffer);
static_assert(kBandCount * sizeof(BandCount) <= kCaptureBufferBytes, "the counts fit the capture buffer");

// (S + 2) / 3 for S from 0 to 765 without a division: 683 / 2048 is 1/3
// plus less than 1/2400, too little to reach the next whole number. The
// factor comes in a register: one multiplication is cheaper than the
// shifts and additions it would otherwise become.
const int32_t kThirdTimes2048 = 683;
inline int32_t BandOf(int32_t brightness, int32_t third) { return ((brightness + 2) * third) >> 11; }

typedef uint16_t __attribute__((may_alias)) PixelHalf;

// The brightness S = red + green + blue of the sample at pixel, as
// DecodePixel gives the channels, for a pixel format known in advance.
template <int32_t kFormat>
inline int32_t BrightnessOf(const uint8_t* pixel) {
  if (kFormat == kPixelFormat8888) return pixel[0] + pixel[1] + pixel[2];
  uint32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
  return ((v & 0x1F) << 3) + (((v >> 5) & 0x3F) << 2) + ((v >> 11) << 3);  // format 0
}

// Counts one row of the grid into the bands.
template <int32_t kFormat>
void CountRow(const uint8_t* pixel) {
  const int32_t step = kGridSpacing * (kFormat == kPixelFormat8888 ? 4 : 2);
  int32_t third = kThirdTimes2048;
  __asm__("" : "+r"(third));
  for (const uint8_t* end = pixel + kGridColumns * step; pixel != end; pixel += step)
    ++gBandCounts[BandOf(BrightnessOf<kFormat>(pixel), third)];
}

// Through DecodePixel; any other format leaves the channels as they were, 0.
void CountRowOfOthers(const uint8_t* pixel) {
  for (int32_t column = 0; column < kGridColumns; ++column, pixel += kGridSpacing * FrameBufferInfo.bytesPerPixel) {
    int32_t red = 0, green = 0, blue = 0;
    DecodePixel(pixel, &red, &green, &blue);
    ++gBandCounts[BandOf(red + green + blue, kThirdTimes2048)];
  }
}

// Reads each grid sample once into its band; returns how many were read
// (fewer than 2,040 only when a row has no address).
int32_t CountGrid() {
  int32_t samples = 0;
  for (int32_t y = kGridBottomRow; y >= kGridTopRow; y -= kGridSpacing) {
    uint8_t* pixel = PixelAddress(0, y);
    if (pixel == 0) break;
    switch (FrameBufferInfo.pixelFormat) {
      case kPixelFormat565: CountRow<kPixelFormat565>(pixel); break;
      case kPixelFormat8888: CountRow<kPixelFormat8888>(pixel); break;
      default: CountRowOfOthers(pixel); break;  // formats 1 and 2 are seldom shown
    }
    samples += kGridColumns;
  }
  return samples;
}

}  // namespace

int32_t ComputeExposureLevel() {
  memset(gBandCounts, 0, kBandCount * sizeof(BandCount));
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
