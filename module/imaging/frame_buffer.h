// Access to the live frame buffer in the display's four pixel formats.
#pragma once

#include <stdint.h>

#include "platform/psp_kernel.h"

struct FrameBufferRecord {
  uint8_t* address;       // top-left pixel as the display reported it; null if none
  int32_t rowStride;      // always bytesPerPixel * 512
  int32_t bytesPerPixel;  // 4 for pixel format 3, else 2
  int32_t pixelFormat;    // written by the display service itself
};

extern FrameBufferRecord FrameBufferInfo;

// Screen area every capture covers, and the pixels in one buffer row.
static const int32_t kScreenWidth = 480;
static const int32_t kScreenHeight = 272;
static const int32_t kBufferRowPixels = 512;

// Pixel formats the display reports.
enum PixelFormatCode : int32_t {
  kPixelFormat565 = 0,
  kPixelFormat5551 = 1,
  kPixelFormat4444 = 2,
  kPixelFormat8888 = 3,
};

int32_t QueryFrameBuffer();
uint8_t* PixelAddress(int32_t x, int32_t y);
void DecodePixel(const uint8_t* pixel, int32_t* red, int32_t* green, int32_t* blue);
void RowEndHook();

// Puts FrameBufferInfo back to its state at module load.
void ResetFrameBufferInfo();

#if !CAPTURE_HANDHELD
// Desktop only: how many times RowEndHook has run.
extern int32_t RowEndHookCalls;
#endif
