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
// Rows go to the file eight at a time (272 = 34 x 8): 34 writes of 11,520
// bytes in place of 272 of 1,440. The buffer is module-wide: the capture
// thread's stack is 4 KB.
const int32_t kRowsPerWrite = 8;

uint8_t gRows[kRowsPerWrite * kRowBytes];
uint8_t gScale[256];  // the scaling of the picture's exposure level
uint8_t gMarked[256];  // a second byte after the mark
// The scaling of each channel field of the 16-bit formats, by its raw value
// (so that a field needs no shift before its look-up): 6 bits at most.
uint8_t gScaleRed[64];
uint8_t gScaleGreen[64];
uint8_t gScaleBlue[64];

typedef uint16_t __attribute__((may_alias)) PixelHalf;

// The field tables of a 16-bit format: a field of value f decodes to f
// shifted left by the field's spare bits.
void MakeFieldTables(int32_t redShift, int32_t greenShift, int32_t blueShift) {
  for (int32_t f = 0; f < 64; ++f) {
    gScaleRed[f] = gScale[(f << redShift) & 0xFF];
    gScaleGreen[f] = gScale[(f << greenShift) & 0xFF];
    gScaleBlue[f] = gScale[(f << blueShift) & 0xFF];
  }
}

// One row into out, blue, green, red per pixel, each pixel marked once read
// (the mark is the second byte, already in hand).
template <int32_t kFormat>
void ConvertRowOf(uint8_t* pixel, uint8_t* out) {
  const int32_t bytesPerPixel = kFormat == kPixelFormat8888 ? 4 : 2;
  for (int32_t x = 0; x < kScreenWidth; ++x, pixel += bytesPerPixel, out += 3) {
    if (kFormat == kPixelFormat8888) {
      int32_t green = pixel[1];
      out[0] = gScale[pixel[2]];
      out[1] = gScale[green];
      out[2] = gScale[pixel[0]];
      pixel[1] = gMarked[green];
    } else {
      uint32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
      if (kFormat == kPixelFormat565) {
        out[0] = gScaleBlue[v >> 11];
        out[1] = gScaleGreen[(v >> 5) & 0x3F];
        out[2] = gScaleRed[v & 0x1F];
      } else if (kFormat == kPixelFormat5551) {
        out[0] = gScaleBlue[(v >> 10) & 0x1F];
        out[1] = gScaleGreen[(v >> 5) & 0x1F];
        out[2] = gScaleRed[v & 0x1F];
      } else {
        out[0] = gScaleBlue[(v >> 8) & 0x0F];
        out[1] = gScaleGreen[(v >> 4) & 0x0F];
        out[2] = gScaleRed[v & 0x0F];
      }
      pixel[1] = gMarked[v >> 8];
    }
  }
}

// Any other format: DecodePixel leaves the channels as they were, black.
void ConvertRowOfUnknown(uint8_t* pixel, uint8_t* out) {
  int32_t red = 0, green = 0, blue = 0;
  for (int32_t x = 0; x < kScreenWidth; ++x, pixel += FrameBufferInfo.bytesPerPixel, out += 3) {
    DecodePixel(pixel, &red, &green, &blue);
    out[0] = gScale[blue];
    out[1] = gScale[green];
    out[2] = gScale[red];
    pixel[1] = gMarked[pixel[1]];
  }
}

// The tables of the frame's format, once per picture.
void MakeTables(int32_t level) {
  BuildScaleTable(level, gScale);
  for (int32_t v = 0; v < 256; ++v) gMarked[v] = static_cast<uint8_t>(v + kMarkStep > 255 ? 255 : v + kMarkStep);
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565: MakeFieldTables(3, 2, 3); break;
    case kPixelFormat5551: MakeFieldTables(3, 3, 3); break;
    case kPixelFormat4444: MakeFieldTables(4, 4, 4); break;
    default: break;
  }
}

void ConvertRow(uint8_t* pixel, uint8_t* out) {
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565: ConvertRowOf<kPixelFormat565>(pixel, out); break;
    case kPixelFormat5551: ConvertRowOf<kPixelFormat5551>(pixel, out); break;
    case kPixelFormat4444: ConvertRowOf<kPixelFormat4444>(pixel, out); break;
    case kPixelFormat8888: ConvertRowOf<kPixelFormat8888>(pixel, out); break;
    default: ConvertRowOfUnknown(pixel, out); break;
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
  MakeTables(ComputeExposureLevel());
  int32_t buffered = 0;  // rows converted and not yet written
  for (int32_t y = kScreenHeight - 1; y >= 0; --y) {
    uint8_t* pixel = PixelAddress(0, y);
    if (pixel == 0) break;
    ConvertRow(pixel, gRows + buffered * kRowBytes);
    RowEndHook();
    if (++buffered == kRowsPerWrite) {
      WriteAll(file, gRows, kRowsPerWrite * kRowBytes);
      buffered = 0;
    }
  }
  if (buffered != 0) WriteAll(file, gRows, buffered * kRowBytes);
  sceIoClose(file);
  // A picture that did not reach the stick whole is not left posing as one.
  if (CaptureWrites.failed) {
    sceIoRemove(path);
    return 0;
  }
  return 1;
}
