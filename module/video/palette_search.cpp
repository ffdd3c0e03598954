// The mapping's candidate search. The colour cube is cut into 8 x 8 x 8
// cells of 32 values a side. Every colour in a cell has some entry within
// U, the smallest over the entries of their furthest distance from the
// cell, so a candidate of any colour in the cell lies within max(15, U) of
// it and no nearer to the cell than that: the cell's list holds exactly the
// entries that near, made when a colour first falls in the cell.
//
// A cell with many entries within 15 of it (the near entries; a grey
// texture puts most of the table in a few cells) lists those first, in
// table order: a colour there looks through them from its start and stops
// at the first within 15, as the rules do, skipping the entries that cannot
// be. For each near entry the list keeps which of the cell's eight half
// cells (16 values a side) it lies within 15 of, so that skip costs a bit
// test. The rest of the list, or all of it in other cells, is ordered by
// distance to the cell's centre: a colour at distance e from the centre is
// at least (distance - e) from an entry, so the walk that keeps every
// candidate (when no entry is within 15, or the cell has few near entries)
// stops where that bound passes both 15 and the best distance found.
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int32_t kCellShift = 5;
const int32_t kCellSide = 1 << kCellShift;  // 32 values
const int32_t kCellsPerAxis = 256 / kCellSide;
const int32_t kCellCount = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
// Lists of a frame, in the work space (palette_parts.h), two bytes an
// entry: 512 cells of up to 256 entries would need 256 K; full colour noise
// fills about 24 K, a grey texture a few cells of nearly the whole table.
const uint16_t kNoList = 0xFFFF;
// Distances to the centre in steps of 8; doubled, so that the centre (a
// half value) stays whole: steps of 16 doubled.
const int32_t kCentreStepShift = 4;
const int32_t kSteps = 2 * 3 * 256 / (1 << kCentreStepShift) + 2;  // step 0: the near entries
// A cell with more entries within 15 of it than this is looked through from
// the start; a cell with fewer is searched in full and its colours remembered.
const int32_t kManyNear = 12;

uint16_t gCellTag[kCellCount];  // frame the cell's list belongs to
// A list is its entries, then as many bytes of steps, from its start in
// the work space.
uint16_t gCellStart[kCellCount];
uint16_t gCellLength[kCellCount];  // kNoList: the work space had no room
uint16_t gCellNear[kCellCount];    // entries within 15 of the cell, first in the list
// A step: the nearest distance to the cell, in steps; for the near
// entries, the half cells they lie within 15 of, one bit each.
uint16_t gFrameTag = 0;

// The two distances for every cell side and value: gNearestOnSide[side][v]
// is the distance from v to the nearest value of the side, gFurthestOnSide
// to its furthest.
uint8_t gNearestOnSide[kCellsPerAxis][256];
uint8_t gFurthestOnSide[kCellsPerAxis][256];
uint8_t gNearestOnHalf[2 * kCellsPerAxis][256];  // the same for the 16 half sides

// The half cell of a colour within its cell: bit 2 red, 1 green, 0 blue
// (the upper half of the side when set).
const int32_t kHalfShift = kCellShift - 1;
int32_t HalfOf(int32_t r, int32_t g, int32_t b) {
  return (((r >> kHalfShift) & 1) << 2) | (((g >> kHalfShift) & 1) << 1) | ((b >> kHalfShift) & 1);
}

// The half cells of the cell whose near distance to the entry is 15 or less.
uint8_t NearHalves(const uint8_t* entry, int32_t sideR, int32_t sideG, int32_t sideB) {
  const uint8_t* lowR = gNearestOnHalf[2 * sideR];
  const uint8_t* lowG = gNearestOnHalf[2 * sideG];
  const uint8_t* lowB = gNearestOnHalf[2 * sideB];
  int32_t r[2] = {lowR[entry[0]], lowR[256 + entry[0]]};
  int32_t g[2] = {lowG[entry[1]], lowG[256 + entry[1]]};
  int32_t b[2] = {lowB[entry[2]], lowB[256 + entry[2]]};
  uint32_t halves = 0;
  for (int32_t h = 0; h < 8; ++h)
    if (r[h >> 2] + g[(h >> 1) & 1] + b[h & 1] < kCloseEnough) halves |= 1u << h;
  return static_cast<uint8_t>(halves);
}
// The same distances for the frame's table, entry by entry:
// gEntryNearest[axis][side][i] is entry i's channel's distance to the side.
uint8_t gEntryNearest[3][kCellsPerAxis][kPaletteEntries];
uint8_t gListed[kPaletteEntries];       // entries kept aside while a list is made, in table order,
uint16_t gNearest[kPaletteEntries];     // their nearest distances to the cell,
uint8_t gNearestStep[kPaletteEntries];  // and, once listed, their steps
uint16_t gStepCount[kSteps + 1];

