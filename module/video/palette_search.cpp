// The mapping's candidate search. The colour cube is cut into 8 x 8 x 8
// cells of 32 values a side. Every colour in a cell has some entry within
// U, the smallest over the entries of their furthest distance from the
// cell, so a candidate of any colour in the cell lies within max(15, U) of
// it and no nearer to the cell than that: the cell's list holds exactly the
// entries that near, made when a colour first falls in the cell.
//
// The list is ordered by distance to the cell's centre: a colour at
// distance e from the centre is at least (distance - e) from an entry, so
// the walk that keeps every candidate stops where that bound passes both
// 15 and the best distance found. A cell with many entries within 15 of it
// (the near entries; a grey texture puts most of the table in a few cells)
// keeps those first, in table order, and has quarter lists (below): a
// colour there looks through its quarter's list from its start and stops
// at the first within 15, as the rules do; only when none is within 15 is
// the whole list searched.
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
// fills about 27 K, a grey texture a few cells of nearly the whole table.
const uint16_t kNoList = 0xFFFF;
// Distances to the centre in steps of 4; doubled, so that the centre (a
// half value) stays whole: steps of 8 doubled.
const int32_t kCentreStepShift = 3;
const int32_t kSteps = 2 * 3 * 256 / (1 << kCentreStepShift) + 2;  // step 0: the near entries
// A cell with more entries within 15 of it than this is looked through from
// the start; a cell with fewer is searched in full and its colours remembered.
const int32_t kManyNear = 12;

// A cell's list is its entries as halfwords, step above index (the near
// entries, step 0, first), then kListEnd, whose step is above every step a
// walk can reach, from its start in the work space.
typedef uint16_t ListEntry;
const int32_t kStepShift = 8;
const ListEntry kListEnd = 0xFFFF;
const int32_t kLastWalkStep = 254;  // below kListEnd's step
struct CellList {
  uint16_t tag;     // frame the list belongs to
  uint16_t start;   // in the work space
  uint16_t length;  // kNoList: the work space had no room
  uint16_t near;      // entries within 15 of the cell kept first, or 0 (kManyNear or fewer)
  uint16_t quarters;  // a cell of near entries: its quarter lists' places, in the work space
};
CellList gCells[kCellCount];
// The entry a list halfword names, in gEntryColour.
inline const uint8_t* EntryOfListed(uint32_t listed) {
  return gEntryColour[0] + ((listed << 2) & (kEntryMask << 2));
}
uint16_t gFrameTag = 0;

// The distance from v to the nearest value from low to high.
inline int32_t DistanceToRange(int32_t v, int32_t low, int32_t high) {
  return v < low ? low - v : (v > high ? v - high : 0);
}

// gNearestOnSide[side][v]: the distance from v to the nearest value of the
// cell side.
uint8_t gNearestOnSide[kCellsPerAxis][256];

// A cell of many near entries is cut into 4 x 4 x 4 quarter cells of 8
// values a side, each with the list of the near entries within 15 of it, in
// table order, made when a colour first falls in it: for a colour in the
// quarter, about a quarter of that list lies within 15 (a tenth of a half
// cell's, 3% of the whole cell's, in a cube of even colours).
const int32_t kQuarterShift = kCellShift - 2;
const int32_t kQuarterSide = 1 << kQuarterShift;
const int32_t kQuartersPerAxis = kCellSide / kQuarterSide;
const int32_t kQuarters = kQuartersPerAxis * kQuartersPerAxis * kQuartersPerAxis;
inline int32_t QuarterOf(int32_t r, int32_t g, int32_t b) {
  const int32_t kMask = kQuartersPerAxis - 1;
  return ((((r >> kQuarterShift) & kMask) * kQuartersPerAxis + ((g >> kQuarterShift) & kMask)) * kQuartersPerAxis) +
         ((b >> kQuarterShift) & kMask);
}
// A quarter's place: its list's start in the work space and its length;
// kNoList until it is made.
struct QuarterList {
  uint16_t start;
  uint16_t length;
};
// Both as one word: the start in the low halfword, the length above.
typedef uint32_t __attribute__((may_alias)) QuarterWord;

