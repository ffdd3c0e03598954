// Packs GIF codes least significant bit first into data sub-blocks.
#pragma once

#include <stdint.h>

static const int32_t kSubBlockDataLimit = 255;
// The sub-block (size byte and 255 data bytes) and room past it for the
// bytes of a group of codes that begins the next one.
static const int32_t kCodePackerBufferSize = 1 + kSubBlockDataLimit + 12;

struct CodePackerRecord {
  // [0] size byte of the sub-block, [1..255] its data: the first bytes of the
  // capture buffer, free while a frame is written.
  uint8_t* buffer;
  uint8_t bitMask;       // bit of the current data byte the next code bit goes to; 0: none
  int32_t sizePosition;  // always 0
  int32_t currentPosition;
  // Nine-bit codes taken and not yet packed: at most 7, packed eight at a
  // time once more come, or one at a time before any other code or the
  // flush. The data hold whole bytes while any wait.
  uint16_t pending[8];
  int32_t pendingCount;
};

extern CodePackerRecord CodePacker;

void ResetCodePacker();
void WriteCode(int32_t file, int32_t code, int32_t width);
void FlushCodePacker(int32_t file);
// The same bytes and writes, by the flush, as WriteCode(file, lead, 9)
// followed by WriteCode(file, codes[n], 9) for each of the count codes. Up
// to 7 codes may wait for the next call: a full sub-block may reach the file
// a call later.
void WriteNineBitCodes(int32_t file, int32_t lead, const uint8_t* codes, int32_t count);
// The same as WriteNineBitCodes(file, 256, ...) for each run of up to
// runLength codes of codes[0, count): a clear code before every run.
void WriteRowOfCodes(int32_t file, const uint8_t* codes, int32_t count, int32_t runLength);