int32_t CellOf(int32_t r, int32_t g, int32_t b) {
  return ((r >> kCellShift) * kCellsPerAxis + (g >> kCellShift)) * kCellsPerAxis + (b >> kCellShift);
}

// Twice the distance from a channel value to the centre of its cell side
// (15.5 values in), by value.
uint8_t gFromCentre[256];

// Twice the distance from a colour to the centre of its cell.
inline int32_t CentreDistance(int32_t r, int32_t g, int32_t b) {
  return gFromCentre[r] + gFromCentre[g] + gFromCentre[b];
}

// Out of line: made at most once per cell and frame.
__attribute__((noinline)) void MakeCellList(int32_t cell) {
  int32_t sideR = cell / (kCellsPerAxis * kCellsPerAxis);
  int32_t sideG = (cell / kCellsPerAxis) % kCellsPerAxis;
  int32_t sideB = cell % kCellsPerAxis;
  const uint8_t* nearR = gEntryNearest[0][sideR];
  const uint8_t* nearG = gEntryNearest[1][sideG];
  const uint8_t* nearB = gEntryNearest[2][sideB];
  const uint8_t* farR = gFurthestOnSide[sideR];
  const uint8_t* farG = gFurthestOnSide[sideG];
  const uint8_t* farB = gFurthestOnSide[sideB];
  // The bound falls as entries are looked at, so an entry nearer than the
  // bound so far (or within 15) is kept aside, and only those are looked at
  // again against the final bound.
  int32_t bound = kNoDistance;
  int32_t keep = kNoDistance;  // max(bound, 15): the nearest distance kept aside
  int32_t kept = 0;
  // Three pointers stepped together: the loop runs 256 times per cell.
  const uint8_t* pr = nearR;
  const uint8_t* pg = nearG;
  const uint8_t* pb = nearB;
  for (const uint8_t* end = nearR + kPaletteEntries; pr != end; ++pr, ++pg, ++pb) {
    int32_t d = *pr + *pg + *pb;
    if (__builtin_expect(d > keep, 1)) continue;
    int32_t i = static_cast<int32_t>(pr - nearR);
    gListed[kept] = static_cast<uint8_t>(i);
    gNearest[kept++] = static_cast<uint16_t>(d);
    if (d >= bound) continue;  // its furthest distance is no smaller
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t furthest = farR[entry[0]] + farG[entry[1]] + farB[entry[2]];
    if (furthest < bound) {
      bound = furthest;
      keep = bound < kCloseEnough - 1 ? kCloseEnough - 1 : bound;
    }
  }
  if (bound < kCloseEnough - 1) bound = kCloseEnough - 1;
  // The listed entries in table order, then a counting sort by step, which
  // keeps table order within a step: the near entries first (step 0).
  const int32_t centreR = 2 * (sideR << kCellShift) + kCellSide - 1;
  const int32_t centreG = 2 * (sideG << kCellShift) + kCellSide - 1;
  const int32_t centreB = 2 * (sideB << kCellShift) + kCellSide - 1;
  // A cell of few near entries keeps none apart: all go by the centre.
  int32_t nearCount = 0;
  for (int32_t n = 0; n < kept; ++n) nearCount += gNearest[n] < kCloseEnough;
  const int32_t nearLimit = nearCount > kManyNear ? kCloseEnough : 0;
  // gStepCount is all zero between lists; only the steps used are counted
  // and cleared again (the far ones of the 98 are seldom reached).
  int32_t length = 0;
  int32_t lastStep = 0;
  for (int32_t n = 0; n < kept; ++n) {
    int32_t d = gNearest[n];
    if (d > bound) continue;
    int32_t i = gListed[n];
    int32_t step = 0;
    if (d >= nearLimit) {
      const uint8_t* entry = FramePalette + 3 * i;
      int32_t dr = 2 * entry[0] - centreR, dg = 2 * entry[1] - centreG, db = 2 * entry[2] - centreB;
      int32_t doubled = (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
      step = 1 + (doubled >> kCentreStepShift);
      if (step > lastStep) lastStep = step;
    }
    gListed[length] = static_cast<uint8_t>(i);
    gNearestStep[length++] = static_cast<uint8_t>(step);
    ++gStepCount[step];
  }
  gCellTag[cell] = gFrameTag;
  int32_t first = gArenaListBytes;
  if (first + 2 * length + kSetBytes * gArenaSets > kArenaBytes) {
    gCellLength[cell] = kNoList;
    for (int32_t s = 0; s <= lastStep; ++s) gStepCount[s] = 0;
    return;
  }
  uint8_t* arena = ArenaBytes();
  int32_t at = first;
  for (int32_t s = 0; s <= lastStep; ++s) {  // counts become first positions
    int32_t count = gStepCount[s];
    gStepCount[s] = static_cast<uint16_t>(at);
    at += count;
  }
  for (int32_t n = 0; n < length; ++n) {
    int32_t i = gListed[n];
    int32_t step = gNearestStep[n];
    int32_t to = gStepCount[step]++;
    arena[to] = static_cast<uint8_t>(i);
    arena[to + length] =
        step == 0 ? NearHalves(FramePalette + 3 * i, sideR, sideG, sideB) : static_cast<uint8_t>(step);
  }
  gCellNear[cell] = static_cast<uint16_t>(gStepCount[0] - first);
  for (int32_t s = 0; s <= lastStep; ++s) gStepCount[s] = 0;
  gCellStart[cell] = static_cast<uint16_t>(first);
  gCellLength[cell] = static_cast<uint16_t>(length);
  gArenaListBytes = first + 2 * length;
}

// The candidates of a search so far, as it looks at the entries: those
// within 15 once there is one, until then those at the smallest distance.
// The limit is the largest distance a candidate can still have.
int32_t gLimit = kNoDistance;

inline void See(int32_t index, int32_t d) {
  if (d > gLimit) return;
  if (d < kCloseEnough) {
    if (gLimit >= kCloseEnough) {  // the first entry within 15
      gCandidateCount = 0;
      gLimit = kCloseEnough - 1;
    }
  } else if (d < gLimit) {  // nearer than every entry so far, none within 15
    gCandidateCount = 0;
    gLimit = d;
  }
  gCandidate[gCandidateCount++] = static_cast<uint8_t>(index);
}

// The table in order of red, for the colours of a cell the pool had no
// room for: the walk goes out from the colour's red both ways and stops
// where the red difference alone is above the limit.
uint8_t gByRedIndex[kPaletteEntries];
uint8_t gByRedColour[kPaletteEntries][3];
int16_t gFirstWithRed[257];  // first position whose red is at least the value
bool gByRedReady = false;

int16_t gNextWithRed[257];

__attribute__((noinline)) void SortTableByRed() {
  int16_t* next = gNextWithRed;
  for (int32_t v = 0; v <= 256; ++v) next[v] = 0;
  for (int32_t i = 0; i < kPaletteEntries; ++i) ++next[FramePalette[3 * i] + 1];
  gFirstWithRed[0] = 0;
  for (int32_t v = 1; v <= 256; ++v) gFirstWithRed[v] = static_cast<int16_t>(gFirstWithRed[v - 1] + next[v]);
  for (int32_t v = 0; v <= 256; ++v) next[v] = gFirstWithRed[v];
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t at = next[entry[0]]++;
    gByRedIndex[at] = static_cast<uint8_t>(i);
    gByRedColour[at][0] = entry[0];
    gByRedColour[at][1] = entry[1];
    gByRedColour[at][2] = entry[2];
  }
  gByRedReady = true;
}