// The same distances for the frame's table, entry by entry:
// gEntryNearest[axis][side] holds entry i's channel's distance to the side
// in byte i of its words. A word holds four entries; spread into two words
// of two 16-bit halves (entries 0 and 2, 1 and 3), one addition sums two
// entries' distances. A sum is at most 3 x 224, so the halves never carry
// into each other.
const int32_t kQuads = kPaletteEntries / 4;
const uint32_t kHighBits = 0x80008000u;
const uint32_t kEvenBytes = 0x00FF00FFu;
uint32_t gEntryNearest[3][kCellsPerAxis][kQuads];
// Both halves of a word at 0x8000 + limit: subtracting a pair's sums leaves
// bit 15 of a half set exactly when that entry's sum is within the limit.
inline uint32_t LimitPair(int32_t limit) { return static_cast<uint32_t>(0x8000 + limit) * 0x10001u; }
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

// Twice an entry's distance to the cell's centre (the centre is a half
// value), from the doubled centre's channels.
inline int32_t DoubledFromCentre(const uint8_t* entry, int32_t centreR, int32_t centreG, int32_t centreB) {
  int32_t dr = 2 * entry[0] - centreR, dg = 2 * entry[1] - centreG, db = 2 * entry[2] - centreB;
  return (dr < 0 ? -dr : dr) + (dg < 0 ? -dg : dg) + (db < 0 ? -db : db);
}

// Entry i's furthest distance from the cell: channel by channel (31 + its
// doubled distance to the centre's channel) / 2.
inline int32_t FurthestFromCell(int32_t i, int32_t centreR, int32_t centreG, int32_t centreB) {
  const int32_t kFurthestPlus = 3 * (kCellSide - 1);
  return (kFurthestPlus + DoubledFromCentre(FramePalette + 3 * i, centreR, centreG, centreB)) >> 1;
}

// The nearest distance a list keeps aside under a bound: max(bound, 15).
inline int32_t KeepUnder(int32_t bound) { return bound < kCloseEnough - 1 ? kCloseEnough - 1 : bound; }

// The frame's entries by cell, so that a list can start from a bound given
// by the entries in and next to its cell: gFirstInCell[cell] is the first,
// gNextInCell[i] the one after entry i; kNoEntry ends both. kNoEntry is
// also entry 255's index: filed first, entry 255 ends its cell's chain, and
// a cell it is alone in reads as empty, which only loosens that cell's
// starting bound.
const uint8_t kNoEntry = 0xFF;
uint8_t gFirstInCell[kCellCount];
uint8_t gNextInCell[kPaletteEntries];
bool gEntriesFiled = false;

__attribute__((noinline)) void FileEntriesByCell() {
  memset(gFirstInCell, kNoEntry, sizeof(gFirstInCell));
  // Filed from the last entry down (see kNoEntry).
  for (int32_t i = kPaletteEntries - 1; i >= 0; --i) {
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t cell = CellOf(entry[0], entry[1], entry[2]);
    gNextInCell[i] = gFirstInCell[cell];
    gFirstInCell[cell] = static_cast<uint8_t>(i);
  }
  gEntriesFiled = true;
}

// The smallest furthest distance from the cell over the entries in it and
// in the six cells beside it: a bound no smaller than the cell's own.
int32_t SeedBound(int32_t cell, int32_t centreR, int32_t centreG, int32_t centreB) {
  int32_t best = kNoDistance;
  const int32_t kStride[3] = {kCellsPerAxis * kCellsPerAxis, kCellsPerAxis, 1};
  const int32_t side[3] = {cell / kStride[0], (cell / kStride[1]) % kCellsPerAxis, cell % kCellsPerAxis};
  int32_t around[7];
  int32_t count = 0;
  around[count++] = cell;
  for (int32_t axis = 0; axis < 3; ++axis) {
    if (side[axis] > 0) around[count++] = cell - kStride[axis];
    if (side[axis] < kCellsPerAxis - 1) around[count++] = cell + kStride[axis];
  }
  for (int32_t n = 0; n < count; ++n) {
    int32_t i = gFirstInCell[around[n]];
    if (i == kNoEntry) continue;
    for (;;) {
      int32_t furthest = FurthestFromCell(i, centreR, centreG, centreB);
      if (furthest < best) best = furthest;
      if (i == kPaletteEntries - 1) break;
      i = gNextInCell[i];
      if (i == kNoEntry) break;
    }
  }
  return best;
}

