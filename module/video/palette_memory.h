// The mapping's colour memory: for colours met earlier in the frame, their
// scaled colour and every candidate, so that a colour met again needs only
// its one random draw and a look at a few indices.
#pragma once

#include <stdint.h>

namespace palette_parts {

// 1,024 records of 16 bytes: a screen of a few hundred colours (sprites,
// gradients, 16-bit pixels) stays in memory; noise does not, and loses
// nothing by it. A colour of more than six candidates is not remembered:
// its search is cheap (it stops at the first entry within 15).
const int32_t kMemoryBits = 10;
const int32_t kMemorySize = 1 << kMemoryBits;
const int32_t kMemoryListLimit = 6;

struct ColourMemory {
  uint32_t key;     // the pixel's colour bits, as stored in the frame buffer
  uint16_t tag;     // frame the record belongs to; 0: empty
  uint8_t count;    // candidates, 1 to 6
  uint8_t scaled[3];
  uint8_t candidates[kMemoryListLimit];
};

extern ColourMemory gMemory[kMemorySize];

// The record a key would be kept in: its low bits folded with two shifted
// copies, so that every channel's bits count (a product would cost a
// multiplication the processor takes many cycles over).
inline ColourMemory& MemoryFor(uint32_t key) {
  return gMemory[(key ^ (key >> 9) ^ (key >> 17)) & (kMemorySize - 1)];
}

// Forgets every record (when frame tags run round).
void ForgetColours();

}  // namespace palette_parts
