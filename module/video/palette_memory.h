// The mapping's colour memory: for colours met earlier in the frame, their
// scaled colour and every candidate, so that a colour met again needs only
// its one random draw and a look at a few indices.
#pragma once

#include <stdint.h>

namespace palette_parts {

// 1,024 records of 16 bytes: a screen of a few hundred colours (sprites,
// gradients, 16-bit pixels) stays in memory; noise does not, and loses
// nothing by it. Up to six candidates are listed in the record; more are
// kept as a set of 256 bits in a pool of 256 sets (8 K), taken in the
// order colours need them.
const int32_t kMemoryBits = 10;
const int32_t kMemorySize = 1 << kMemoryBits;
const int32_t kMemoryListLimit = 6;
const int32_t kCandidateSets = 256;
const int32_t kSetWords = 256 / 32;
// Record kinds besides a list of 1 to 6: a set in the pool (its number in
// candidates[0]), or a colour seen once or twice whose candidates are not
// all known (its search stopped at the first entry within 15).
const uint8_t kInSet = 0xFF;
const uint8_t kSeenOnce = 0xFE;
const uint8_t kSeenTwice = 0xFD;  // a set is made the third time

struct ColourMemory {
  uint32_t key;     // the pixel's colour bits, as stored in the frame buffer
  uint16_t tag;     // frame the record belongs to; 0: empty
  uint8_t count;    // candidates listed, 1 to 6; or kInSet, kSeenOnce
  uint8_t scaled[3];
  uint8_t candidates[kMemoryListLimit];
};

extern ColourMemory gMemory[kMemorySize];
extern uint32_t gCandidateSet[kCandidateSets][kSetWords];
extern int32_t gCandidateSetsUsed;

// The first member of a set at or after start, going round (the set is
// never empty).
int32_t FirstInSet(const uint32_t* set, int32_t start);

// The record a key would be kept in: its low bits folded with two shifted
// copies, so that every channel's bits count (a product would cost a
// multiplication the processor takes many cycles over).
inline ColourMemory& MemoryFor(uint32_t key) {
  return gMemory[(key ^ (key >> 9) ^ (key >> 17)) & (kMemorySize - 1)];
}

// Forgets every record (when frame tags run round).
void ForgetColours();

}  // namespace palette_parts