// Entry i's furthest distance from the cell, as a new bound when it is smaller.
__attribute__((noinline)) void LowerBound(int32_t i, int32_t centreR, int32_t centreG, int32_t centreB,
                                          int32_t* bound, int32_t* keep, uint32_t* keepPair) {
  int32_t furthest = FurthestFromCell(i, centreR, centreG, centreB);
  if (furthest < *bound) {
    *bound = furthest;
    *keep = KeepUnder(furthest);
    *keepPair = LimitPair(*keep);
  }
}

// Out of line: made at most once per cell and frame.
__attribute__((noinline)) void MakeCellList(int32_t cell) {
  int32_t sideR = cell / (kCellsPerAxis * kCellsPerAxis);
  int32_t sideG = (cell / kCellsPerAxis) % kCellsPerAxis;
  int32_t sideB = cell % kCellsPerAxis;
  const uint32_t* nearR = gEntryNearest[0][sideR];
  const uint32_t* nearG = gEntryNearest[1][sideG];
  const uint32_t* nearB = gEntryNearest[2][sideB];
  const int32_t centreR = 2 * (sideR << kCellShift) + kCellSide - 1;
  const int32_t centreG = 2 * (sideG << kCellShift) + kCellSide - 1;
  const int32_t centreB = 2 * (sideB << kCellShift) + kCellSide - 1;
  // The bound falls as entries are looked at, so an entry nearer than the
  // bound so far (or within 15) is kept aside, and only those are looked at
  // again against the final bound.
  if (!gEntriesFiled) FileEntriesByCell();
  int32_t bound = SeedBound(cell, centreR, centreG, centreB);
  int32_t keep = KeepUnder(bound);
  uint32_t keepPair = LimitPair(keep);
  int32_t kept = 0;
  // An entry's furthest distance is at least its nearest plus 16 a channel,
  // so only an entry nearer than bound - 48 can lower the bound.
  const int32_t kFurthestOverNearest = 3 * (kCellSide / 2);
  // The masks in registers, not made again in every pass.
  const uint32_t evenBytes = InRegister(kEvenBytes), highBits = InRegister(kHighBits);
  const uint32_t* pr = nearR;
  const uint32_t* pg = nearG;
  const uint32_t* pb = nearB;
  for (const uint32_t* end = nearR + kQuads; pr != end; ++pr, ++pg, ++pb) {
    uint32_t r = *pr, g = *pg, b = *pb;
    uint32_t even = (r & evenBytes) + (g & evenBytes) + (b & evenBytes);                       // entries 0, 2
    uint32_t odd = ((r >> 8) & evenBytes) + ((g >> 8) & evenBytes) + ((b >> 8) & evenBytes);  // 1, 3
    if (__builtin_expect((((keepPair - even) | (keepPair - odd)) & highBits) == 0, 1)) continue;
    // Any of the four may be within the limit: each is kept aside when it
    // is, in table order.
#define KEEP_ENTRY(i, d)                                                                                  \
  do {                                                                                                   \
    if ((d) <= keep) {                                                                                   \
      gListed[kept] = static_cast<uint8_t>(i);                                                           \
      gNearest[kept++] = static_cast<uint16_t>(d);                                                       \
      if (__builtin_expect((d) + kFurthestOverNearest < bound, 0)) LowerBound(i, centreR, centreG, centreB, \
                                                                              &bound, &keep, &keepPair);  \
    }                                                                                                    \
  } while (0)
    int32_t k = static_cast<int32_t>(pr - nearR);
    KEEP_ENTRY(4 * k, static_cast<int32_t>(even & 0xFFFF));
    KEEP_ENTRY(4 * k + 1, static_cast<int32_t>(odd & 0xFFFF));
    KEEP_ENTRY(4 * k + 2, static_cast<int32_t>(even >> 16));
    KEEP_ENTRY(4 * k + 3, static_cast<int32_t>(odd >> 16));
#undef KEEP_ENTRY
  }
  if (bound < kCloseEnough - 1) bound = kCloseEnough - 1;
  // The listed entries in table order, then a counting sort by step, which
  // keeps table order within a step: the near entries first (step 0).
  // A cell of few near entries keeps none apart: all go by the centre.
  int32_t nearCount = 0;
  for (int32_t n = 0; n < kept; ++n) nearCount += gNearest[n] < kCloseEnough;
  const int32_t nearLimit = nearCount > kManyNear ? kCloseEnough : 0;
  // gStepCount is all zero between lists; only the steps used are counted
  // and cleared again (the far ones are seldom reached).
  int32_t length = 0;
  int32_t lastStep = 0;
  for (int32_t n = 0; n < kept; ++n) {
    int32_t d = gNearest[n];
    if (d > bound) continue;
    int32_t i = gListed[n];
    int32_t step = 0;
    if (d >= nearLimit) {
      step = 1 + (DoubledFromCentre(FramePalette + 3 * i, centreR, centreG, centreB) >> kCentreStepShift);
      if (step > lastStep) lastStep = step;
    }
    gListed[length] = static_cast<uint8_t>(i);
    gNearestStep[length++] = static_cast<uint8_t>(step);
    ++gStepCount[step];
  }
  CellList& made = gCells[cell];
  made.tag = gFrameTag;
  int32_t first = (gArenaListBytes + 1) & ~1;  // halfwords
  int32_t bytes = static_cast<int32_t>(sizeof(ListEntry)) * (length + 1);
  if (first + bytes + kSetBytes * gArenaSets > gArenaLimit) {
    made.length = kNoList;
    for (int32_t s = 0; s <= lastStep; ++s) gStepCount[s] = 0;
    return;
  }
  ListEntry* list = reinterpret_cast<ListEntry*>(ArenaBytes() + first);
  int32_t at = 0;
  for (int32_t s = 0; s <= lastStep; ++s) {  // counts become first positions
    int32_t count = gStepCount[s];
    gStepCount[s] = static_cast<uint16_t>(at);
    at += count;
  }
  for (int32_t n = 0; n < length; ++n) {
    int32_t step = gNearestStep[n];
    list[gStepCount[step]++] = static_cast<ListEntry>((step << kStepShift) | gListed[n]);
  }
  list[length] = kListEnd;
  made.near = gStepCount[0];
  for (int32_t s = 0; s <= lastStep; ++s) gStepCount[s] = 0;
  made.start = static_cast<uint16_t>(first);
  made.length = static_cast<uint16_t>(length);
  gArenaListBytes = first + bytes;
  if (made.near != 0) {  // the quarters' places, none made yet; without room, no list
    int32_t places = (gArenaListBytes + 3) & ~3;
    if (places + static_cast<int32_t>(sizeof(QuarterList)) * kQuarters + kSetBytes * gArenaSets > gArenaLimit) {
      made.length = kNoList;
      return;
    }
    QuarterList* quarters = reinterpret_cast<QuarterList*>(ArenaBytes() + places);
    for (int32_t q = 0; q < kQuarters; ++q) quarters[q].length = kNoList;
    made.quarters = static_cast<uint16_t>(places);
    gArenaListBytes = places + sizeof(QuarterList) * kQuarters;
  }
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
    gByRedIndex[next[entry[0]]++] = static_cast<uint8_t>(i);
  }
  gByRedReady = true;
}

