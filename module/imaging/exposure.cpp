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

// Samples per brightness S, at S + 2: the samples with S > 3 L are those
// counted at 3 L + 3 and above, and the count of the samples with S from
// 3 L + 1 to 3 L + 3 comes from three neighbouring places, the first two
// empty when L is -1. They are kept in the capture buffer, free until the
// capture's first row.
const int32_t kCountPlaces = 765 + 3;
typedef uint16_t __attribute__((may_alias)) SampleCount;
inline SampleCount* Counts() { return reinterpret_cast<SampleCount*>(CaptureBuffer) + 2; }
static_assert(kCountPlaces * sizeof(SampleCount) <= kCaptureBufferBytes, "the counts fit the capture buffer");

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
  SampleCount* counts = Counts();
  for (const uint8_t* end = pixel + kGridColumns * step; pixel != end; pixel += step)
    ++counts[BrightnessOf<kFormat>(pixel)];
}

// Through DecodePixel; any other format leaves the channels as they were, 0.
void CountRowOfOthers(const uint8_t* pixel) {
  for (int32_t column = 0; column < kGridColumns; ++column, pixel += kGridSpacing * FrameBufferInfo.bytesPerPixel) {
    int32_t red = 0, green = 0, blue = 0;
    DecodePixel(pixel, &red, &green, &blue);
    ++Counts()[red + green + blue];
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
  memset(CaptureBuffer, 0, kCountPlaces * sizeof(SampleCount));
  int32_t samples = CountGrid();
  if (samples < kBrightQuota) return kHighestExposureLevel;  // no pass could end the sweep
  // The sweep lowers L one by one; no sample has S above 765 = 3 x 255.
  const SampleCount* counts = Counts();
  int32_t above = 0;
  int32_t level = kFirstLevel - 1;
  while (level > kLowestLevel) {
    --level;
    above += counts[3 * level + 1] + counts[3 * level + 2] + counts[3 * level + 3];
    if (above >= kBrightQuota) break;
  }
  int32_t w = level + (kFirstLevel - level) / 2 + kLift;
  return w > kHighestExposureLevel ? kHighestExposureLevel : w;
}

void BuildScaleTable(int32_t level, uint8_t table[256]) {
  for (int32_t c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(ScaleChannel(c, level));
}
