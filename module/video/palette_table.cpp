// Table building's question for each of its 8,191 samples: is some entry
// within the threshold (sample number / 1,024, so 0 to 7) of the sample's
// scaled colour? The colour cube is cut into cells of 8 values a side and
// the table is kept in one chain per cell, updated as entries are replaced;
// only the cells within the threshold of the colour are looked at, the
// colour's own first. Cells share 1,024 chains: a chain holds the cells
// whose coordinates agree in their low bits (red 3, green 4, blue 3), so
// the cells one search looks at never share one, and the few entries of
// the others a chain holds are measured like the rest. The black entries
// the table starts with are one colour: they are counted, not chained.
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int16_t kNoEntry = -1;
const int32_t kCellShift = 3;  // 8 values a side
const int32_t kCellMask = (1 << kCellShift) - 1;
const int32_t kLastCell = 255 >> kCellShift;
const int32_t kChains = 1024;
int16_t gChainHead[kChains];
int16_t gChainNext[kPaletteEntries];
int16_t gChainPrev[kPaletteEntries];
bool gStartingBlack[kPaletteEntries];  // still the black the table started with
int32_t gStartingBlackCount = 0;

inline int32_t ChainOf(int32_t cellR, int32_t cellG, int32_t cellB) {
  return ((cellR & 7) << 7) | ((cellG & 15) << 3) | (cellB & 7);
}

inline int32_t ChainOfColour(const uint8_t* colour) {
  return ChainOf(colour[0] >> kCellShift, colour[1] >> kCellShift, colour[2] >> kCellShift);
}

// True when some entry of the chain lies within the limit.
inline bool ChainWithin(int32_t chain, int32_t limit, const uint8_t* fromR, const uint8_t* fromG,
                        const uint8_t* fromB) {
  for (int32_t i = gChainHead[chain]; i != kNoEntry; i = gChainNext[i]) {
    const uint8_t* entry = FramePalette + 3 * i;
    if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] <= limit) return true;
  }
  return false;
}

// ChainWithin out of line, for the neighbours (one copy instead of
// nineteen), called only for a chain that holds entries.
__attribute__((noinline)) bool ChainWithinFrom(int32_t i, int32_t limit, const uint8_t* fromR, const uint8_t* fromG,
                                               const uint8_t* fromB) {
  for (; i != kNoEntry; i = gChainNext[i]) {
    const uint8_t* entry = FramePalette + 3 * i;
    if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] <= limit) return true;
  }
  return false;
}

inline bool NeighbourChainWithin(int32_t chain, int32_t limit, const uint8_t* fromR, const uint8_t* fromG,
                                 const uint8_t* fromB) {
  int32_t head = gChainHead[chain];
  return head != kNoEntry && ChainWithinFrom(head, limit, fromR, fromG, fromB);
}

// The two neighbouring cells of a value's cell on its axis, the nearer
// first, with the distance from the value into each; kOutOfReach past the
// cube's edge. The nearer is at most 4 away and the further at least 5, so
// a limit of 7 or less reaches the further on one axis at most, and then
// only with the nearer ones of the others.
const int32_t kOutOfReach = 99;
const int32_t kOneSideLimit = 4;

struct Sides {
  int32_t own, near, far;
  int32_t nearCost, farCost;
};

inline void SidesOf(int32_t v, Sides* sides) {
  int32_t within = v & kCellMask, cell = v >> kCellShift;
  int32_t down = cell == 0 ? kOutOfReach : within + 1;
  int32_t up = cell == kLastCell ? kOutOfReach : kCellMask - within + 1;
  sides->own = cell;
  if (within < (1 << (kCellShift - 1))) {
    sides->near = cell - 1, sides->nearCost = down;
    sides->far = cell + 1, sides->farCost = up;
  } else {
    sides->near = cell + 1, sides->nearCost = up;
    sides->far = cell - 1, sides->farCost = down;
  }
}

// The neighbours of the colour's cell within the limit (1 to 7).
__attribute__((noinline)) bool NeighbourWithin(int32_t limit) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  Sides x, y, z;
  SidesOf(r, &x);
  SidesOf(g, &y);
  SidesOf(b, &z);