__attribute__((noinline)) void WalkByRed(int32_t r, const uint8_t* fromG, const uint8_t* fromB) {
  if (!gByRedReady) SortTableByRed();
  int32_t first = gFirstWithRed[r];
  for (int32_t at = first; at < kPaletteEntries; ++at) {  // reds from r up
    const uint8_t* entry = gEntryColour[gByRedIndex[at]];
    int32_t dr = entry[0] - r;
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + fromG[entry[1]] + fromB[entry[2]]);
  }
  for (int32_t at = first - 1; at >= 0; --at) {  // reds below r, downwards
    const uint8_t* entry = gEntryColour[gByRedIndex[at]];
    int32_t dr = r - entry[0];
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + fromG[entry[1]] + fromB[entry[2]]);
  }
}

// The distance from v to the nearest value of the quarter side that starts
// at low, by v - low + kGapBias. A near entry lies within 15 of its cell on
// every channel and a quarter side starts 0 to 24 values into the cell's, so
// v - low is from -39 to 46.
const int32_t kGapBias = 40;
const int32_t kGaps = 96;
struct QuarterGaps {
  uint8_t at[kGaps];
  constexpr QuarterGaps() : at() {
    for (int32_t n = 0; n < kGaps; ++n) {
      int32_t v = n - kGapBias;
      at[n] = static_cast<uint8_t>(v < 0 ? -v : (v >= kQuarterSide ? v - (kQuarterSide - 1) : 0));
    }
  }
};
constexpr QuarterGaps kQuarterGaps;
static_assert(kGapBias >= (kCloseEnough - 1) + (kCellSide - kQuarterSide), "a near entry's channel below a side");
static_assert(kGaps > kGapBias + (kCellSide - 1) + (kCloseEnough - 1), "a near entry's channel above a side");