__attribute__((noinline)) void WalkByRed(int32_t r, const uint8_t* fromG, const uint8_t* fromB) {
  if (!gByRedReady) SortTableByRed();
  int32_t first = gFirstWithRed[r];
  for (int32_t at = first; at < kPaletteEntries; ++at) {  // reds from r up
    const uint8_t* entry = gByRedColour[at];
    int32_t dr = entry[0] - r;
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + fromG[entry[1]] + fromB[entry[2]]);
  }
  for (int32_t at = first - 1; at >= 0; --at) {  // reds below r, downwards
    const uint8_t* entry = gByRedColour[at];
    int32_t dr = r - entry[0];
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + fromG[entry[1]] + fromB[entry[2]]);
  }
}

// The first entry within 15 among the cell's first near ones (table
// order), looking from the start round; -1 when none is. Out of line: the
// caller keeps its registers for the full search.
__attribute__((noinline)) int32_t FirstNearFrom(const uint8_t* list, const uint8_t* halves, uint32_t half,
                                                int32_t near, int32_t start, const uint8_t* fromR,
                                                const uint8_t* fromG, const uint8_t* fromB) {
  // The first position whose entry is at or after start. Table positions
  // are drawn at random, so the near entries spread evenly over 0 to 255:
  // start's share of the list is a good first guess, a few steps off.
  int32_t low = (start * near) >> 8;
  while (low > 0 && list[low - 1] >= start) --low;
  while (low < near && list[low] < start) ++low;
  // From there to the end, then from the beginning: two plain runs.
  int32_t from = low, to = near;
  for (int32_t run = 0; run < 2; ++run) {
    for (int32_t at = from; at < to; ++at) {
      if ((halves[at] & half) == 0) continue;  // not within 15 of any colour of this half
      const uint8_t* entry = FramePalette + 3 * list[at];
      if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] < kCloseEnough) return list[at];
    }
    from = 0;
    to = low;
  }
  return -1;
}

}  // namespace

