// What the two makers of cell lists share: the one that makes a cell's list
// when a colour first falls in it (palette_search.cpp) and the one that
// makes every cell's list at once for a frame of noise
// (palette_lists_at_once.cpp). Both must make the same lists: an entry's
// step, its place among the others of its step, the cell's point the test
// of the entries another always beats measures from, and the cell's state
// are worked out here once.
#pragma once

#include <stdint.h>

#include "module/video/palette_parts.h"
#include "module/video/palette_walk.h"

namespace palette_parts {

// A made cell's state: its list's start, the frame's tag and its kind.
inline uint32_t StateOf(uint32_t start, uint32_t kind) { return (start << kStartShift) | gTagState | kind; }

// A cell with more entries within 15 of it than this is looked through from
// the start; a cell with fewer is searched in full and its colours remembered.
const int32_t kManyNear = 12;

// The distance from v to the nearer of c and c + 1, the two middle values
// of a cell side, as PairFromInRegister(c)[v]: twice the distance to the
// side's centre is one more than twice it. At the work space's start, below
// the lists (palette_walk.h's kFirstListAt), made for each frame.
const int32_t kPairsBytes = 2 * 256 - 1;
static_assert(kPairsBytes < kFirstListAt, "the pair distances lie below the lists");
inline uint8_t* ToPair() { return ArenaBytes(); }
inline const uint8_t* PairFromInRegister(int32_t c) { return InRegister(InRegister(ToPair() + 255) - c); }

// An entry's furthest distance from a cell is 16 more on each channel than
// its distance to the side's middle pair (v - low against v - low - 16
// above the middle, 31 - v + low against 15 - v + low below it): its pairs
// plus kFurthestOverPairs. The entry nearest the centre sets the bound.
const int32_t kFurthestOverPairs = 3 * (kCellSide / 2);

// An entry's step from the sum of its three distances to the middle pairs:
// 1 + (2 x pairs + 3) / 8, which is 1 + (pairs + 1) / 4 (2 x pairs + 3 is
// odd, never a multiple of 8).
static_assert(kCentreStepShift == 3, "a step of 8 doubled values");
inline int32_t StepOfPairs(int32_t pairs) { return (pairs + 5) >> 2; }

// v moved into the cell side that starts at low.
inline int32_t ClampToSide(int32_t v, int32_t low) {
  return v < low ? low : (v > low + kCellSide - 1 ? low + kCellSide - 1 : v);
}

// The colour of the cell nearest entry u: u' of the test that leaves out of
// a list the entries u is nearer than to every colour of the cell
// (palette_search.cpp's NeededHalfword).
struct CellPoint {
  int32_t r, g, b;
};
inline CellPoint NearestPointOf(int32_t u, int32_t cell) {
  const uint8_t* entry = EntryColour(u);
  CellPoint point;
  point.r = ClampToSide(entry[0], SideOf(cell, kRed) << kCellShift);
  point.g = ClampToSide(entry[kGreenPlane], SideOf(cell, kGreen) << kCellShift);
  point.b = ClampToSide(entry[kBluePlane], SideOf(cell, kBlue) << kCellShift);
  return point;
}

// List halfword v put at the end of list, up to end, and moved down past
// those of a higher step (table order stays within a step); the new end.
inline ListEntry* InsertByStep(ListEntry* list, ListEntry* end, uint32_t v) {
  ListEntry* at = end++;
  for (; at != list && at[-1] > v; --at) *at = at[-1];
  *at = static_cast<ListEntry>(v);
  return end;
}

}  // namespace palette_parts
