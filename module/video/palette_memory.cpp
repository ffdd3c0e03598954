#include "module/video/palette_memory.h"

namespace palette_parts {

uint32_t gArena[(kArenaBytes + kMemoryBytes) / 4];
int32_t gArenaLimit = kArenaBytes;
int32_t gArenaExtra = 0;
int32_t gArenaListBytes = 0;
int32_t gArenaSets = 0;

namespace {

// Index of the lowest set bit (v != 0), by a de Bruijn sequence. The
// sequence is passed in a register, so that the product is one
// multiplication, not the fifteen shifts and additions the compiler
// would make of a constant.
int32_t LowestBit(uint32_t v) {
  static const uint8_t kPosition[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                        15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                        16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
  return kPosition[((v & (0u - v)) * InRegister(0x077CB531u)) >> 27];
}

}  // namespace

int32_t FirstInSet(const uint32_t* set, int32_t start) {
  int32_t word = start >> 5;
  uint32_t bits = set[word] & (0xFFFFFFFFu << (start & 31));
  for (int32_t visited = 0; visited <= kSetWords; ++visited) {
    if (bits != 0) return (word << 5) + LowestBit(bits);
    word = (word + 1) & (kSetWords - 1);
    bits = set[word];
  }
  return 0;  // not reached: the set is never empty
}

intptr_t gSecondWayOffset = 0;

// Room kept beside the way for the lists and sets of the rest of the frame.
const int32_t kRoomKeptBesideWay = 2 * kRoomKeptForLists;

namespace {

// Empties kMemorySize records from the first, four a pass.
void EmptyRecords(ColourMemory* records) {
  for (ColourMemory* memory = records; memory != records + kMemorySize; memory += 4) {
    memory[0].word = 0;
    memory[1].word = 0;
    memory[2].word = 0;
    memory[3].word = 0;
  }
}

}  // namespace

void TakeSecondWay() {
  int32_t sets = gArenaSets + kSecondWaySets;
  if (gArenaListBytes + kRoomKeptBesideWay + kSetBytes * sets > gArenaLimit) return;
  ColourMemory* way = reinterpret_cast<ColourMemory*>(gArena + SetPlace(sets - 1));
  gArenaSets = sets;
  EmptyRecords(way);
  gSecondWayOffset = reinterpret_cast<uint8_t*>(way) - reinterpret_cast<uint8_t*>(Memory());
}

void ForgetColours() {
  gSecondWayOffset = 0;
  EmptyRecords(Memory());
}

}  // namespace palette_parts
