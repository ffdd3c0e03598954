// The mapping's colour memory: for colours met earlier in the frame, every
// candidate, so that a colour met again needs only its one random draw and
// a look at a few indices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "module/video/palette_parts.h"

namespace palette_parts {

// 2,048 records of 8 bytes, emptied at the start of every frame: a screen
// of a few hundred colours (sprites, gradients, 16-bit pixels) stays in
// memory; noise does not, and loses nothing by it. Up to four candidates
// are listed in the record; more are kept as a set of 256 bits in the
// frame's work space (palette_parts.h), taken in the order colours need
// them while there is room.
const int32_t kMemoryBits = 11;
const int32_t kMemorySize = 1 << kMemoryBits;
const int32_t kMemoryListLimit = kListedCandidates;
const int32_t kSetWords = 256 / 32;
// A record's word holds the pixel's colour bits (its key, at most 24 bits)
// and above them its kind: 1 to 4 candidates listed in data; kInSet, a set
// in the work space whose place in words is data's first halfword; or
// kSeenOnce, a colour seen before whose candidates are not all known (its
// search stopped at the first entry within 15): the list that search
// looked through, which holds every entry within 15 of it, by place (the
// first halfword) and length less one (data[2]), and the sightings left
// before its set is made (data[3], counted down). Kind 0: empty.
const int32_t kKindShift = 24;
const uint32_t kKeyBits = (1u << kKindShift) - 1;
const uint8_t kInSet = 0xFF;
const uint8_t kSeenOnce = 0xFE;
const int32_t kSightingsForSet = 64;
// A colour of 16-bit pixels is met far more often (a frame holds a few
// thousand of them), so its set pays after a few sightings (chosen on the
// benchmark scenes: a photo, a dark scene and a grey texture in 16-bit
// pixels each gain, and their lists still find room).
const int32_t kSightingsForSetOf16Bits = 4;

struct ColourMemory {
  uint32_t word;
  uint8_t data[4];
};

// The records, after the work space (palette_parts.h).
static_assert(kMemorySize * sizeof(ColourMemory) == kMemoryBytes, "the records fill the memory's bytes");
inline ColourMemory* Memory() { return reinterpret_cast<ColourMemory*>(gArena + kArenaBytes / 4); }
// A record holds the key when the word's low bits are the key and its kind
// is not 0.
inline bool Holds(const ColourMemory& memory, uint32_t key) {
  uint32_t differ = memory.word ^ key;
  return (differ & kKeyBits) == 0 && differ != 0;
}
inline int32_t KindOf(const ColourMemory& memory) { return static_cast<int32_t>(memory.word >> kKindShift); }
inline void Keep(ColourMemory& memory, uint32_t key, int32_t kind) {
  memory.word = key | (static_cast<uint32_t>(kind) << kKindShift);
}
inline void SetKind(ColourMemory& memory, int32_t kind) {
  memory.word = (memory.word & kKeyBits) | (static_cast<uint32_t>(kind) << kKindShift);
}
// Set k of the frame, counted from the top of the work space, and its
// place there in words, which a record keeps.
inline int32_t SetPlace(int32_t k) { return gArenaLimit / 4 - kSetWords * (k + 1); }
// A set leaves room for cell lists still to come (a list that finds none
// costs every colour of its cell a walk through the table): 2 K, a few
// lists. Keeping more costs more in the sets it keeps out (a photo in
// 16-bit pixels, a dark scene) than the lists it saves.
const int32_t kRoomKeptForLists = 2048;
inline bool RoomForSet() {
  return gArenaListBytes + kRoomKeptForLists + kSetBytes * (gArenaSets + 1) <= gArenaLimit;
}
typedef uint16_t __attribute__((may_alias)) DataHalf;
inline const uint32_t* SetOf(const ColourMemory& memory) {
  return gArena + *reinterpret_cast<const DataHalf*>(memory.data);
}
inline void KeepSetPlace(ColourMemory& memory, int32_t place) {
  *reinterpret_cast<DataHalf*>(memory.data) = static_cast<uint16_t>(place);
}
typedef uint32_t __attribute__((may_alias)) DataWord;
// The list and first sightings as NearListRecord gives them.
inline void KeepNearList(ColourMemory& memory, uint32_t nearList) { *reinterpret_cast<DataWord*>(memory.data) = nearList; }
inline int32_t NearListOf(const ColourMemory& memory) { return *reinterpret_cast<const DataHalf*>(memory.data); }
inline int32_t NearListLengthOf(const ColourMemory& memory) { return memory.data[2] + 1; }

// A set of the count indices, taken from the top of the work space (when
// RoomForSet); its place in words, which a record keeps.
inline int32_t MakeSet(const uint8_t* indices, int32_t count) {
  int32_t place = SetPlace(gArenaSets++);
  uint32_t* set = gArena + place;
  for (int32_t w = 0; w < kSetWords; ++w) set[w] = 0;
  for (int32_t n = 0; n < count; ++n) set[indices[n] >> 5] |= 1u << (indices[n] & 31);
  return place;
}
// The first member of a set at or after start, going round (the set is
// never empty).
int32_t FirstInSet(const uint32_t* set, int32_t start);

// The record a key would be kept in: its low bits folded with two shifted
// copies, so that every channel's bits count (a product would cost a
// multiplication the processor takes many cycles over). The shifts are
// chosen on the benchmark scenes: ones that line up with the channels
// (8 and 16 together) leave close greys crowding a few records, and a
// third copy loses as many colours as it keeps.
inline ColourMemory& MemoryFor(uint32_t key) {
  return Memory()[(key ^ (key >> 8) ^ (key >> 13)) & (kMemorySize - 1)];
}

// Empties every record (at the start of every frame).
void ForgetColours();

// A second way of kMemorySize records, taken from the top of the work space
// like sets when a frame that keeps the memory leaves room for it: a colour
// not found in the memory is looked for in its record's second, the two
// records changing places (a grey texture meets more colours than the memory
// holds, and meets them again). gSecondWayOffset is the bytes from a record
// to its second, or 0 when the frame has none.
const int32_t kSecondWaySets = kMemorySize * static_cast<int32_t>(sizeof(ColourMemory)) / kSetBytes;
extern intptr_t gSecondWayOffset;
inline ColourMemory& SecondOf(ColourMemory& memory) {
  return *reinterpret_cast<ColourMemory*>(reinterpret_cast<uint8_t*>(&memory) + gSecondWayOffset);
}
// Takes the second way, emptied, when the work space has room for it and
// for the lists and sets still to come.
void TakeSecondWay();

}  // namespace palette_parts