#define WITHIN(cx, cy, cz) NeighbourChainWithin(ChainOf(cx, cy, cz), limit, fromR, fromG, fromB)
  int32_t nx = x.nearCost, ny = y.nearCost, nz = z.nearCost;
  if (nx <= limit) {
    if (WITHIN(x.near, y.own, z.own)) return true;
    if (nx + ny <= limit && WITHIN(x.near, y.near, z.own)) return true;
    if (nx + nz <= limit && WITHIN(x.near, y.own, z.near)) return true;
    if (nx + ny + nz <= limit && WITHIN(x.near, y.near, z.near)) return true;
  }
  if (ny <= limit) {
    if (WITHIN(x.own, y.near, z.own)) return true;
    if (ny + nz <= limit && WITHIN(x.own, y.near, z.near)) return true;
  }
  if (nz <= limit && WITHIN(x.own, y.own, z.near)) return true;
  if (limit <= kOneSideLimit) return false;
  int32_t fx = x.farCost, fy = y.farCost, fz = z.farCost;
  if (fx <= limit) {
    if (WITHIN(x.far, y.own, z.own)) return true;
    if (fx + ny <= limit && WITHIN(x.far, y.near, z.own)) return true;
    if (fx + nz <= limit && WITHIN(x.far, y.own, z.near)) return true;
    if (fx + ny + nz <= limit && WITHIN(x.far, y.near, z.near)) return true;
  }
  if (fy <= limit) {
    if (WITHIN(x.own, y.far, z.own)) return true;
    if (fy + nx <= limit && WITHIN(x.near, y.far, z.own)) return true;
    if (fy + nz <= limit && WITHIN(x.own, y.far, z.near)) return true;
    if (fy + nx + nz <= limit && WITHIN(x.near, y.far, z.near)) return true;
  }
  if (fz <= limit) {
    if (WITHIN(x.own, y.own, z.far)) return true;
    if (fz + nx <= limit && WITHIN(x.near, y.own, z.far)) return true;
    if (fz + ny <= limit && WITHIN(x.own, y.near, z.far)) return true;
    if (fz + nx + ny <= limit && WITHIN(x.near, y.near, z.far)) return true;
  }
#undef WITHIN
  return false;
}

void Link(int32_t i) {
  int32_t chain = ChainOfColour(FramePalette + 3 * i);
  int32_t head = gChainHead[chain];
  gChainPrev[i] = kNoEntry;
  gChainNext[i] = static_cast<int16_t>(head);
  if (head != kNoEntry) gChainPrev[head] = static_cast<int16_t>(i);
  gChainHead[chain] = static_cast<int16_t>(i);
}

void Unlink(int32_t i) {
  int32_t prev = gChainPrev[i], next = gChainNext[i];
  if (prev != kNoEntry)
    gChainNext[prev] = static_cast<int16_t>(next);
  else
    gChainHead[ChainOfColour(FramePalette + 3 * i)] = static_cast<int16_t>(next);
  if (next != kNoEntry) gChainPrev[next] = static_cast<int16_t>(prev);
}

}  // namespace

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  memset(gChainHead, 0xFF, sizeof(gChainHead));  // kNoEntry everywhere
  for (int32_t i = 0; i < kPaletteEntries; ++i) gStartingBlack[i] = true;
  gStartingBlackCount = kPaletteEntries;
}

void ReplaceEntry(int32_t i) {
  if (gStartingBlack[i]) {
    gStartingBlack[i] = false;
    --gStartingBlackCount;
  } else {
    Unlink(i);
  }
  uint8_t* entry = FramePalette + 3 * i;
  entry[0] = LastScaledColour[0];
  entry[1] = LastScaledColour[1];
  entry[2] = LastScaledColour[2];
  Link(i);
}

bool EntryWithin(int32_t limit) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  if (gStartingBlackCount != 0 && r + g + b <= limit) return true;
  if (ChainWithin(ChainOf(r >> kCellShift, g >> kCellShift, b >> kCellShift), limit, DifferenceFrom(r),
                  DifferenceFrom(g), DifferenceFrom(b)))
    return true;
  return limit != 0 && NeighbourWithin(limit);
}

}  // namespace palette_parts
