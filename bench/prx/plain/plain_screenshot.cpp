// The screenshot exactly as written: each channel scaled by a division,
// one write per row.
#include "module/imaging/screenshot.h"

#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "platform/psp_kernel.h"

namespace {

const uint8_t kSignature[2] = {'B', 'M'};
const uint8_t kHeaderRest[52] = {0x36, 0xFA, 0x05, 0, 0, 0, 0, 0, 0x36, 0, 0, 0, 0x28, 0, 0, 0,
                                 0xE0, 0x01, 0,    0, 0x10, 0x01, 0, 0, 1, 0, 24, 0};
// One row: 480 pixels of 3 bytes.
uint8_t gRow[1440];

}  // namespace

int32_t WriteScreenshot(const char* path) {
  if (PixelAddress(0, 0) == 0) return 0;
  int file = sceIoOpen(path, kIoWriteOnly | kIoCreate | kIoTruncate, 0777);
  if (file <= 0) return 0;
  sceIoWrite(file, kSignature, 2);
  sceIoWrite(file, kHeaderRest, 52);
  // Must come before the loop, which changes the screen's pixels as it goes and would alter the
  // level.
  int32_t level = ComputeExposureLevel();
  // BMP stores the bottom row first, and each pixel as blue, green, red.
  for (int32_t y = 271; y >= 0; --y) {
    uint8_t* p = PixelAddress(0, y);
    if (p == 0) break;
    for (int32_t x = 0; x < 480; ++x, p += FrameBufferInfo.bytesPerPixel) {
      int32_t red = 0, green = 0, blue = 0;
      DecodePixel(p, &red, &green, &blue);
      gRow[3 * x] = static_cast<uint8_t>(ScaleChannel(blue, level));
      gRow[3 * x + 1] = static_cast<uint8_t>(ScaleChannel(green, level));
      gRow[3 * x + 2] = static_cast<uint8_t>(ScaleChannel(red, level));
      // Marks the pixel on the screen only after it was decoded, so the file keeps the original
      // colour. The cap stops wrapping: 240 + 32 gives 255, not 16.
      int32_t marked = p[1] + 32;
      p[1] = static_cast<uint8_t>(marked > 255 ? 255 : marked);
    }
    RowEndHook();
    sceIoWrite(file, gRow, 1440);
  }
  sceIoClose(file);
  return 1;
}
