// The live frame buffer: where it is, and its pixels as 8-bit red, green, blue.
#include "module/imaging/frame_buffer.h"

namespace {

// A 32-bit buffer of 512-pixel rows in video memory, until the display is asked.
uint8_t* const kInitialAddress = reinterpret_cast<uint8_t*>(0x04178000);
const int32_t kInitialFormat = kPixelFormat8888;

int32_t BytesPerPixelOf(int32_t format) { return format == kPixelFormat8888 ? 4 : 2; }

}  // namespace

FrameBufferRecord FrameBufferInfo = {kInitialAddress, 4 * kBufferRowPixels, 4, kInitialFormat};

#if !CAPTURE_HANDHELD
int32_t RowEndHookCalls = 0;
#endif

void ResetFrameBufferInfo() {
  FrameBufferInfo.address = kInitialAddress;
  FrameBufferInfo.pixelFormat = kInitialFormat;
  FrameBufferInfo.bytesPerPixel = BytesPerPixelOf(kInitialFormat);
  FrameBufferInfo.rowStride = FrameBufferInfo.bytesPerPixel * kBufferRowPixels;
}

int32_t QueryFrameBuffer() {
  void* address = 0;
  int bufferWidth = 0;  // not used: a row always holds 512 pixels
  int scratch = 0;
  sceDisplayGetFrameBuf(&address, &bufferWidth, &FrameBufferInfo.pixelFormat, &scratch);
  FrameBufferInfo.bytesPerPixel = BytesPerPixelOf(FrameBufferInfo.pixelFormat);
  FrameBufferInfo.rowStride = FrameBufferInfo.bytesPerPixel * kBufferRowPixels;
  FrameBufferInfo.address = static_cast<uint8_t*>(address);
  return 1;
}

uint8_t* PixelAddress(int32_t x, int32_t y) {
  if (FrameBufferInfo.address == 0) return 0;
  uintptr_t view = reinterpret_cast<uintptr_t>(FrameBufferInfo.address) + kUncachedViewOffset;
  return reinterpret_cast<uint8_t*>(view) + y * FrameBufferInfo.rowStride +
         x * FrameBufferInfo.bytesPerPixel;
}

void DecodePixel(const uint8_t* pixel, int32_t* red, int32_t* green, int32_t* blue) {
  int32_t v = pixel[0] | (pixel[1] << 8);  // the 16-bit formats, little-endian
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565:
      *red = (v & 0x1F) << 3;
      *green = ((v >> 5) & 0x3F) << 2;
      *blue = (v >> 11) << 3;
      break;
    case kPixelFormat5551:
      *red = (v & 0x1F) << 3;
      *green = ((v >> 5) & 0x1F) << 3;
      *blue = ((v >> 10) & 0x1F) << 3;
      break;
    case kPixelFormat4444:
      *red = (v & 0x0F) << 4;
      *green = v & 0xF0;
      *blue = ((v >> 8) & 0x0F) << 4;
      break;
    case kPixelFormat8888:
      *red = pixel[0];
      *green = pixel[1];
      *blue = pixel[2];
      break;
    default:
      break;  // unknown format: the out-places keep what the caller put there
  }
}

void RowEndHook() {
#if !CAPTURE_HANDHELD
  ++RowEndHookCalls;
#endif
}
