// The colour table and the pixel mapping exactly as the rules are written,
// for the plain module the figures compare against: every search visits
// the table from its random start, nothing is remembered.
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/palette.h"
#include "platform/psp_kernel.h"

uint8_t FramePalette[768];
int32_t FrameExposureLevel = 255;
// NearestPaletteIndex leaves the pixel's scaled colour here, and BuildPalette copies it into the
// table without decoding again.
uint8_t LastScaledColour[3];

namespace {

Mt19937Context gRandom;

int32_t Difference(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

}  // namespace

void SeedRandom(uint32_t seed) { sceKernelUtilsMt19937Init(&gRandom, seed); }

// Clearing the top bit keeps the result from being negative, so the remainders in BuildPalette are
// valid coordinates.
int32_t NextRandom() { return static_cast<int32_t>(sceKernelUtilsMt19937UInt(&gRandom) & 0x7FFFFFFF); }

int32_t NearestPaletteIndex(const uint8_t* pixel, int32_t* distance) {
  int32_t red = 0, green = 0, blue = 0;
  DecodePixel(pixel, &red, &green, &blue);
  int32_t r = ScaleChannel(red, FrameExposureLevel);
  int32_t g = ScaleChannel(green, FrameExposureLevel);
  int32_t b = ScaleChannel(blue, FrameExposureLevel);
  LastScaledColour[0] = static_cast<uint8_t>(r);
  LastScaledColour[1] = static_cast<uint8_t>(g);
  LastScaledColour[2] = static_cast<uint8_t>(b);
  int32_t start = NextRandom() & 0xFF;
  // Above the largest possible distance, 3 x 255 = 765, so the first entry visited is always
  // taken.
  int32_t best = 9999;
  int32_t bestIndex = 0;
  for (int32_t n = 0; n < 256; ++n) {
    int32_t i = (start + n) & 0xFF;
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t dr = Difference(entry[0], r);
    // Red alone is already no better than the best total, so adding green and blue cannot win.
    if (dr >= best) continue;
    int32_t d = dr + Difference(entry[1], g) + Difference(entry[2], b);
    if (d < best) {
      best = d;
      bestIndex = i;
      // Mapping accepts the first entry closer than 16, so the random start decides among several
      // close ones. A caller that asks for the distance gets the full search and the true minimum.
      if (d < 16 && distance == 0) return i;
    }
  }
  if (distance != 0) *distance = best;
  return bestIndex;
}

int32_t BuildPalette() {
  memset(FramePalette, 0, sizeof(FramePalette));
  for (int32_t n = 1; n < 8192; ++n) {
    int32_t x = NextRandom() % kScreenWidth;
    int32_t y = NextRandom() % kScreenHeight;
    const uint8_t* pixel = PixelAddress(x, y);
    if (pixel == 0) return 0;
    int32_t distance = 0;
    NearestPaletteIndex(pixel, &distance);
    // The limit rises from 0 to 7 as n grows: below 1,024 any colour not yet in the table is
    // added, from 7,168 on only one at least 8 away.
    if (distance > n / 1024) {
      // The slot is random, so a new colour may replace one added earlier.
      uint8_t* entry = FramePalette + 3 * (NextRandom() & 0xFF);
      entry[0] = LastScaledColour[0];
      entry[1] = LastScaledColour[1];
      entry[2] = LastScaledColour[2];
    }
  }
  return 1;
}

void BeginFrameMapping() {}

int32_t MapPixel(const uint8_t* pixel) { return NearestPaletteIndex(pixel, 0); }

void MapRow(const uint8_t* pixel, int32_t advance, int32_t count, uint8_t* indices) {
  for (int32_t n = 0; n < count; ++n, pixel += advance) indices[n] = static_cast<uint8_t>(MapPixel(pixel));
}
