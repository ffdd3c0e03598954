// The walk of a cell's list by step, the common case of the mapping's
// candidate search (palette_search.cpp), here so that a row's loop can
// walk without a call. Module-internal.
#pragma once

#include <stdint.h>

#include "module/video/palette_parts.h"

namespace palette_parts {

// The colour cube in 8 x 8 x 8 cells of 32 values a side, each with a list
// of the entries near it (palette_search.cpp tells which and why).
const int32_t kCellShift = 5;
const int32_t kCellSide = 1 << kCellShift;  // 32 values
const int32_t kCellsPerAxis = 256 / kCellSide;
const int32_t kCellCount = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
inline int32_t CellOf(int32_t r, int32_t g, int32_t b) {
  return ((r >> kCellShift) * kCellsPerAxis + (g >> kCellShift)) * kCellsPerAxis + (b >> kCellShift);
}
// A cell's side on an axis (0 to 7), back from its number; unsigned, so
// that the divisions are shifts.
const int32_t kRed = 0, kGreen = 1, kBlue = 2;
inline int32_t SideOf(int32_t cell, int32_t axis) {
  const uint32_t kAxis = kCellsPerAxis;
  const uint32_t kStride[3] = {kAxis * kAxis, kAxis, 1};
  return static_cast<int32_t>((static_cast<uint32_t>(cell) / kStride[axis]) % kAxis);
}

// Distances to the centre in steps of 4; doubled, so that the centre (a
// half value) stays whole: steps of 8 doubled.
const int32_t kCentreStepShift = 3;

// A cell's list is its entries as halfwords, step above index, then
// kListEnd, whose step is above every step a walk can reach, from its start
// in the work space; a cell of many near entries lists only those, as their
// indices alone (step 0), in table order, and its full list apart.
typedef uint16_t ListEntry;
const int32_t kStepShift = 8;
const ListEntry kListEnd = 0xFFFF;
// The walk reads a halfword's index as its low byte, a state's tag and kind
// as its low half: both come first on the module and the desktop.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "low bytes come first");
// A cell's state is one word, its halves read apart by the walk (below):
// the list's start in the work space above; below, the tag of the
// frame the list belongs to (1 to kLastTag) doubled, with kOtherCell for a
// cell of near entries, or kNoRoom for one whose list found no room. A
// cell whose tag is not the frame's has no list yet.
const int32_t kStartShift = 16;
const uint32_t kOtherCell = 1;
const uint32_t kNoRoom = 0x8001;
const uint32_t kLowMask = 0xFFFF;   // the tag and the kind
const uint32_t kTagBits = 0x7FFE;  // the tag doubled
const uint32_t kLastTag = 0x3FFF;
struct CellList {
  uint32_t state;
  uint16_t near;  // entries within 15 of the cell it lists, or 0 (kManyNear or fewer)
  union {
    uint16_t quarters;  // a cell of near entries: its quarter lists' places, in the work space
    uint16_t length;    // a cell of few: its list's length
  };
};
extern CellList gCells[kCellCount];
extern uint32_t gTagState;  // the frame's tag, placed as in a state
inline int32_t ListStart(const CellList& cell) { return static_cast<int32_t>(cell.state >> kStartShift); }
// The entry a list halfword names.
inline const uint8_t* EntryOfListed(uint32_t listed) { return EntryColour(static_cast<int32_t>(listed & kEntryMask)); }

// Twice the distance from a colour to the centre of its cell, from its
// DifferenceFrom tables: DifferenceFrom(v)[kCentreAt] is the table's
// kCentreAt + 255 - v, whose distance to its side's centre (15.5 values in)
// is v's, a side being the same read from either end; one load a channel.
// With kRedBlueAt kWalkCentreAt and kGreenAt kWalkGreenCentreAt, those of
// a walk table box (below), one step (8) added to each green distance.
template <int32_t kRedBlueAt = kCentreAt, int32_t kGreenAt = kCentreAt>
inline int32_t CentreDistance(const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB) {
  return fromR[kRedBlueAt] + fromG[kGreenAt] + fromB[kRedBlueAt];
}

// The rows without the colour memory find a colour's list through the walk
// table, in the memory's bytes (idle then, palette_parts.h): a halfword
// for each box of 16 values a side, the place of the list the box's
// colours walk by step, or 0 when none is made (lists begin at
// kFirstListAt). A frame's boxes share their cell's list, or when its rows
// are long (many colours a cell), have lists of their own, made from their
// cell's: a colour is nearer the centre of its box than of its cell, and
// its walk stops sooner. A frame of few cells gives each box its own list;
// one of many (noise, whose lists would not fit) a list to each two boxes
// along green. The distances to the centre at kWalkCentreAt (red, blue)
// and kWalkGreenCentreAt are those of the lists' boxes or cells.
const int32_t kBoxesPerCell = 8;
const int32_t kWalkBoxes = kCellCount * kBoxesPerCell;
const int32_t kWalkTableAt = kArenaBytes + kMemoryBytes - static_cast<int32_t>(sizeof(uint16_t)) * kWalkBoxes;
const int32_t kFirstListAt = 512;  // below: palette_search.cpp's pair distances
inline uint8_t* WalkTableBytes() { return ArenaBytes() + kWalkTableAt; }
// A colour's box, as the byte offset of its halfword: the four high bits of
// red, then of green, then of blue.
inline uint32_t WalkPlaceOf(int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>(((r & 0xF0) << 5) | ((g & 0xF0) << 1) | ((b >> 3) & 0x1E));
}
typedef uint16_t __attribute__((may_alias)) WalkHalf;
inline WalkHalf& WalkListPlace(int32_t r, int32_t g, int32_t b) {
  return *reinterpret_cast<WalkHalf*>(WalkTableBytes() + WalkPlaceOf(r, g, b));
}

// As See (palette_search.cpp), with the limit and count kept in registers.
#define SEE_ENTRY(index, d)                            \
  do {                                                 \
    if ((d) < kCloseEnough) {                          \
      if (limit >= kCloseEnough) {                     \
        count = 0;                                     \
        limit = kCloseEnough - 1;                      \
      }                                                \
    } else if ((d) < limit) {                          \
      count = 0;                                       \
      limit = (d);                                     \
    }                                                  \
    candidates[count++] = static_cast<uint8_t>(index); \
  } while (0)

// The last list entry a walk at the limit must look at: none of a step past
// (2 * limit + fromCentre) / 8 is within the limit (see WalkBySteps). The
// limit is some entry's distance, 765 at most, so the step is 203 at most,
// below kListEnd's.
inline uint32_t StopAbove(int32_t limit, int32_t fromCentre) {
  int32_t last = (2 * limit + fromCentre) >> kCentreStepShift;
  return static_cast<uint32_t>((last << kStepShift) | kEntryMask);
}

// A search through a list by step: its candidates into candidates, their
// count returned. The list's first entry is the first candidate, taken
// without a comparison (a list is never empty); then the entries by step
// until the bound passes the limit.
template <int32_t kRedBlueAt = kCentreAt, int32_t kGreenAt = kCentreAt>
inline __attribute__((always_inline)) int32_t WalkBySteps(int32_t r, int32_t g, int32_t b, const ListEntry* at,
                                                          uint8_t* candidates) {
  const uint8_t* middle = InRegister(gDifference + 255);
  const uint8_t* fromR = middle - r;
  const uint8_t* fromG = middle - g;
  const uint8_t* fromB = middle - b;
  int32_t first = *reinterpret_cast<const uint8_t*>(at++);  // its index, the halfword's low byte
  const uint8_t* firstEntry = EntryColour(first);
  int32_t d = SumOfChannels(firstEntry, fromR, fromG, fromB);
  candidates[0] = static_cast<uint8_t>(first);
  int32_t count = 1;
  int32_t limit = d < kCloseEnough ? kCloseEnough - 1 : d;
  // The colour's doubled distance to the centre, plus one step: an entry of
  // step s is at least ((s - 1) * 8 - that) / 2 away. The walk table's
  // green distances hold the step already.
  const int32_t kStepAdded = kGreenAt == kWalkGreenCentreAt ? 0 : 1 << kCentreStepShift;
  int32_t fromCentre = CentreDistance<kRedBlueAt, kGreenAt>(fromR, fromG, fromB) + kStepAdded;
  uint32_t stopAbove = StopAbove(limit, fromCentre);
  // Two entries a pass, the list's place moved once for both.
#define WALK_ENTRY(offset)                                                              \
  {                                                                                     \
    uint32_t v = at[offset];                                                            \
    if (v > stopAbove) break;                                                           \
    const uint8_t* entry = EntryOfListed(v);                                            \
    d = SumOfChannels(entry, fromR, fromG, fromB);                                      \
    if (d <= limit) {                                                                   \
      SEE_ENTRY(static_cast<int32_t>(v & kEntryMask), d);                               \
      stopAbove = StopAbove(limit, fromCentre);                                         \
    }                                                                                   \
  }
  for (;; at += 2) {
    WALK_ENTRY(0)
    WALK_ENTRY(1)
  }
#undef WALK_ENTRY
  return count;
}

// The first of count candidates from the start, going round (FirstFrom,
// for a loop to take without a call).
inline int32_t FirstCandidateOf(const uint8_t* candidates, int32_t count, int32_t start) {
  int32_t first = candidates[0];
  int32_t firstGap = (first - start) & kEntryMask;
  for (int32_t n = 1; n < count; ++n) {
    int32_t gap = (candidates[n] - start) & kEntryMask;
    if (gap < firstGap) {
      first = candidates[n];
      firstGap = gap;
    }
  }
  return first;
}

// The same for gCandidate, out of line.
__attribute__((noinline)) int32_t FirstCandidateFrom(int32_t count, int32_t start);

// A list from its start in the work space.
inline const ListEntry* ListAt(uint32_t start) { return reinterpret_cast<const ListEntry*>(ArenaBytes() + start); }
// A state's halves, read one at a time: its tag and kind, which are the
// frame's tag alone when the list is walked by step, then its list's start,
// with no shift or mask.
typedef uint16_t __attribute__((may_alias)) StateHalf;
const int32_t kLowHalf = 0, kStartHalf = 1;
inline const StateHalf* StateHalvesOf(const CellList& cell) { return reinterpret_cast<const StateHalf*>(&cell.state); }

// The answer for the scaled colour (r, g, b) and a start from a list
// walked by step; the candidates in gCandidate.
template <int32_t kRedBlueAt = kCentreAt, int32_t kGreenAt = kCentreAt>
inline __attribute__((always_inline)) int32_t AnswerFromList(int32_t r, int32_t g, int32_t b, int32_t start,
                                                             const ListEntry* list) {
  int32_t count = WalkBySteps<kRedBlueAt, kGreenAt>(r, g, b, list, gCandidate);
  gCandidateCount = count;
  if (__builtin_expect(count == 1, 1)) return gCandidate[0];
  return FirstCandidateFrom(count, start);
}

}  // namespace palette_parts