// Out of line: made at most once per quarter and frame. The near entries
// within 15 of the quarter, in table order, with an index and an end mark
// when it is long (FirstPositionFrom); kNoList when the work space has no
// room.
__attribute__((noinline)) void MakeQuarterList(const CellList& cell, int32_t r, int32_t g, int32_t b,
                                               QuarterList& quarter) {
  int32_t lowR = r & ~(kQuarterSide - 1), lowG = g & ~(kQuarterSide - 1), lowB = b & ~(kQuarterSide - 1);
  const ListEntry* near = reinterpret_cast<const ListEntry*>(ArenaBytes() + cell.start);  // step 0: the index
  int32_t first = gArenaListBytes;
  int32_t room = gArenaLimit - kSetBytes * gArenaSets - first;
  if (room < kIndexBytes + cell.near + 1) {
    quarter.length = kNoList;
    return;
  }
  uint8_t* to = ArenaBytes() + first;
  int32_t length = 0;
  const uint8_t* gapR = InRegister(kQuarterGaps.at + kGapBias - lowR);
  const uint8_t* gapG = InRegister(kQuarterGaps.at + kGapBias - lowG);
  const uint8_t* gapB = InRegister(kQuarterGaps.at + kGapBias - lowB);
  // Two entries a pass (a cell of near entries has more than kManyNear).
  const ListEntry* at = near;
  const ListEntry* end = near + (cell.near & ~1);
  for (; at != end; at += 2) {
    int32_t i = at[0], j = at[1];
    const uint8_t* entry = gEntryColour[i];
    const uint8_t* other = gEntryColour[j];
    if (gapR[entry[0]] + gapG[entry[1]] + gapB[entry[2]] < kCloseEnough) to[length++] = static_cast<uint8_t>(i);
    if (gapR[other[0]] + gapG[other[1]] + gapB[other[2]] < kCloseEnough) to[length++] = static_cast<uint8_t>(j);
  }
  if (cell.near & 1) {
    int32_t i = at[0];
    const uint8_t* entry = gEntryColour[i];
    if (gapR[entry[0]] + gapG[entry[1]] + gapB[entry[2]] < kCloseEnough) to[length++] = static_cast<uint8_t>(i);
  }
  gArenaListBytes = first + length;
  if (length >= kIndexedLength) {  // moved up past its index, the end mark after it
    for (int32_t n = length - 1; n >= 0; --n) to[n + kIndexBytes] = to[n];
    to[kIndexBytes + length] = 0xFF;
    int32_t at = 0;
    for (int32_t k = 0; k < kIndexBytes; ++k) {
      while (to[kIndexBytes + at] < (k << kIndexShift)) ++at;
      to[k] = static_cast<uint8_t>(at);
    }
    first += kIndexBytes;
    gArenaListBytes = first + length + 1;
  }
  quarter.start = static_cast<uint16_t>(first);
  quarter.length = static_cast<uint16_t>(length);
}

// The colour's quarter list, made if need be; null when there was no room.
inline const QuarterList* QuarterListOf(const CellList& cell, int32_t r, int32_t g, int32_t b) {
  QuarterList& quarter = reinterpret_cast<QuarterList*>(ArenaBytes() + cell.quarters)[QuarterOf(r, g, b)];
  if (quarter.length == kNoList) {
    MakeQuarterList(cell, r, g, b, quarter);
    if (quarter.length == kNoList) return 0;
  }
  return &quarter;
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
      gNearestOnSide[side][v] = static_cast<uint8_t>(DistanceToRange(v, low, high));
    }
  }
}

