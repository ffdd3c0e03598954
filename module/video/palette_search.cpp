// The mapping's candidate search. The colour cube is cut into 8 x 8 x 8
// cells of 32 values a side. Every colour in a cell has some entry within
// U, the smallest over the entries of their furthest distance from the
// cell, so a candidate of any colour in the cell lies within max(15, U) of
// it and no nearer to the cell than that: the cell's list holds the entries
// that near (and perhaps a few more, see kNearestCap), made when a colour
// first falls in the cell.
//
// The list is ordered by distance to the cell's centre: a colour at
// distance e from the centre is at least (distance - e) from an entry, so
// the walk that keeps every candidate stops where that bound passes both
// 15 and the best distance found. A cell with many entries within 15 of it
// (the near entries; a grey texture puts most of the table in a few cells)
// lists only those at first, in table order, and has quarter lists
// (below): a colour there looks through its quarter's list from its start
// and stops at the first within 15, as the rules do; only when none is
// within 15 is the cell's full list, all its entries by distance, made
// and walked. Rows without the colour memory reach the lists walked by
// step through the walk table (palette_walk.h), whose boxes of 16 values a
// side may have lists of their own, made from their cell's (below). A
// frame of noise has every cell's list made at once before its first row
// instead (palette_lists_at_once.cpp, the same lists).
#include "module/imaging/frame_buffer.h"
#include "module/video/palette_parts.h"
#include "module/video/palette_lists.h"
#include "module/video/palette_memory.h"
#include "module/video/palette_walk.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

CellList gCells[kCellCount];
uint32_t gTagState = 0;

