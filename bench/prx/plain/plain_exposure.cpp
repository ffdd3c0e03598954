// The exposure sweep exactly as written: one pass over the grid per level.
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"

int32_t ComputeExposureLevel() {
  if (PixelAddress(0, 0) == 0) return kHighestExposureLevel;
  // The threshold stays at three times the level. The first, 768, is above the largest sum, 765,
  // so that pass counts nothing.
  int32_t level = 256, threshold = 768;
  for (;;) {
    int32_t n = 0;
    for (int32_t y = 271; y >= 7; y -= 8) {
      uint8_t* pixel = PixelAddress(0, y);
      if (pixel == 0) break;
      for (int32_t x = 0; x <= 472; x += 8, pixel += 8 * FrameBufferInfo.bytesPerPixel) {
        int32_t red = 0, green = 0, blue = 0;
        DecodePixel(pixel, &red, &green, &blue);
        if (red + green + blue > threshold) ++n;
      }
    }
    // 612 is 30% of the grid's 34 x 60 = 2,040 pixels.
    if (n >= 612) break;
    level -= 1;
    threshold -= 3;
  }
  // Level 200 gives 200 + 28 + 15 = 243; from 226 up the result is capped at 255.
  int32_t w = level + (256 - level) / 2 + 15;
  return w > 255 ? 255 : w;
}

void BuildScaleTable(int32_t level, uint8_t table[256]) {
  for (int32_t c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(ScaleChannel(c, level));
}