void MakeSearchTables() {
  for (int32_t v = 0; v < 256; ++v) {
    int32_t doubled = 2 * (v & (kCellSide - 1)) - (kCellSide - 1);
    gFromCentre[v] = static_cast<uint8_t>(doubled < 0 ? -doubled : doubled);
  }
  for (int32_t side = 0; side < kCellsPerAxis; ++side) {
    int32_t low = side << kCellShift, high = low + kCellSide - 1;
    for (int32_t v = 0; v < 256; ++v) {
      gNearestOnSide[side][v] = static_cast<uint8_t>(v < low ? low - v : (v > high ? v - high : 0));
      gFurthestOnSide[side][v] = static_cast<uint8_t>(v - low > high - v ? v - low : high - v);
    }
  }
  for (int32_t side = 0; side < 2 * kCellsPerAxis; ++side) {
    int32_t low = side << kHalfShift, high = low + (1 << kHalfShift) - 1;
    for (int32_t v = 0; v < 256; ++v)
      gNearestOnHalf[side][v] = static_cast<uint8_t>(v < low ? low - v : (v > high ? v - high : 0));
  }
}

void BeginCandidateSearch(uint32_t frameTag) {
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t side = 0; side < kCellsPerAxis; ++side) {
      const uint8_t* nearest = gNearestOnSide[side];
      uint8_t* toNearest = gEntryNearest[axis][side];
      const uint8_t* channel = FramePalette + axis;
      for (int32_t i = 0; i < kPaletteEntries; ++i, channel += 3) toNearest[i] = nearest[*channel];
    }
  }
  gArenaListBytes = 0;
  gByRedReady = false;
  gFrameTag = static_cast<uint16_t>(frameTag);
  if (gFrameTag == 1)  // tags ran round (or the first frame): forget every cell
    for (int32_t i = 0; i < kCellCount; ++i) gCellTag[i] = 0;
}