namespace {

// Lists of a frame, in the work space (palette_parts.h), two bytes an
// entry: 512 cells of up to 256 entries would need 256 K; full colour noise
// fills about 27 K, a grey texture a few cells of nearly the whole table.
const uint16_t kNoList = 0xFFFF;
const int32_t kSteps = 2 * 3 * 256 / (1 << kCentreStepShift) + 2;  // steps count from 1

// The distance from v to the nearest value of a cell side starting at low,
// at most kNearestCap (below), by v - low: NearestOnSide(table, low)[v],
// the table made in the work space for a frame's start (MakeNearestByOffset).
const int32_t kBelowFirstSide = 256 - kCellSide;  // v - low from -224 to 255
inline const uint8_t* NearestOnSide(const uint8_t* table, int32_t low) { return table + kBelowFirstSide - low; }

// A cell of many near entries is cut into 4 x 4 x 4 quarter cells of 8
// values a side, each with the list of the near entries within 15 of it, in
// table order, made when a colour first falls in it: for a colour in the
// quarter, about a quarter of that list lies within 15 (a tenth of a half
// cell's, 3% of the whole cell's, in a cube of even colours).
const int32_t kQuarterShift = kCellShift - 2;
const int32_t kQuarterSide = 1 << kQuarterShift;
const int32_t kQuartersPerAxis = kCellSide / kQuarterSide;
const int32_t kQuarters = kQuartersPerAxis * kQuartersPerAxis * kQuartersPerAxis;
// A quarter's place: its list's start in the work space and its length;
// kNoList until it is made.
struct QuarterList {
  uint16_t start;
  uint16_t length;
};
// The colour's quarter's place among its cell's, in bytes: each channel's
// two quarter bits (values 8 and 16) moved into place, red's above green's
// above blue's, by a shift each.
static_assert(kQuarterShift == 3 && kQuartersPerAxis == 4, "two quarter bits a channel, from value 8");
const int32_t kQuarterBits = (kQuartersPerAxis - 1) << kQuarterShift;
inline int32_t QuarterBytesOf(int32_t r, int32_t g, int32_t b) {
  // A QuarterList is 4 bytes: red's bits (8 and 16) to bytes 64 and 128,
  // green's to 16 and 32, blue's to 4 and 8: up 3, up 1 and down 1.
  return ((r & kQuarterBits) << 3) | ((g & kQuarterBits) << 1) | ((b & kQuarterBits) >> 1);
}
// The colour's quarter's place in its cell's.
inline QuarterList& QuarterPlaceOf(const CellList& cell, int32_t r, int32_t g, int32_t b) {
  return *reinterpret_cast<QuarterList*>(ArenaBytes() + cell.quarters + QuarterBytesOf(r, g, b));
}
// After a cell's quarter places, one more of the same form for its full
// list: every entry by step, near or not, for the colours of the cell that
// have none within 15, made for the first such colour (a frame of few such
// colours keeps the room for sets). kNoRoomForList when the work space had
// no room.
const int32_t kFullList = kQuarters;
const int32_t kPlaces = kQuarters + 1;
const uint16_t kNoRoomForList = 0xFFFE;
// Both as one word: the start in the low halfword, the length above.
typedef uint32_t __attribute__((may_alias)) QuarterWord;

// The same distances for the frame's table, entry by entry, each at most
// kNearestCap: gEntryNearest[axis][side] holds entry i's channel's
// distance to the side in byte i of its words, so that one addition of
// three words sums four entries' distances, none above 3 x 85 = 255. A
// capped sum is exact below kNearestCap and never above the distance, so a
// list made from them holds every entry it should; an entry whose sum was
// capped may be listed too, which costs room but no answer.
const int32_t kNearestCap = 85;
const int32_t kQuads = kPaletteEntries / 4;
uint32_t gEntryNearest[3][kCellsPerAxis][kQuads];
// Which of the four sums of a word may be within the limit, in a few
// operations: for limits below 127, subtracting limit + 1 from every byte
// sets the high bit of every byte within it (a borrow from the byte below
// may set it for the byte one above the limit too, never clear it: each is
// measured again). Above 126 every byte is looked at.
const uint32_t kEveryByte = 0x01010101u;
const uint32_t kHighBits = 0x80808080u;
const int32_t kLastByteLimit = 126;
struct LaneTest {
  uint32_t below;   // limit + 1 in every byte
  uint32_t always;  // kHighBits when the limit is above kLastByteLimit
};
inline LaneTest LaneTestFor(int32_t limit) {
  LaneTest test;
  test.below = static_cast<uint32_t>(limit + 1 > kLastByteLimit + 1 ? kLastByteLimit + 1 : limit + 1) * kEveryByte;
  test.always = limit > kLastByteLimit ? kHighBits : 0;
  return test;
}
// The entries kept aside while a list is made, in table order, each as its
// nearest distance to the cell (255 for any further) above its index, then
// as its list halfword.
uint16_t gKept[kPaletteEntries];
const int32_t kKeptNearestCap = 255;
inline int32_t KeptNearest(uint32_t kept) { return static_cast<int32_t>(kept >> 8); }

// The nearest distance a list keeps aside under a bound: max(bound, 15).
inline int32_t KeepUnder(int32_t bound) { return bound < kCloseEnough - 1 ? kCloseEnough - 1 : bound; }

// The frame's entries by cell, so that a list can start from a bound given
// by the entries in and next to its cell: gFirstInCell[cell] is the first,
// gNextInCell[i] the one after entry i; kNoEntry ends both. kNoEntry is
// also entry 255's index: filed first, entry 255 ends its cell's chain, and
// a cell it is alone in reads as empty (SeedBound measures it apart).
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

void MakePairs() {
  uint8_t* toPair = ToPair();
  for (int32_t d = 0; d < 256; ++d) {  // d below c, and d above c + 1
    toPair[255 - d] = static_cast<uint8_t>(d);
    if (d < 255) toPair[256 + d] = static_cast<uint8_t>(d);
  }
}

// The tables of a cell's middle pairs, one a channel.
struct Middles {
  const uint8_t* r;
  const uint8_t* g;
  const uint8_t* b;
};
inline Middles MiddlesOf(int32_t cell) {
  const int32_t kMiddle = kCellSide / 2 - 1;
  Middles m;
  m.r = PairFromInRegister((SideOf(cell, kRed) << kCellShift) + kMiddle);
  m.g = PairFromInRegister((SideOf(cell, kGreen) << kCellShift) + kMiddle);
  m.b = PairFromInRegister((SideOf(cell, kBlue) << kCellShift) + kMiddle);
  return m;
}
// Entry i's pairs: the sum of its channels' distances to the middle pairs.
inline int32_t PairsOf(int32_t i, const Middles& m) { return SumOfChannels(EntryColour(i), m.r, m.g, m.b); }

// An entry outside the cell on o axes is at least 31 past its nearest
// distance on each of them and 16 on each other: its furthest distance is
// at least its nearest plus 48 + 15 o, so 64 or more.
const int32_t kFurthestOverNearestOutside = 3 * (kCellSide / 2) + (kCellSide / 2 - 1);

// The smaller of best and the pairs of the entries filed from i on, each
// as (pairs << 8) | index, so that the entry comes with them.
inline int32_t FewerPairsInChain(int32_t i, int32_t best, const Middles& m) {
  if (i == kNoEntry) return best;
  for (;;) {
    int32_t pairs = (PairsOf(i, m) << 8) | i;
    if (pairs < best) best = pairs;
    if (i == kPaletteEntries - 1) return best;
    i = gNextInCell[i];
    if (i == kNoEntry) return best;
  }
}

// The smallest furthest distance from the cell over the entries in it and
// in the six cells beside it, and entry 255 wherever it is: a bound no
// smaller than the cell's own, which none of them can lower. The cells
// beside it are looked at only when their entries could lower it. The
// entry that gives it in *entry.
int32_t SeedBound(int32_t cell, const Middles& m, int32_t* entry) {
  int32_t best = (PairsOf(kPaletteEntries - 1, m) << 8) | (kPaletteEntries - 1);
  best = FewerPairsInChain(gFirstInCell[cell], best, m);
  const int32_t kOutside = kFurthestOverNearestOutside + 1 - kFurthestOverPairs;
  if (best > (kOutside << 8 | kEntryMask)) {
    // The cells beside it on each axis, found without division: the
    // cell's sides are its number's bits, blue's lowest.
    const int32_t kAxisBits = 8 - kCellShift;
    for (int32_t shift = 0; shift < 3 * kAxisBits; shift += kAxisBits) {
      int32_t stride = 1 << shift;
      int32_t side = (cell >> shift) & (kCellsPerAxis - 1);
      if (side > 0) best = FewerPairsInChain(gFirstInCell[cell - stride], best, m);
      if (side < kCellsPerAxis - 1) best = FewerPairsInChain(gFirstInCell[cell + stride], best, m);
    }
  }
  *entry = best & kEntryMask;
  return (best >> 8) + kFurthestOverPairs;
}

// The entries of the cell and of the six beside it are in its starting
// bound already (an entry outside the cell on one axis alone, at most 32
// from it, lies in a cell beside it), or that bound is 64 or less, which no
// entry outside can lower. Any other entry is outside on two axes, its
// furthest distance at least its nearest plus 78, or at 33 or more, its
// furthest distance at least 96: only an entry at 1 to bound - 79 can lower
// a bound up to 96, at 1 to bound - 64 a larger one: (unsigned) (nearest -
// 1) below LowerUnder(bound).
const int32_t kFurthestOverNearestOnTwoAxes = kFurthestOverNearestOutside + (kCellSide / 2 - 1);
const int32_t kFurthestPastNextCell = kFurthestOverNearestOutside + kCellSide + 1;
inline uint32_t LowerUnder(int32_t bound) {
  int32_t over = bound > kFurthestPastNextCell ? kFurthestOverNearestOutside : kFurthestOverNearestOnTwoAxes;
  return bound > over ? static_cast<uint32_t>(bound - over - 1) : 0;
}
static_assert(kFurthestOverNearestOnTwoAxes == 78 && kFurthestPastNextCell == 96, "the bounds described above");

// Entry i's furthest distance from the cell, out of line (seldom needed).
__attribute__((noinline)) int32_t FurthestOutOfLine(int32_t i, int32_t cell) {
  return PairsOf(i, MiddlesOf(cell)) + kFurthestOverPairs;
}

// The last step of an entry within bound of a cell: its doubled distance
// to the centre is at most 2 x bound + 93 (31 a channel past the side).
inline int32_t LastStepUnder(int32_t bound) {
  int32_t last = 1 + ((2 * bound + 3 * (kCellSide - 1)) >> kCentreStepShift);
  return last < kSteps ? last : kSteps;
}

// An entry's nearest distance to a side from its distance to the side's
// middle pair: none inside the side (a pair distance of 15 or less), else
// 15 less.
inline int32_t PastSide(int32_t pair) {
  int32_t past = pair - (kCellSide / 2 - 1);
  return past & ~(past >> 31);
}
// Entry i's exact nearest distance to the cell.
inline int32_t NearestOf(int32_t i, const Middles& m) {
  const uint8_t* entry = EntryColour(i);
  return PastSide(m.r[entry[0]]) + PastSide(m.g[entry[kGreenPlane]]) + PastSide(m.b[entry[kBluePlane]]);
}

// A list needs no entry that is further than another, u, from every colour
// of the cell and not within 15 of any: neither within 15 of a colour nor
// at its smallest distance, it is never a candidate. The most by which u
// can be further than entry e from a colour of the cell is taken at e's
// nearest point p in the cell (from any other colour c, the way to e
// passes p: d(c, e) = d(c, p) + d(p, e) on each channel, and d(c, u) <=
// d(c, p) + d(p, u)): d(p, u) - d(p, e). With u' the point of the cell
// nearest u, d(p, u) <= d(p, u') + d(u', u), and d(p, u') = d(e, u') -
// d(e, p) (p lies between e and u' on each channel): e is not needed when
// d(e, u') + d(u', u) < 2 d(p, e), twice its nearest distance. Below, u'
// as three difference tables, and d(u', u).
struct Dominant {
  const uint8_t* r;
  const uint8_t* g;
  const uint8_t* b;
  int32_t past;  // d(u', u)
};
inline Dominant DominantOf(int32_t u, int32_t cell) {
  const CellPoint point = NearestPointOf(u, cell);
  Dominant dominant;
  dominant.r = DifferenceFrom(point.r);
  dominant.g = DifferenceFrom(point.g);
  dominant.b = DifferenceFrom(point.b);
  dominant.past = SumOfChannels(EntryColour(u), dominant.r, dominant.g, dominant.b);
  return dominant;
}

// Kept entry n's list halfword, step above index, when it lies within
// bound and the list needs it beside u (Dominant); else 0, which no list
// holds (a step is 1 or more).
inline uint32_t NeededHalfword(int32_t n, int32_t bound, const Middles& middles, const Dominant& u) {
  uint32_t kept = gKept[n];
  int32_t d = KeptNearest(kept);
  if (d > bound) return 0;
  int32_t i = static_cast<int32_t>(kept & kEntryMask);
  const uint8_t* entry = EntryColour(i);
  if (d >= kCloseEnough && SumOfChannels(entry, u.r, u.g, u.b) + u.past < 2 * d) return 0;
  int32_t step = StepOfPairs(SumOfChannels(entry, middles.r, middles.g, middles.b));
  return static_cast<uint32_t>((step << kStepShift) | i);
}

// The needed kept entries (NeededHalfword) as list halfwords into gKept
// in table order, their steps counted in stepCount (in bytes of the list,
// as PlaceBySteps places them); their count.
inline int32_t StepsOfKept(int32_t kept, int32_t bound, const Middles& middles, const Dominant& u,
                           uint16_t* stepCount) {
  uint16_t* listed = gKept;  // written behind the reading
  for (int32_t n = 0; n < kept; ++n) {
    uint32_t v = NeededHalfword(n, bound, middles, u);
    if (v == 0) continue;
    *listed++ = static_cast<uint16_t>(v);
    stepCount[v >> kStepShift] += sizeof(ListEntry);
  }
  return static_cast<int32_t>(listed - gKept);
}

// The needed kept entries put into list by step as they come, then
// kListEnd; their count. For a few entries, fewer moves than counting
// every step.
const int32_t kInsertedUpTo = 40;
inline int32_t InsertBySteps(int32_t kept, int32_t bound, const Middles& middles, const Dominant& u,
                             ListEntry* list) {
  ListEntry* end = list;
  for (int32_t n = 0; n < kept; ++n) {
    uint32_t v = NeededHalfword(n, bound, middles, u);
    if (v != 0) end = InsertByStep(list, end, v);
  }
  *end = kListEnd;
  return static_cast<int32_t>(end - list);
}

// The counts of steps 0 to lastStep become their first positions (both in
// bytes). Out of
// line: inlined, the compiler keeps the pointer on the stack, a load and a
// store every step.
__attribute__((noinline)) void FirstPositions(uint16_t* stepCount, int32_t lastStep) {
  const uint16_t* const last = stepCount + lastStep;
  int32_t at = 0;
  do {
    int32_t count = *stepCount;
    *stepCount = static_cast<uint16_t>(at);
    at += count;
  } while (stepCount++ != last);
}

// The counting sort that ends a list: the length halfwords of listed (their
// steps counted in stepCount, none above lastStep) into to by step, table
// order kept within a step, then kListEnd.
void PlaceBySteps(const uint16_t* listed, int32_t length, int32_t lastStep, uint16_t* stepCount, ListEntry* to) {
  FirstPositions(stepCount, lastStep);
  uint8_t* const toBytes = reinterpret_cast<uint8_t*>(to);
  for (const uint16_t* const end = listed + length; listed != end; ++listed) {
    uint32_t v = *listed;
    uint16_t& at = stepCount[v >> kStepShift];
    *reinterpret_cast<ListEntry*>(toBytes + at) = static_cast<ListEntry>(v);
    at = static_cast<uint16_t>(at + sizeof(ListEntry));
  }
  to[length] = kListEnd;
}

// Whether the cell holds more than kManyNear entries, so that it is a cell
// of many near entries (those in it are within 15 of it).
inline bool ManyInCell(int32_t cell) {
  int32_t i = gFirstInCell[cell];
  for (int32_t count = 0; i != kNoEntry; ++count) {
    if (count == kManyNear) return true;
    if (i == kPaletteEntries - 1) break;
    i = gNextInCell[i];
  }
  return false;
}

// The entries that can be a candidate for a colour of the cell, kept aside
// in table order (gKept); their count. *boundOut: the cell's bound (at
// least 14), *entryOut: an entry at that furthest distance when it is
// above 14; *nearOut: how many of them lie within 15 of the cell. When its
// full list is not asked for, a cell of more than kManyNear near entries
// needs only those: once so many are found (or known to be there, the cell
// holding as many), only near entries are kept, and the bound is no longer
// sought.
inline __attribute__((always_inline)) int32_t KeepForCell(int32_t cell, bool full, int32_t* boundOut,
                                                          int32_t* entryOut, int32_t* nearOut) {
  const uint32_t* nearR = gEntryNearest[0][SideOf(cell, kRed)];
  const uint32_t* nearG = gEntryNearest[1][SideOf(cell, kGreen)];
  const uint32_t* nearB = gEntryNearest[2][SideOf(cell, kBlue)];
  const Middles middles = MiddlesOf(cell);
  // The bound falls as entries are looked at, so an entry nearer than the
  // bound so far (or within 15) is kept aside, and only those are looked at
  // again against the final bound.
  if (!gEntriesFiled) FileEntriesByCell();
  int32_t boundEntry = 0;
  int32_t bound = !full && ManyInCell(cell) ? kCloseEnough - 1 : SeedBound(cell, middles, &boundEntry);
  int32_t keep = KeepUnder(bound);
  uint32_t lowerUnder = LowerUnder(bound);
  LaneTest test = LaneTestFor(keep);
  const int32_t nearOnlyFrom = full ? kPaletteEntries + 1 : kManyNear + 1;
  uint16_t* listed = gKept;
  int32_t nearCount = 0;  // kept within 15 of the cell
  // The mask in a register, not made again in every pass.
  const uint32_t highBits = InRegister(kHighBits);
  const uint32_t* pr = nearR;
  const uint32_t* pg = nearG;
  const uint32_t* pb = nearB;
  for (const uint32_t* end = nearR + kQuads; pr != end; ++pr, ++pg, ++pb) {
    uint32_t sums = *pr + *pg + *pb;  // entries 0 to 3, a byte each
    uint32_t maybe = (((sums - test.below) & ~sums) | test.always) & highBits;
    if (__builtin_expect(maybe == 0, 1)) continue;
    // The bytes whose high bit is set may be within the limit: each is
    // kept aside when it is, in table order.
    const int32_t first = static_cast<int32_t>(reinterpret_cast<const uint8_t*>(pr) - reinterpret_cast<const uint8_t*>(nearR));
// A capped sum within the limit is exact when no channel was capped.
#define KEEP_ENTRY(lane, sum)                                                                    \
  do {                                                                                          \
    int32_t d = (sum);                                                                          \
    if (d > keep) break;                                                                        \
    int32_t kept = (d << 8) | (first + (lane)); /* a byte's sum: at most 255 */                 \
    if (__builtin_expect(d >= kNearestCap, 0)) {                                                \
      if (reinterpret_cast<const uint8_t*>(pr)[lane] == kNearestCap ||                          \
          reinterpret_cast<const uint8_t*>(pg)[lane] == kNearestCap ||                          \
          reinterpret_cast<const uint8_t*>(pb)[lane] == kNearestCap) {                          \
        d = NearestOf(first + (lane), middles);                                                 \
        if (d > keep) break;                                                                    \
        kept = ((d < kKeptNearestCap ? d : kKeptNearestCap) << 8) | (first + (lane));           \
      }                                                                                         \
    }                                                                                           \
    *listed++ = static_cast<uint16_t>(kept);                                                    \
    if (__builtin_expect(d < kCloseEnough, 0) && ++nearCount == nearOnlyFrom) {                \
      keep = kCloseEnough - 1;                                                                  \
      lowerUnder = 0;                                                                           \
      test = LaneTestFor(keep);                                                                 \
    }                                                                                           \
    if (__builtin_expect(static_cast<uint32_t>(d - 1) < lowerUnder, 0)) {                       \
      int32_t furthest = FurthestOutOfLine(first + (lane), cell);                               \
      if (furthest < bound) {                                                                   \
        bound = furthest;                                                                       \
        boundEntry = first + (lane);                                                            \
        keep = KeepUnder(furthest);                                                             \
        lowerUnder = LowerUnder(furthest);                                                      \
        test = LaneTestFor(keep);                                                               \
      }                                                                                         \
    }                                                                                           \
  } while (0)
    if (static_cast<int32_t>(maybe << 24) < 0) KEEP_ENTRY(0, static_cast<int32_t>(sums & 0xFF));
    if (static_cast<int32_t>(maybe << 16) < 0) KEEP_ENTRY(1, static_cast<int32_t>((sums >> 8) & 0xFF));
    if (static_cast<int32_t>(maybe << 8) < 0) KEEP_ENTRY(2, static_cast<int32_t>((sums >> 16) & 0xFF));
    if (static_cast<int32_t>(maybe) < 0) KEEP_ENTRY(3, static_cast<int32_t>(sums >> 24));
#undef KEEP_ENTRY
  }
  *boundOut = bound < kCloseEnough - 1 ? kCloseEnough - 1 : bound;
  *entryOut = boundEntry;
  *nearOut = nearCount;
  return static_cast<int32_t>(listed - gKept);
}

// Room in the work space for bytes at a multiple of align (a power of 2),
// below the sets: its start, taken, or -1 when there is none.
inline int32_t TakeRoom(int32_t bytes, int32_t align) {
  int32_t first = (gArenaListBytes + align - 1) & ~(align - 1);
  if (first + bytes + kSetBytes * gArenaSets > gArenaLimit + gArenaExtra) return -1;
  gArenaListBytes = first + bytes;
  return first;
}

// A list's room from its first halfword.
inline int32_t RoomForList(int32_t halfwords) {
  return TakeRoom(static_cast<int32_t>(sizeof(ListEntry)) * halfwords, sizeof(ListEntry));
}

// The kept entries within bound as a list by step at a new place in the
// work space; that place, or -1 when there is no room.
inline int32_t ListBySteps(int32_t kept, int32_t bound, int32_t entry, int32_t cell) {
  const Middles middles = MiddlesOf(cell);
  const Dominant u = DominantOf(entry, cell);
  if (kept <= kInsertedUpTo) {  // made in room for every kept entry, the room not needed given back
    int32_t first = RoomForList(kept + 1);
    if (first < 0) return -1;
    int32_t length = InsertBySteps(kept, bound, middles, u, reinterpret_cast<ListEntry*>(ArenaBytes() + first));
    gArenaListBytes = first + static_cast<int32_t>(sizeof(ListEntry)) * (length + 1);
    return first;
  }
  // A bound of 255 or more keeps every entry kept at 255 (KeptNearest):
  // some may be further, at any step.
  const int32_t lastStep = bound < kKeptNearestCap ? LastStepUnder(bound) : kSteps;
  uint16_t stepCount[kSteps + 1];  // on the stack, the steps a list can take counted from 0
  memset(stepCount, 0, sizeof(stepCount[0]) * (lastStep + 1));
  int32_t length = StepsOfKept(kept, bound, middles, u, stepCount);
  int32_t first = RoomForList(length + 1);
  if (first < 0) return -1;
  PlaceBySteps(gKept, length, lastStep, stepCount, reinterpret_cast<ListEntry*>(ArenaBytes() + first));
  return first;
}

// The place of a cell's full list (kNoList: not made yet).
inline QuarterList& FullListPlace(const CellList& cell) {
  return reinterpret_cast<QuarterList*>(ArenaBytes() + cell.quarters)[kFullList];
}

// Out of line: made at most once per cell and frame. A cell of few near
// entries gets its list by step; a cell of many, only its near entries in
// table order (step 0, for its quarter lists), its full list by step being
// made (full) only when a colour of the cell has none within 15.
__attribute__((noinline)) void MakeCellList(int32_t cell, bool full) {
  int32_t bound = 0, entry = 0, nearCount = 0;
  int32_t kept = KeepForCell(cell, full, &bound, &entry, &nearCount);
  CellList& made = gCells[cell];
  if (full) {  // the cell's list is made: its full list, or kNoRoomForList
    int32_t first = ListBySteps(kept, bound, entry, cell);
    QuarterList& place = FullListPlace(made);
    place.start = static_cast<uint16_t>(first);
    place.length = first < 0 ? kNoRoomForList : 0;
    return;
  }
  made.state = StateOf(0, kNoRoom);  // until the list is made
  if (nearCount <= kManyNear) {
    int32_t first = ListBySteps(kept, bound, entry, cell);
    made.near = 0;
    if (first >= 0) {
      made.state = StateOf(first, 0);
      made.length = static_cast<uint16_t>((gArenaListBytes - first) / sizeof(ListEntry) - 1);  // less its end mark
    }
    return;
  }
  int32_t first = RoomForList(nearCount + 1);
  if (first < 0) return;
  ListEntry* list = reinterpret_cast<ListEntry*>(ArenaBytes() + first);
  int32_t near = 0;
  for (int32_t n = 0; n < kept; ++n)
    if (KeptNearest(gKept[n]) < kCloseEnough) list[near++] = gKept[n] & kEntryMask;  // in table order
  list[near] = kListEnd;
  made.near = static_cast<uint16_t>(near);
  // The quarters' places and the full list's, none made yet; without room, no list.
  int32_t places = TakeRoom(static_cast<int32_t>(sizeof(QuarterList)) * kPlaces, sizeof(QuarterList));
  if (places < 0) return;
  QuarterList* quarters = reinterpret_cast<QuarterList*>(ArenaBytes() + places);
  for (int32_t q = 0; q < kPlaces; ++q) quarters[q].length = kNoList;
  made.quarters = static_cast<uint16_t>(places);
  made.state = StateOf(first, kOtherCell);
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
  const ListEntry* near = reinterpret_cast<const ListEntry*>(ArenaBytes() + ListStart(cell));  // step 0: the index
  int32_t first = gArenaListBytes;
  int32_t room = gArenaLimit + gArenaExtra - kSetBytes * gArenaSets - first;
  if (room < kIndexBytes + cell.near + 1) {
    quarter.length = kNoList;
    return;
  }
  // Written past the room of an index when the list will most likely need
  // one (a quarter holds a share of its cell's near entries), else at the
  // bottom; moved when the guess was wrong.
  uint8_t* bottom = ArenaBytes() + first;
  uint8_t* to = bottom + (cell.near >= kNearForIndexRoom ? kIndexBytes : 0);
  int32_t length = 0;
  const uint8_t* gapR = InRegister(kQuarterGaps.at + kGapBias - lowR);
  const uint8_t* gapG = InRegister(kQuarterGaps.at + kGapBias - lowG);
  const uint8_t* gapB = InRegister(kQuarterGaps.at + kGapBias - lowB);
  // Two entries a pass (a cell of near entries has more than kManyNear).
  const ListEntry* at = near;
  const ListEntry* end = near + (cell.near & ~1);
  for (; at != end; at += 2) {
    int32_t i = at[0], j = at[1];
    const uint8_t* entry = EntryColour(i);
    const uint8_t* other = EntryColour(j);
    if (SumOfChannels(entry, gapR, gapG, gapB) < kCloseEnough)
      to[length++] = static_cast<uint8_t>(i);
    if (SumOfChannels(other, gapR, gapG, gapB) < kCloseEnough)
      to[length++] = static_cast<uint8_t>(j);
  }
  if (cell.near & 1) {
    int32_t i = at[0];
    const uint8_t* entry = EntryColour(i);
    if (SumOfChannels(entry, gapR, gapG, gapB) < kCloseEnough)
      to[length++] = static_cast<uint8_t>(i);
  }
  if (length < kIndexedLength) {
    if (to != bottom) {  // moved down over the index's room
      for (int32_t n = 0; n < length; ++n) bottom[n] = to[n];
    }
    gArenaListBytes = first + length;
  } else {  // the index before it, filled as the list is read, the end mark after it
    uint8_t* list = bottom + kIndexBytes;
    if (to != list) {  // moved up past the index's room
      for (int32_t n = length - 1; n >= 0; --n) list[n] = to[n];
    }
    list[length] = 0xFF;
    // Entry n is the first at or after 4 k for the k up to its own 4 k,
    // from where the entry before left off (entries ascend).
    uint8_t* slot = bottom;
    for (int32_t n = 0; n < length; ++n) {
      uint8_t* upTo = bottom + (list[n] >> kIndexShift) + 1;
      while (slot != upTo) *slot++ = static_cast<uint8_t>(n);
    }
    while (slot != list) *slot++ = static_cast<uint8_t>(length);
    first += kIndexBytes;
    gArenaListBytes = first + length + 1;
  }
  quarter.start = static_cast<uint16_t>(first);
  quarter.length = static_cast<uint16_t>(length);
}

// The colour's quarter list, made if need be; null when there was no room.
inline const QuarterList* QuarterListOf(const CellList& cell, int32_t r, int32_t g, int32_t b) {
  QuarterList& quarter = QuarterPlaceOf(cell, r, g, b);
  if (quarter.length == kNoList) {
    MakeQuarterList(cell, r, g, b, quarter);
    if (quarter.length == kNoList) return 0;
  }
  return &quarter;
}

}  // namespace

