// The code packer exactly as written: one bit at a time.
#include "module/video/code_packer.h"
#include "platform/psp_kernel.h"

CodePackerRecord CodePacker;

namespace {

// The rules' buffer: 1,200 bytes, all cleared on every reset.
uint8_t gBuffer[1200];

}  // namespace

void ResetCodePacker() {
  memset(gBuffer, 0, sizeof(gBuffer));
  CodePacker.sizePosition = 0;
  CodePacker.currentPosition = 0;
  CodePacker.bitMask = 0;
}

// Bits go out lowest first. After a reset, code 256 at width 9 fills byte 1 with eight 0 bits and
// sets bit 0 of byte 2, leaving 2, 0, 1 in the buffer.
void WriteCode(int32_t file, int32_t code, int32_t width) {
  for (int32_t n = 0; n < width; ++n) {
    if (CodePacker.bitMask == 0) {
      if (gBuffer[0] == 255) {
        sceIoWrite(file, gBuffer, 256);
        ResetCodePacker();
      }
      ++CodePacker.currentPosition;
      CodePacker.bitMask = 1;
      ++gBuffer[0];
    }
    if (code & 1) gBuffer[CodePacker.currentPosition] |= CodePacker.bitMask;
    code >>= 1;
    // The cast turns 128 << 1 into 0, which makes the next bit start a new byte.
    CodePacker.bitMask = static_cast<uint8_t>(CodePacker.bitMask << 1);
  }
}

// Does not reset, so the next stream must call ResetCodePacker first.
void FlushCodePacker(int32_t file) {
  if (gBuffer[0] >= 1) sceIoWrite(file, gBuffer, gBuffer[0] + 1);
}

void WriteNineBitCodes(int32_t file, int32_t lead, const uint8_t* codes, int32_t count) {
  WriteCode(file, lead, 9);
  for (int32_t n = 0; n < count; ++n) WriteCode(file, codes[n], 9);
}

// runLength must be above 0. With count 480 and runLength 200, code 256 leads runs of 200, 200 and
// 80.
void WriteRowOfCodes(int32_t file, const uint8_t* codes, int32_t count, int32_t runLength) {
  for (int32_t at = 0; at < count; at += runLength)
    WriteNineBitCodes(file, 256, codes + at, count - at < runLength ? count - at : runLength);
}