void BeginCandidateSearch(uint32_t frameTag) {
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    gEntryColour[i][0] = FramePalette[3 * i];
    gEntryColour[i][1] = FramePalette[3 * i + 1];
    gEntryColour[i][2] = FramePalette[3 * i + 2];
  }
  for (int32_t axis = 0; axis < 3; ++axis) {
    for (int32_t side = 0; side < kCellsPerAxis; ++side) {
      const uint8_t* nearest = gNearestOnSide[side];
      uint32_t* toNearest = gEntryNearest[axis][side];
      const uint8_t* channel = FramePalette + axis;
      for (int32_t k = 0; k < kQuads; ++k, channel += 12)
        toNearest[k] = nearest[channel[0]] | (nearest[channel[3]] << 8) | (nearest[channel[6]] << 16) |
                       (static_cast<uint32_t>(nearest[channel[9]]) << 24);
    }
  }
  gArenaListBytes = 0;
  gByRedReady = false;
  gEntriesFiled = false;
  gFrameTag = static_cast<uint16_t>(frameTag);
  if (gFrameTag == 1)  // tags ran round (or the first frame): forget every cell
    for (int32_t i = 0; i < kCellCount; ++i) gCells[i].tag = 0;
}

namespace {

// As See, with the limit and count kept in registers.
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
// (2 * limit + fromCentre) / 8 is within the limit (see WalkBySteps), and
// kListEnd is above every entry this gives.
inline uint32_t StopAbove(int32_t limit, int32_t fromCentre) {
  int32_t last = (2 * limit + fromCentre) >> kCentreStepShift;
  if (last > kLastWalkStep) last = kLastWalkStep;
  return static_cast<uint32_t>((last << kStepShift) | kEntryMask);
}

// The entries of a list from `at` on, by step, until the bound passes the
// limit; the candidates so far and their limit come in and go out.
inline __attribute__((always_inline)) int32_t WalkBySteps(int32_t r, int32_t g, int32_t b, const ListEntry* at,
                                                          int32_t limit, int32_t count) {
  const uint8_t* fromR = DifferenceFromInRegister(r);
  const uint8_t* fromG = DifferenceFromInRegister(g);
  const uint8_t* fromB = DifferenceFromInRegister(b);
  uint8_t* candidates = gCandidate;
  // The colour's doubled distance to the centre, plus one step: an entry of
  // step s is at least ((s - 1) * 8 - that) / 2 away.
  int32_t fromCentre = CentreDistance(r, g, b) + (1 << kCentreStepShift);
  uint32_t stopAbove = StopAbove(limit, fromCentre);
  for (;; ++at) {
    uint32_t v = *at;
    if (v > stopAbove) break;
    const uint8_t* entry = EntryOfListed(v);
    int32_t d = fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]];
    if (d <= limit) {
      SEE_ENTRY(v & kEntryMask, d);
      stopAbove = StopAbove(limit, fromCentre);
    }
  }
  return count;
}

// A cell's list searched in full: every near entry, then the others by
// step until the bound passes the limit.
__attribute__((noinline)) int32_t SearchCellList(int32_t r, int32_t g, int32_t b, int32_t start,
                                                 const CellList& cell) {
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  const ListEntry* list = reinterpret_cast<const ListEntry*>(ArenaBytes() + cell.start);
  int32_t near = cell.near;
  uint8_t* candidates = gCandidate;
  int32_t limit = kNoDistance;
  int32_t count = 0;
  for (int32_t n = 0; n < near; ++n) {  // every near entry (step 0: the index): candidates may lie beyond 15
    int32_t i = list[n];
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t d = fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]];
    if (d <= limit) SEE_ENTRY(i, d);
  }
  count = WalkBySteps(r, g, b, list + near, limit, count);
  gCandidateCount = count;
  return FirstFrom(candidates, count, start);
}

// The table by red, for a cell the work space had no room for.
__attribute__((noinline)) int32_t SearchByRed(int32_t r, int32_t g, int32_t b, int32_t start) {
  gCandidateCount = 0;
  gLimit = kNoDistance;
  WalkByRed(r, DifferenceFrom(g), DifferenceFrom(b));
  return FirstFrom(gCandidate, gCandidateCount, start);
}

// The first of several candidates from the start, out of line.
__attribute__((noinline)) int32_t FirstCandidateFrom(int32_t count, int32_t start) {
  return FirstFrom(gCandidate, count, start);
}

int32_t AnswerInNearCell(int32_t r, int32_t g, int32_t b, int32_t start, const CellList& cell);