namespace {

// |2 (v mod side) - (side - 1)|: twice the distance from v to the centre of
// its side.
inline uint8_t DoubledFromCentre(int32_t v, int32_t side) {
  int32_t doubled = 2 * (v & (side - 1)) - (side - 1);
  return static_cast<uint8_t>(doubled < 0 ? -doubled : doubled);
}

}  // namespace

void MakeSearchTables() {
  for (int32_t v = 0; v < 256; ++v) gDifference[kCentreAt + v] = DoubledFromCentre(v, kCellSide);
}

namespace {

// The nearest distances by v - low (NearestOnSide) at the work space's
// start, which no list holds yet: kNearestCap, then falling to 0 below the
// side, 0 along it, rising above it.
const uint8_t* MakeNearestByOffset() {
  uint8_t* table = ArenaBytes();
  uint8_t* low = table + kBelowFirstSide;  // v - low = 0
  memset(table, kNearestCap, kBelowFirstSide + 256);
  memset(low, 0, kCellSide);
  for (int32_t d = 1; d < kNearestCap; ++d) {
    low[-d] = static_cast<uint8_t>(d);
    low[kCellSide - 1 + d] = static_cast<uint8_t>(d);
  }
  return table;
}
static_assert(kBelowFirstSide + 256 <= kArenaBytes, "the nearest distances fit the work space");

}  // namespace

