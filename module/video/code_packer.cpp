// The GIF code packer: codes go in least significant bit first; a full
// sub-block (size byte 255 and 255 data bytes) goes to the file as soon as
// a bit needs a 256th data byte.
#include "module/video/code_packer.h"

#include "platform/psp_kernel.h"

CodePackerRecord CodePacker;

namespace {

const int32_t kFullSubBlockBytes = 1 + kSubBlockDataLimit;

// The bit index of each bit mask 1, 2, 4, ..., 128.
int32_t BitIndex(uint8_t mask) {
  int32_t index = 0;
  while (mask > 1) {
    mask >>= 1;
    ++index;
  }
  return index;
}

void BeginDataByte(int32_t file) {
  uint8_t* size = &CodePacker.buffer[CodePacker.sizePosition];
  if (*size == kSubBlockDataLimit) {
    sceIoWrite(file, CodePacker.buffer, kFullSubBlockBytes);
    ResetCodePacker();
  }
  ++CodePacker.currentPosition;
  CodePacker.bitMask = 1;
  ++CodePacker.buffer[CodePacker.sizePosition];
}

}  // namespace

void ResetCodePacker() {
  memset(CodePacker.buffer, 0, sizeof(CodePacker.buffer));
  CodePacker.sizePosition = 0;
  CodePacker.currentPosition = 0;
  CodePacker.bitMask = 0;
}

// Bits go in as many at a time as the current data byte has room for; the
// bytes and the moments of writing are those of one bit at a time.
void WriteCode(int32_t file, int32_t code, int32_t width) {
  while (width > 0) {
    if (CodePacker.bitMask == 0) BeginDataByte(file);
    int32_t shift = BitIndex(CodePacker.bitMask);
    int32_t room = 8 - shift;
    int32_t take = width < room ? width : room;
    uint32_t bits = static_cast<uint32_t>(code) & ((1u << take) - 1);
    CodePacker.buffer[CodePacker.currentPosition] |= static_cast<uint8_t>(bits << shift);
    code >>= take;  // arithmetic: beyond bit 31 the sign bit repeats, as bit by bit
    width -= take;
    CodePacker.bitMask = static_cast<uint8_t>(shift + take < 8 ? 1u << (shift + take) : 0);
  }
}

void FlushCodePacker(int32_t file) {
  int32_t size = CodePacker.buffer[CodePacker.sizePosition];
  if (size >= 1) sceIoWrite(file, CodePacker.buffer + CodePacker.sizePosition, size + 1);
}
