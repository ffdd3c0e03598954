// The GIF code packer: codes go in least significant bit first; a full
// sub-block (size byte 255 and 255 data bytes) goes to the file as soon as
// a bit needs a 256th data byte.
#include "module/video/code_packer.h"

#include "module/core/capture_file.h"
#include "platform/psp_kernel.h"

CodePackerRecord CodePacker;

namespace {

const int32_t kFullSubBlockBytes = 1 + kSubBlockDataLimit;
const int32_t kWholeCodeWidth = 17;

// The bit index of each bit mask 1, 2, 4, ..., 128: multiplying by the
// de Bruijn sequence 00011101 puts a different 3-bit pattern in bits 4 to 6
// for each of the eight masks.
const uint32_t kMaskSequence = 0x1D;
const uint8_t kBitIndexOfPattern[8] = {7, 0, 5, 1, 6, 4, 3, 2};

int32_t BitIndex(uint8_t mask) { return kBitIndexOfPattern[((mask * kMaskSequence) >> 4) & 7]; }

void WriteFullSubBlock(int32_t file) {
  WriteAll(file, CodePacker.buffer, kFullSubBlockBytes);
  ResetCodePacker();
}

inline void BeginDataByte(int32_t file) {
  if (CodePacker.buffer[CodePacker.sizePosition] == kSubBlockDataLimit) WriteFullSubBlock(file);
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

namespace {

// Bits go in as many at a time as the current data byte has room for; the
// bytes and the moments of writing are those of one bit at a time: a data
// byte is begun only when a bit arrives for it. Kept out of line, so that
// the common case below needs no registers saved.
__attribute__((noinline)) void WriteCodeInPieces(int32_t file, int32_t code, int32_t width) {
  if (CodePacker.bitMask == 0) BeginDataByte(file);
  int32_t shift = BitIndex(CodePacker.bitMask);
  for (;;) {
    uint8_t* byte = &CodePacker.buffer[CodePacker.currentPosition];
    int32_t room = 8 - shift;
    if (width < room) {  // the last bits, with room to spare in this byte
      uint32_t bits = static_cast<uint32_t>(code) & ((1u << width) - 1);
      *byte = static_cast<uint8_t>(*byte | (bits << shift));
      CodePacker.bitMask = static_cast<uint8_t>(1u << (shift + width));
      return;
    }
    *byte = static_cast<uint8_t>(*byte | (static_cast<uint32_t>(code) << shift));  // bits past 8 drop
    code >>= room;  // arithmetic: beyond bit 31 the sign bit repeats, as bit by bit
    width -= room;
    if (width == 0) {  // the byte is full; the next one begins with the next bit
      CodePacker.bitMask = 0;
      return;
    }
    BeginDataByte(file);
    shift = 0;
  }
}

}  // namespace

// A code of up to 17 bits that fits in the sub-block goes in at once: shifted
// by up to 7 bits it spans at most three bytes. Bytes not yet begun are zero,
// so the stores past the code's last byte leave them as they are.
void WriteCode(int32_t file, int32_t code, int32_t width) {
  if (width <= 0) return;
  int32_t mask = CodePacker.bitMask;
  int32_t size = CodePacker.buffer[CodePacker.sizePosition];
  // The code's first bit goes to the byte being filled, or to a new one.
  int32_t at = mask != 0 ? CodePacker.currentPosition : CodePacker.currentPosition + 1;
  int32_t shift = mask != 0 ? BitIndex(static_cast<uint8_t>(mask)) : 0;
  int32_t end = shift + width;                     // bits from the start of byte at
  int32_t begun = (mask == 0) + ((end - 1) >> 3);  // data bytes the code begins
  if (width > kWholeCodeWidth || size + begun > kSubBlockDataLimit) {
    WriteCodeInPieces(file, code, width);
    return;
  }
  uint32_t bits = (static_cast<uint32_t>(code) & ((1u << width) - 1)) << shift;
  uint8_t* byte = CodePacker.buffer + at;
  byte[0] = static_cast<uint8_t>(byte[0] | bits);
  byte[1] = static_cast<uint8_t>(bits >> 8);
  byte[2] = static_cast<uint8_t>(bits >> 16);
  CodePacker.currentPosition = at + ((end - 1) >> 3);
  CodePacker.buffer[CodePacker.sizePosition] = static_cast<uint8_t>(size + begun);
  CodePacker.bitMask = static_cast<uint8_t>((end & 7) != 0 ? 1u << (end & 7) : 0);
}

void FlushCodePacker(int32_t file) {
  int32_t size = CodePacker.buffer[CodePacker.sizePosition];
  if (size >= 1) WriteAll(file, CodePacker.buffer + CodePacker.sizePosition, size + 1);
}

// Nine-bit codes a run at a time. The state is held as the bit position in
// the sub-block's data: data bytes begun = position rounded up to bytes. A
// code at a bit offset of 7 or less within its first byte spans two bytes,
// the second always new (so stored, not combined). A code that would begin
// a 256th data byte goes through WriteCode, which writes the sub-block.
void WriteNineBitCodes(int32_t file, int32_t lead, const uint8_t* codes, int32_t count) {
  const int32_t kNine = 9;
  const int32_t kLastStart = 8 * kSubBlockDataLimit - kNine;  // a code ending in data byte 255
  int32_t mask = CodePacker.bitMask;
  int32_t bit = mask != 0 ? 8 * (CodePacker.currentPosition - 1) + BitIndex(static_cast<uint8_t>(mask))
                          : 8 * CodePacker.currentPosition;
  uint8_t* data = CodePacker.buffer + 1;
  for (int32_t n = -1; n < count; ++n) {
    uint32_t code = n < 0 ? static_cast<uint32_t>(lead) : codes[n];
    if (bit > kLastStart) {  // the sub-block fills up: bit by bit rules, through WriteCode
      int32_t begun = (bit + 7) >> 3;
      CodePacker.currentPosition = begun;
      CodePacker.buffer[0] = static_cast<uint8_t>(begun);
      CodePacker.bitMask = static_cast<uint8_t>((bit & 7) != 0 ? 1u << (bit & 7) : 0);
      WriteCode(file, static_cast<int32_t>(code), kNine);
      mask = CodePacker.bitMask;
      bit = mask != 0 ? 8 * (CodePacker.currentPosition - 1) + BitIndex(static_cast<uint8_t>(mask))
                      : 8 * CodePacker.currentPosition;
      continue;
    }
    uint32_t bits = code << (bit & 7);
    uint8_t* byte = data + (bit >> 3);
    byte[0] = static_cast<uint8_t>(byte[0] | bits);
    byte[1] = static_cast<uint8_t>(bits >> 8);
    bit += kNine;
  }
  int32_t begun = (bit + 7) >> 3;
  CodePacker.currentPosition = begun;
  CodePacker.buffer[0] = static_cast<uint8_t>(begun);
  CodePacker.bitMask = static_cast<uint8_t>((bit & 7) != 0 ? 1u << (bit & 7) : 0);
}