void BeginCandidateSearch(uint32_t frameTag) {
  const uint8_t* nearestByOffset = MakeNearestByOffset();
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    for (int32_t c = 0; c < 3; ++c) gEntryPlanes[c][i] = FramePalette[3 * i + c];
  }
  // Four entries' channels read once for the eight sides: a side further
  // up reads each one's distance kCellSide bytes lower in the table.
  for (int32_t axis = 0; axis < 3; ++axis) {
    const uint8_t* channel = FramePalette + axis;
    uint32_t* toNearest = gEntryNearest[axis][0];
    for (int32_t k = 0; k < kQuads; ++k, channel += 12, ++toNearest) {
      const uint8_t* at0 = NearestOnSide(nearestByOffset, 0) + channel[0];
      const uint8_t* at1 = NearestOnSide(nearestByOffset, 0) + channel[3];
      const uint8_t* at2 = NearestOnSide(nearestByOffset, 0) + channel[6];
      const uint8_t* at3 = NearestOnSide(nearestByOffset, 0) + channel[9];
      for (int32_t side = 0; side < kCellsPerAxis; ++side) {
        const int32_t down = -(side << kCellShift);
        toNearest[side * kQuads] = at0[down] | (at1[down] << 8) | (at2[down] << 16) |
                                   (static_cast<uint32_t>(at3[down]) << 24);
      }
    }
  }
  MakePairs();  // over the nearest distances, now in gEntryNearest
  gArenaListBytes = kFirstListAt;
  gArenaExtra = 0;
  gEntriesFiled = false;
  // The cells' own tag, 1 to kLastTag: when it runs round (or on the
  // first frame), every cell is forgotten.
  uint32_t tag = gTagState / 2 + 1;
  if (tag > kLastTag || frameTag == 1) {
    tag = 1;
    for (int32_t i = 0; i < kCellCount; ++i) gCells[i].state = 0;
  }
  gTagState = tag * 2;
}

