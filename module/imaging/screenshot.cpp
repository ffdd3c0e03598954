// The 24-bit BMP screenshot: 480 x 272, bottom row first, brightened by the
// exposure level, each saved pixel marked on the live screen.
#include "module/imaging/screenshot.h"

#include "module/core/capture_file.h"
#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "platform/psp_kernel.h"

namespace {

const uint8_t kSignature[2] = {'B', 'M'};

// The rest of the header: file header after the signature, then the
// 40-byte information header. Little-endian fields.
const uint8_t kHeaderRest[52] = {
    0x36, 0xFA, 0x05, 0x00,  // file size: 391,734
    0x00, 0x00, 0x00, 0x00,  // reserved, reserved
    0x36, 0x00, 0x00, 0x00,  // offset of the pixel data: 54
    0x28, 0x00, 0x00, 0x00,  // information header size: 40
    0xE0, 0x01, 0x00, 0x00,  // width: 480
    0x10, 0x01, 0x00, 0x00,  // height: 272, rows stored bottom-up
    0x01, 0x00, 0x18, 0x00,  // planes: 1, bits per pixel: 24
    0x00, 0x00, 0x00, 0x00,  // compression: none
    0x00, 0x00, 0x00, 0x00,  // pixel data size: 0 (uncompressed)
    0x00, 0x00, 0x00, 0x00,  // horizontal pixels per metre
    0x00, 0x00, 0x00, 0x00,  // vertical pixels per metre
    0x00, 0x00, 0x00, 0x00,  // colours used
    0x00, 0x00, 0x00, 0x00,  // important colours
};

const int32_t kRowBytes = kScreenWidth * 3;  // 1,440: no padding needed
// The screen mark: the pixel's second byte is raised by this much, to 255 at most.
const int32_t kMarkStep = 32;

// One converted row, and the scaling of the picture's exposure level.
uint8_t gRow[kRowBytes];
uint8_t gScale[256];

void ConvertRow(uint8_t* pixel) {
  int32_t red = 0, green = 0, blue = 0;  // an unknown format reads as black
  int32_t bytesPerPixel = FrameBufferInfo.bytesPerPixel;
  uint8_t* out = gRow;
  for (int32_t x = 0; x < kScreenWidth; ++x, pixel += bytesPerPixel, out += 3) {
    DecodePixel(pixel, &red, &green, &blue);
    out[0] = gScale[blue];
    out[1] = gScale[green];
    out[2] = gScale[red];
    int32_t marked = pixel[1] + kMarkStep;
    pixel[1] = static_cast<uint8_t>(marked > 255 ? 255 : marked);
  }
}

}  // namespace

int32_t WriteScreenshot(const char* path) {
  if (PixelAddress(0, 0) == 0) return 0;
  int file = CreateCaptureFile(path);
  if (file <= 0) return 0;
  ResetCaptureWrites();
  WriteAll(file, kSignature, sizeof(kSignature));
  WriteAll(file, kHeaderRest, sizeof(kHeaderRest));
  BuildScaleTable(ComputeExposureLevel(), gScale);
  for (int32_t y = kScreenHeight - 1; y >= 0; --y) {
    uint8_t* pixel = PixelAddress(0, y);
    if (pixel == 0) break;
    ConvertRow(pixel);
    RowEndHook();
    WriteAll(file, gRow, kRowBytes);
  }
  sceIoClose(file);
  // A picture that did not reach the stick whole is not left posing as one.
  if (CaptureWrites.failed) {
    sceIoRemove(path);
    return 0;
  }
  return 1;
}
