// The mapping's colour memory: for colours met earlier in the frame, their
// scaled colour and every candidate, so that a colour met again needs only
// its one random draw and a look at a few indices.
#pragma once

#include <stdint.h>

#include "module/video/palette_parts.h"

namespace palette_parts {

// 1,024 records of 16 bytes: a screen of a few hundred colours (sprites,
// gradients, 16-bit pixels) stays in memory; noise does not, and loses
// nothing by it. Up to six candidates are listed in the record; more are
// kept as a set of 256 bits in the frame's work space (palette_parts.h),
// taken in the order colours need them while there is room.
const int32_t kMemoryBits = 10;
const int32_t kMemorySize = 1 << kMemoryBits;
const int32_t kMemoryListLimit = 6;
const int32_t kSetWords = 256 / 32;
// Record kinds besides a list of 1 to 6: a set in the work space (its
// place in words in candidates[0] and [1], as one 16-bit word), or a colour
// seen before whose candidates are not all known (its search stopped at the
// first entry within 15): its sightings so far in candidates[0] and the
// list of entries that search looked through, which holds every entry
// within 15 of it, by place and length in candidates[2] to [5] as two
// 16-bit words.
const uint8_t kInSet = 0xFF;
const uint8_t kSeenOnce = 0xFE;
const int32_t kSightingsForSet = 64;

struct ColourMemory {
  uint32_t key;     // the pixel's colour bits, as stored in the frame buffer
  uint16_t tag;     // frame the record belongs to; 0: empty
  uint8_t count;    // candidates listed, 1 to 6; or kInSet, kSeenOnce
  uint8_t scaled[3];
  uint8_t candidates[kMemoryListLimit];
};

extern ColourMemory gMemory[kMemorySize];
// Set k of the frame, counted from the top of the work space, and its
// place there in words, which a record keeps.
inline int32_t SetPlace(int32_t k) { return gArenaLimit / 4 - kSetWords * (k + 1); }
// A set leaves room for cell lists still to come (a list that finds none
// costs every colour of its cell a walk through the table).
const int32_t kRoomKeptForLists = 8192;
inline bool RoomForSet() {
  return gArenaListBytes + kRoomKeptForLists + kSetBytes * (gArenaSets + 1) <= gArenaLimit;
}
typedef uint16_t __attribute__((may_alias)) SetPlaceWord;
inline const uint32_t* SetOf(const ColourMemory& memory) {
  return gArena + *reinterpret_cast<const SetPlaceWord*>(memory.candidates);
}
inline void KeepSetPlace(ColourMemory& memory, int32_t place) {
  *reinterpret_cast<SetPlaceWord*>(memory.candidates) = static_cast<uint16_t>(place);
}
inline void KeepNearList(ColourMemory& memory, int32_t list, int32_t length) {
  reinterpret_cast<SetPlaceWord*>(memory.candidates)[1] = static_cast<uint16_t>(list);
  reinterpret_cast<SetPlaceWord*>(memory.candidates)[2] = static_cast<uint16_t>(length);
}
inline int32_t NearListOf(const ColourMemory& memory) {
  return reinterpret_cast<const SetPlaceWord*>(memory.candidates)[1];
}
inline int32_t NearListLengthOf(const ColourMemory& memory) {
  return reinterpret_cast<const SetPlaceWord*>(memory.candidates)[2];
}

// The first member of a set at or after start, going round (the set is
// never empty).
int32_t FirstInSet(const uint32_t* set, int32_t start);

// The record a key would be kept in: its low bits folded with three
// shifted copies, so that every channel's bits count (a product would cost
// a multiplication the processor takes many cycles over). The shifts are
// chosen on the benchmark scenes: ones that line up with the channels
// (8 and 16) leave close greys crowding a few records.
inline ColourMemory& MemoryFor(uint32_t key) {
  return gMemory[(key ^ (key >> 8) ^ (key >> 13) ^ (key >> 18)) & (kMemorySize - 1)];
}

// Forgets every record (when frame tags run round).
void ForgetColours();

}  // namespace palette_parts