namespace {

// Every entry, for a colour of a cell the work space had no room for (a
// frame whose lists fill it; none of the benchmark scenes): an entry
// whose red difference alone passes the limit is passed by.
__attribute__((noinline)) int32_t SearchWhole(int32_t r, int32_t g, int32_t b, int32_t start) {
  gCandidateCount = 0;
  gLimit = kNoDistance;
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = EntryColour(i);
    int32_t dr = fromR[entry[0]];
    if (dr <= gLimit) See(i, dr + fromG[entry[kGreenPlane]] + fromB[entry[kBluePlane]]);
  }
  return FirstFrom(gCandidate, gCandidateCount, start);
}

// The walk of a list by step (AnswerFromList), the start above the list's
// place in the work space: four arguments, so that AnswerFor reaches it by
// a jump, and one copy of the walk serves it and the search below. The
// start is read only when there are candidates to choose from.
const int32_t kStartAbovePlace = 16;
const uint32_t kPlaceMask = 0xFFFF;
inline uint32_t StartAndPlace(int32_t start, uint32_t place) {
  return (static_cast<uint32_t>(start) << kStartAbovePlace) | place;
}
__attribute__((noinline)) int32_t AnswerFromListAt(int32_t r, int32_t g, int32_t b, uint32_t startAndPlace) {
  return AnswerFromList(r, g, b, static_cast<int32_t>(startAndPlace >> kStartAbovePlace),
                        ListAt(startAndPlace & kPlaceMask));
}