// A colour in a cell of many near entries whose quarter list is not made
// yet: the list is made and looked through as below, or when it finds no
// room, the cell's list is searched in full.
__attribute__((noinline)) int32_t AnswerInNewQuarter(int32_t r, int32_t g, int32_t b, int32_t start,
                                                     const CellList& cell) {
  if (QuarterListOf(cell, r, g, b) == 0) return SearchCellList(r, g, b, start, cell);  // every candidate
  return AnswerInNearCell(r, g, b, start, cell);
}

// A colour whose cell has no list yet, or found no room for its list.
__attribute__((noinline)) int32_t AnswerInNewCell(int32_t r, int32_t g, int32_t b, int32_t start) {
  int32_t index = CellOf(r, g, b);
  const CellList& cell = gCells[index];
  if (cell.tag != gFrameTag) MakeCellList(index);
  if (cell.length == kNoList) return SearchByRed(r, g, b, start);
  if (cell.near != 0) return AnswerInNewQuarter(r, g, b, start, cell);
  return SearchCellList(r, g, b, start, cell);
}

// A colour whose quarter list holds no entry within 15: the cell's list
// searched in full. The colour comes back from the walk's tables, so that
// the walk keeps fewer values aside.
__attribute__((noinline)) int32_t NoneInQuarter(const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB,
                                                int32_t start) {
  const uint8_t* zero = DifferenceFrom(0);
  int32_t r = static_cast<int32_t>(zero - fromR), g = static_cast<int32_t>(zero - fromG),
          b = static_cast<int32_t>(zero - fromB);
  return SearchCellList(r, g, b, start, gCells[CellOf(r, g, b)]);
}

// A colour in a cell of many near entries: the first entry of its quarter
// list within 15 from the start, or when none is, the cell's list searched
// in full.
__attribute__((noinline)) int32_t AnswerInNearCell(int32_t r, int32_t g, int32_t b, int32_t start,
                                                   const CellList& cell) {
  const QuarterList& quarter = reinterpret_cast<const QuarterList*>(ArenaBytes() + cell.quarters)[QuarterOf(r, g, b)];
  if (__builtin_expect(quarter.length == kNoList, 0)) return AnswerInNewQuarter(r, g, b, start, cell);
  gCandidateCount = 0;  // not every candidate is known
  gNearList = *reinterpret_cast<const QuarterWord*>(&quarter) + gNearListAdded;
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  int32_t first = FirstWithin15From(ArenaBytes() + quarter.start, quarter.length, start, fromR, fromG, fromB);
  if (__builtin_expect(first >= 0, 1)) return first;
  return NoneInQuarter(fromR, fromG, fromB, start);
}

}  // namespace

// The common case, a cell of few near entries whose list is made: such a
// list keeps no near entries apart (a cell keeps them apart only when it
// has more than kManyNear), and is walked by step here without a call, so
// that no register needs saving.
int32_t AnswerFor(int32_t r, int32_t g, int32_t b, int32_t start) {
  const CellList& cell = gCells[CellOf(r, g, b)];
  if (__builtin_expect(cell.tag != gFrameTag || cell.length == kNoList, 0)) return AnswerInNewCell(r, g, b, start);
  if (cell.near != 0) return AnswerInNearCell(r, g, b, start, cell);
  int32_t count =
      WalkBySteps(r, g, b, reinterpret_cast<const ListEntry*>(ArenaBytes() + cell.start), kNoDistance, 0);
  gCandidateCount = count;
  if (__builtin_expect(count == 1, 1)) return gCandidate[0];
  return FirstCandidateFrom(count, start);
}

int32_t Within15In(int32_t list, int32_t length, int32_t r, int32_t g, int32_t b, uint8_t* indices) {
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  int32_t count = 0;
  for (const uint8_t *at = ArenaBytes() + list, *end = at + length; at != end; ++at) {
    const uint8_t* entry = gEntryColour[*at];
    if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] < kCloseEnough) indices[count++] = *at;
  }
  return count;
}

uint8_t gCandidate[kPaletteEntries];
int32_t gCandidateCount = 0;
uint8_t gEntryColour[kPaletteEntries][4] __attribute__((aligned(4)));
uint32_t gNearList = 0;
uint32_t gNearListAdded = 0;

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