namespace {

// A cell's list searched in full: every near entry, then the others by
// step until the bound passes the limit, the limit and the candidates so
// far kept in registers.
inline __attribute__((always_inline)) int32_t SearchCellList(int32_t start, int32_t cell) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  const uint8_t* list = ArenaBytes() + gCellStart[cell];
  int32_t length = gCellLength[cell];
  const uint8_t* steps = list + length;
  int32_t near = gCellNear[cell];
  uint8_t* candidates = gCandidate;
  int32_t limit = kNoDistance;
  int32_t count = 0;
  // As See, with the limit and count kept here.
#define SEE_ENTRY(index, d)                        \
  do {                                             \
    if ((d) < kCloseEnough) {                      \
      if (limit >= kCloseEnough) {                 \
        count = 0;                                 \
        limit = kCloseEnough - 1;                  \
      }                                            \
    } else if ((d) < limit) {                      \
      count = 0;                                   \
      limit = (d);                                 \
    }                                              \
    candidates[count++] = static_cast<uint8_t>(index); \
  } while (0)
  for (int32_t n = 0; n < near; ++n) {  // every near entry: candidates may lie beyond 15
    int32_t i = list[n];
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t d = fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]];
    if (d <= limit) SEE_ENTRY(i, d);
  }
  // The colour's doubled distance to the centre, plus one step: an entry of
  // step s is at least ((s - 1) * 16 - that) / 2 away, so none past step
  // (2 * limit + fromCentre) / 16 is within the limit.
  int32_t fromCentre = CentreDistance(r, g, b) + (1 << kCentreStepShift);
  int32_t lastStep = (2 * limit + fromCentre) >> kCentreStepShift;
  for (int32_t n = near; n < length; ++n) {
    if (steps[n] > lastStep) break;
    int32_t i = list[n];
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t d = fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]];
    if (d <= limit) {
      SEE_ENTRY(i, d);
      lastStep = (2 * limit + fromCentre) >> kCentreStepShift;
    }
  }
#undef SEE_ENTRY
  gCandidateCount = count;
  return FirstFrom(candidates, count, start);
}

// The table by red, for a cell the work space had no room for.
__attribute__((noinline)) int32_t SearchByRed(int32_t start) {
  int32_t r = LastScaledColour[0];
  gCandidateCount = 0;
  gLimit = kNoDistance;
  WalkByRed(r, DifferenceFrom(LastScaledColour[1]), DifferenceFrom(LastScaledColour[2]));
  return FirstFrom(gCandidate, gCandidateCount, start);
}

}  // namespace

int32_t AnswerFrom(int32_t start) {
  int32_t cell = CellOf(LastScaledColour[0], LastScaledColour[1], LastScaledColour[2]);
  if (gCellTag[cell] != gFrameTag) MakeCellList(cell);
  if (gCellLength[cell] == kNoList) return SearchByRed(start);
  int32_t near = gCellNear[cell];
  if (near > kManyNear) {  // the near entries within 15 of the colour's half cell, from the start
    int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
    const uint8_t* list = ArenaBytes() + gCellStart[cell];
    const uint8_t* halves = list + gCellLength[cell];
    int32_t first = FirstNearFrom(list, halves, 1u << HalfOf(r, g, b), near, start, DifferenceFrom(r),
                                  DifferenceFrom(g), DifferenceFrom(b));
    if (first >= 0) {
      gCandidateCount = 0;  // not every candidate is known
      return first;
    }
  }
  return SearchCellList(start, cell);
}

int32_t AllWithin15(uint32_t* set) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  int32_t cell = CellOf(r, g, b);  // made by the colour's first search
  for (int32_t w = 0; w < 256 / 32; ++w) set[w] = 0;
  int32_t count = 0;
  const uint8_t* list = ArenaBytes() + gCellStart[cell];
  const uint8_t* halves = list + gCellLength[cell];
  uint32_t half = 1u << HalfOf(r, g, b);
  for (int32_t n = 0, near = gCellNear[cell]; n < near; ++n) {
    if ((halves[n] & half) == 0) continue;
    const uint8_t* entry = FramePalette + 3 * list[n];
    if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] < kCloseEnough) {
      set[list[n] >> 5] |= 1u << (list[n] & 31);
      ++count;
    }
  }
  return count;
}

uint8_t gCandidate[kPaletteEntries];
int32_t gCandidateCount = 0;

int32_t FirstFrom(const uint8_t* indices, int32_t count, int32_t start) {
  int32_t first = indices[0];
  int32_t firstGap = (first - start) & kEntryMask;
  for (int32_t n = 1; n < count; ++n) {
    int32_t gap = (indices[n] - start) & kEntryMask;
    if (gap < firstGap) {
      first = indices[n];
      firstGap = gap;
    }
  }
  return first;
}

}  // namespace palette_parts