// A cell's list searched in full: its entries by step until the bound
// passes the limit (for a cell of many near entries, its full list).
__attribute__((noinline)) int32_t SearchCellList(int32_t r, int32_t g, int32_t b, int32_t start,
                                                 const CellList& cell) {
  int32_t list = ListStart(cell);
  if (cell.near != 0) {
    const QuarterList& full = FullListPlace(cell);
    if (full.length == kNoList) MakeCellList(CellOf(r, g, b), true);
    if (full.length == kNoRoomForList) return SearchWhole(r, g, b, start);
    list = full.start;
  }
  return AnswerFromListAt(r, g, b, StartAndPlace(start, static_cast<uint32_t>(list)));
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
  if (((cell.state ^ gTagState) & kTagBits) != 0) MakeCellList(index, false);
  if ((cell.state & kLowMask) == (gTagState | kNoRoom)) return SearchWhole(r, g, b, start);
  if (cell.near != 0) return AnswerInNewQuarter(r, g, b, start, cell);
  return SearchCellList(r, g, b, start, cell);
}

// The channel value c whose distances a DifferenceFrom(c) table holds.
inline int32_t ChannelOfTable(const uint8_t* from) { return static_cast<int32_t>(DifferenceFrom(0) - from); }

// A colour whose quarter list holds no entry within 15: the cell's list
// searched in full. The colour comes back from the walk's tables, so that
// the walk keeps fewer values aside.
__attribute__((noinline)) int32_t NoneInQuarter(const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB,
                                                int32_t start) {
  int32_t r = ChannelOfTable(fromR), g = ChannelOfTable(fromG), b = ChannelOfTable(fromB);
  return SearchCellList(r, g, b, start, gCells[CellOf(r, g, b)]);
}

// The same for a colour whose quarter list is not made yet.
__attribute__((noinline)) int32_t NewQuarterFrom(const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB,
                                                 int32_t start) {
  int32_t r = ChannelOfTable(fromR), g = ChannelOfTable(fromG), b = ChannelOfTable(fromB);
  return AnswerInNewQuarter(r, g, b, start, gCells[CellOf(r, g, b)]);
}

// A colour whose short quarter list (length entries from list) is looked
// through whole, within AnswerInNearCell, which has the list at hand and
// no call to make: when it holds a few entries within 15, they are every
// candidate, which
// the colour memory keeps in the record itself, and the colour met again
// needs no look at the list; when it holds more, they are every candidate
// too, kept as a set while there is room when gSetsAtOnce; when it holds
// none, the cell's list is searched in full.
inline __attribute__((always_inline)) int32_t AnswerFromWholeList(const uint8_t* list, int32_t length,
                                                                  const uint8_t* fromR, const uint8_t* fromG,
                                                                  const uint8_t* fromB, int32_t start) {
  // Within15Of two entries a pass, the first alone when their count is odd.
  fromR = InRegister(fromR);
  fromG = InRegister(fromG);
  fromB = InRegister(fromB);
  uint8_t* to = gCandidate;
  const uint8_t* at = list;
  if (length & 1) {
    int32_t i = *at++;
    *to = static_cast<uint8_t>(i);
    to += SumOfChannels(EntryColour(i), fromR, fromG, fromB) < kCloseEnough;
  }
  for (const uint8_t* end = list + length; at != end; at += 2) {
    int32_t i = at[0], j = at[1];
    *to = static_cast<uint8_t>(i);
    to += SumOfChannels(EntryColour(i), fromR, fromG, fromB) < kCloseEnough;
    *to = static_cast<uint8_t>(j);
    to += SumOfChannels(EntryColour(j), fromR, fromG, fromB) < kCloseEnough;
  }
  int32_t count = static_cast<int32_t>(to - gCandidate);
  if (__builtin_expect(count == 0, 0)) return NoneInQuarter(fromR, fromG, fromB, start);
  if (count <= kListedCandidates) {
    gCandidateCount = count + kAscendingCandidates;
  } else {
    gCandidateCount = gSetsAtOnce && RoomForSet() ? count : 0;
  }
  return FirstAscendingFrom(gCandidate, count, start);
}

// A colour in a cell of many near entries: the first entry of its quarter
// list within 15 from the start, or when none is, the cell's list searched
// in full. When colours are met again often, a short list is looked
// through whole instead (gWholeListsBelow).
__attribute__((noinline)) int32_t AnswerInNearCell(int32_t r, int32_t g, int32_t b, int32_t start,
                                                   const CellList& cell) {
  const QuarterList& quarter = QuarterPlaceOf(cell, r, g, b);
  // The colour's distances at once, so that it is not kept besides.
  const uint8_t* fromR = DifferenceFromInRegister(r);
  const uint8_t* fromG = DifferenceFromInRegister(g);
  const uint8_t* fromB = DifferenceFromInRegister(b);
  if (__builtin_expect(quarter.length == kNoList, 0)) return NewQuarterFrom(fromR, fromG, fromB, start);
  gNearList = reinterpret_cast<const QuarterWord*>(&quarter);
  const uint8_t* list = ArenaBytes() + quarter.start;
  int32_t length = quarter.length;
  int32_t low;
  if (length >= kIndexedLength) {
    low = IndexedPositionFrom(list, start);
  } else {
    // An empty list has no entry within 15: it is looked through from the start.
    if (__builtin_expect(static_cast<uint32_t>(length - 1) < gWholeListsBelow, 0))
      return AnswerFromWholeList(list, length, fromR, fromG, fromB, start);
    low = GuessedPositionByPointer(list, length, start);
  }
  gCandidateCount = 0;  // not every candidate is known
  int32_t first = FirstWithin15FromPosition(list, length, low, fromR, fromG, fromB);
  if (__builtin_expect(first >= 0, 1)) return first;
  return NoneInQuarter(fromR, fromG, fromB, start);
}

}  // namespace

// The walk table's lists (palette_walk.h).
namespace {

bool gBoxLists = false;  // boxes have lists of their own
// The green side of a box list: kBoxSide, or in a frame of many cells
// kCellSide, whose lists are made four at once for each cell.
int32_t gBoxGreen = kCellSide;
bool gBoxesFull = false;  // a box's list found no room: no more are made

// The list of the box of (r, g, b) (16 x gBoxGreen x 16 values), from its
// cell's list (entries by step, which hold every candidate of the box's
// colours), at first in the work space (room for the cell list's length
// and an end mark): the same entries by step from the box's centre, but
// for those no colour of the box walks to (palette_walk.h's WalkBySteps):
// its first entry is at most its furthest distance F from a colour of the
// box, which the walk's limit never passes, and a colour is at most M
// (doubled, each side less one) from the box's centre, so no walk reads
// past the step of (2 max(15, F) + M + 8) / 8. Written over the cell's list
// itself (first its place), each entry is read before its place is
// written. Put in the walk table; the byte after its end.
const int32_t kBoxSide = kCellSide / 2;
__attribute__((noinline)) int32_t MakeBoxList(int32_t cell, int32_t r, int32_t g, int32_t b, int32_t first) {
  const ListEntry* cellList = ListAt(static_cast<uint32_t>(ListStart(gCells[cell])));
  int32_t length = gCells[cell].length;
  ListEntry* list = reinterpret_cast<ListEntry*>(ArenaBytes() + first);
  const int32_t green = gBoxGreen;
  const int32_t lowG = g & ~(green - 1);
  const uint8_t* middleR = PairFromInRegister((r & ~(kBoxSide - 1)) + kBoxSide / 2 - 1);
  const uint8_t* middleG = PairFromInRegister(lowG + green / 2 - 1);
  const uint8_t* middleB = PairFromInRegister((b & ~(kBoxSide - 1)) + kBoxSide / 2 - 1);
  // By insertion: the cell's order is close to the box's. A halfword of 0
  // before the list, below every entry (steps count from 1), ends the look
  // for each one's place; the halfword it stands in is put back after.
  ListEntry* end = list;
  const ListEntry below = list[-1];
  list[-1] = 0;
  for (const ListEntry* at = cellList; at != cellList + length; ++at) {
    int32_t i = *at & kEntryMask;
    uint32_t v = static_cast<uint32_t>((StepOfPairs(SumOfChannels(EntryColour(i), middleR, middleG, middleB))
                                        << kStepShift) | i);
    ListEntry* to = end++;
    for (; to[-1] > v; --to) *to = to[-1];
    *to = static_cast<ListEntry>(v);
  }
  list[-1] = below;
  // A furthest distance is the pairs and half of each side (kFurthestOverPairs).
  int32_t furthest = SumOfChannels(EntryColour(list[0] & kEntryMask), middleR, middleG, middleB) +
                     kBoxSide + green / 2;
  int32_t limit = furthest < kCloseEnough ? kCloseEnough - 1 : furthest;  // the most a walk's limit is
  int32_t centreMost = 2 * (kBoxSide - 1) + (green - 1);
  uint32_t stopAbove = StopAbove(limit, centreMost + (1 << kCentreStepShift));
  while (end[-1] > stopAbove) --end;  // the first entry stays: its step is below
  *end = kListEnd;
  WalkListPlace(r, lowG, b) = static_cast<uint16_t>(first);
  WalkListPlace(r, lowG + green - kBoxSide, b) = static_cast<uint16_t>(first);
  return static_cast<int32_t>(reinterpret_cast<uint8_t*>(end + 1) - ArenaBytes());
}

// The same in new room; false when there is none (and no more are made).
// Box lists leave the last of the room to the lists of cells met later,
// which the colours of boxes without lists walk (AnswerFor).
const int32_t kRoomKeptForCells = 4096;
bool MakeBoxListInRoom(int32_t cell, int32_t r, int32_t g, int32_t b) {
  bool room = !gBoxesFull && gArenaLimit + gArenaExtra - gArenaListBytes >= kRoomKeptForCells;
  int32_t first = room ? RoomForList(gCells[cell].length + 1) : -1;
  if (first < 0) {
    gBoxesFull = true;
    return false;
  }
  gArenaListBytes = MakeBoxList(cell, r, g, b, first);  // the room not needed given back
  return true;
}

// The list of a cell walked by step for its eight boxes; its place.
uint32_t ShareCellList(int32_t cell) {
  uint16_t start = static_cast<uint16_t>(ListStart(gCells[cell]));
  WalkHalf* box = &WalkListPlace(SideOf(cell, kRed) << kCellShift, SideOf(cell, kGreen) << kCellShift,
                                 SideOf(cell, kBlue) << kCellShift);
  // The halfwords of the boxes above along blue, green and red (WalkPlaceOf).
  const int32_t kBlueBox = 1, kGreenBox = 16, kRedBox = 256;
  box[0] = box[kBlueBox] = box[kGreenBox] = box[kGreenBox + kBlueBox] = start;
  box[kRedBox] = box[kRedBox + kBlueBox] = box[kRedBox + kGreenBox] = box[kRedBox + kGreenBox + kBlueBox] = start;
  return start;
}

}  // namespace

void BeginWalkedRows(int32_t rowPixels) {
  // A frame whose first rows made lists for most cells (noise) needs its
  // room for them: its boxes have lists two along green, made four at once
  // for a cell, the last over the cell's own.
  const int32_t kManyCellsFromListBytes = kArenaBytes / 8;
  bool manyCells = gArenaListBytes > kManyCellsFromListBytes;
  gBoxGreen = manyCells ? kCellSide : kBoxSide;
  // A box's list costs about what the shorter walks of thirty pixels save:
  // a frame of many cells gives its boxes that many at full size, one of
  // few cells (a gradient) at half size.
  const int32_t kBoxListsFromRow = kScreenWidth, kBoxListsFromRowOfFewCells = kScreenWidth / 2;
  bool boxLists = rowPixels >= (manyCells ? kBoxListsFromRow : kBoxListsFromRowOfFewCells);
  gBoxLists = boxLists;
  gBoxesFull = false;
  int32_t side = boxLists ? kBoxSide : kCellSide, green = boxLists ? gBoxGreen : kCellSide;
  for (int32_t v = 0; v < 256; ++v) {
    gDifference[kWalkCentreAt + v] = DoubledFromCentre(v, side);
    gDifference[kWalkGreenCentreAt + v] = static_cast<uint8_t>(DoubledFromCentre(v, green) + (1 << kCentreStepShift));
  }
  memset(WalkTableBytes(), 0, sizeof(uint16_t) * kWalkBoxes);
  // The cells' lists made so far, for their boxes at once.
  if (!boxLists) {
    for (int32_t cell = 0; cell < kCellCount; ++cell)
      if ((gCells[cell].state & kLowMask) == gTagState) ShareCellList(cell);
  }
  // The memory's sets and records are no longer read: their room is the lists'.
  gArenaSets = 0;
  gArenaExtra = kWalkTableAt - kArenaBytes;
}

namespace {

// A colour whose box's place in the walk table is 0: its cell's list is
// made if need be, and its box's list (or its cell's boxes', or the cell's
// own for all its boxes) put in the table when it is walked by step; that
// place, or 0.
__attribute__((noinline)) uint32_t MakeWalkList(int32_t index, int32_t r, int32_t g, int32_t b) {
  CellList& cell = gCells[index];
  if (((cell.state ^ gTagState) & kTagBits) != 0) MakeCellList(index, false);
  if ((cell.state & kLowMask) != gTagState) return 0;  // many near entries, or no room
  const int32_t low = ~(kCellSide - 1);
  if (gBoxLists) {
    if (gBoxGreen == kBoxSide) {
      MakeBoxListInRoom(index, r, g, b);
    } else if (MakeBoxListInRoom(index, r & low, g, b & low) &&
               MakeBoxListInRoom(index, r & low, g, (b & low) + kBoxSide) &&
               MakeBoxListInRoom(index, (r & low) + kBoxSide, g, b & low)) {
      // The last over the cell's list, which no colour walks again: the
      // cell reads as one without room, should any colour still ask.
      MakeBoxList(index, (r & low) + kBoxSide, g, (b & low) + kBoxSide, ListStart(cell));
      cell.state = StateOf(0, kNoRoom);
    }
    return WalkListPlace(r, g, b);
  }
  return ShareCellList(index);
}

__attribute__((noinline)) int32_t AnswerFromWalkList(int32_t r, int32_t g, int32_t b, int32_t start,
                                                     uint32_t place) {
  return AnswerFromList<kWalkCentreAt, kWalkGreenCentreAt>(r, g, b, start, ListAt(place));
}

// A colour of a cell not of many near entries whose box has no list: from
// the list made now, or when none can be, as AnswerFor does.
__attribute__((noinline)) int32_t AnswerInNewBox(int32_t r, int32_t g, int32_t b, int32_t start) {
  uint32_t place = MakeWalkList(CellOf(r, g, b), r, g, b);
  if (place != 0) return AnswerFromWalkList(r, g, b, start, place);
  return AnswerFor(r, g, b, start);
}

}  // namespace

// A colour of a cell of many near entries comes here at every sighting:
// told apart first, as AnswerFor does, by a jump.
int32_t AnswerWalkedFor(int32_t r, int32_t g, int32_t b, int32_t start) {
  const CellList& cell = gCells[CellOf(r, g, b)];
  if ((StateHalvesOf(cell)[kLowHalf] ^ gTagState) == kOtherCell) return AnswerInNearCell(r, g, b, start, cell);
  uint32_t place = WalkListPlace(r, g, b);
  if (place != 0) return AnswerFromWalkList(r, g, b, start, place);  // made for a colour before it
  return AnswerInNewBox(r, g, b, start);
}

// The common case, a cell of few near entries whose list is made: such a
// list keeps no near entries apart (a cell keeps them apart only when it
// has more than kManyNear), and is walked by step by a jump, so that no
// register needs saving.
int32_t AnswerFor(int32_t r, int32_t g, int32_t b, int32_t start) {
  const CellList& cell = gCells[CellOf(r, g, b)];
  const StateHalf* halves = StateHalvesOf(cell);
  uint32_t unlike = halves[kLowHalf] ^ gTagState;
  if (__builtin_expect(unlike != 0, 0)) {
    if (unlike == kOtherCell) return AnswerInNearCell(r, g, b, start, cell);
    return AnswerInNewCell(r, g, b, start);
  }
  return AnswerFromListAt(r, g, b, StartAndPlace(start, halves[kStartHalf]));
}

int32_t Within15In(int32_t list, int32_t length, int32_t r, int32_t g, int32_t b, uint8_t* indices) {
  return Within15Of(ArenaBytes() + list, length, DifferenceFrom(r), DifferenceFrom(g), DifferenceFrom(b), indices);
}

uint8_t gCandidate[kPaletteEntries] __attribute__((aligned(4)));
int32_t gCandidateCount = 0;
uint8_t gEntryPlanes[3][kPaletteEntries];
const uint32_t* gNearList = 0;
uint32_t gWholeListsBelow = 0;
uint32_t gNearListAdded = 0;
bool gSetsAtOnce = false;

int32_t FirstCandidateFrom(int32_t count, int32_t start) { return FirstCandidateOf(gCandidate, count, start); }

int32_t FirstFrom(const uint8_t* indices, int32_t count, int32_t start) {
  return FirstCandidateOf(indices, count, start);
}

}  // namespace palette_parts
