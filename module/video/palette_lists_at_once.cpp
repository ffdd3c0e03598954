// Every cell's list at once, for a frame whose first pixels fall nearly
// each in a cell of its own (full colour noise): it meets almost every
// cell, and entry by entry, each into the cells within its reach, the 512
// lists cost less than each made alone (palette_search.cpp), which scans
// the whole table for every cell. The lists are the same as those: the
// same entries by the same steps (palette_lists.h), each cell's bound from
// the entries around it never below its own, and the same test of the
// entries another always beats. A cell this leaves unmade is made alone
// when a colour first falls in it.
#include "module/video/palette_lists.h"
#include "module/video/palette_parts.h"
#include "module/video/palette_walk.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

// Every cell's list at once (MakeEveryCellList), made in the work space's
// room from its top down: the cells' bounds, then the lists of a slab of
// the cells of one red side as they fill, copied down when it is done.
// A channel's nearest distance to side s and its distance to the side's
// middle pair (PairFromInRegister), as one halfword (the pair above), by
// v - low: SidesOf(room, v)[-s * kCellSide]. Made whole for the batch (the
// nearest distances a list made alone starts from are capped).
const int32_t kBelowSides = (kCellsPerAxis - 1) * kCellSide;  // v - low from -224 to 255
const int32_t kPairShift = 8;
struct BatchCell {
  uint8_t r, g, b;  // the point of the cell nearest the entry giving its bound (u' of DominantOf)
  uint8_t past;     // that entry's distance from it, at most 255: a larger one only keeps more
};
const int32_t kSlabCells = kCellsPerAxis * kCellsPerAxis;
// The entries a slab's list may hold (noise's hold 40 at most): a cell of
// more, or of more than kManyNear near entries, is left to be made alone.
const int32_t kSlabRoom = 48;
struct BatchRoom {
  uint32_t best[kCellCount];      // (pairs << 8) | entry, the fewest pairs found for the cell
  BatchCell cells[kCellCount];
  uint8_t keepAbove[kCellCount];  // one more than the nearest distance the cell keeps; 0: not made here
  uint8_t length[kSlabCells];     // the slab's lists so far
  uint8_t near[kSlabCells];       // and their entries within 15 of the cell
  uint16_t sides[kBelowSides + 256];  // by v - low, as SidesOf reads them
  ListEntry lists[kSlabCells][kSlabRoom];
};
inline const uint16_t* SidesOf(const BatchRoom& room, int32_t v) { return room.sides + kBelowSides + v; }
// The distance from v to side s's middle pair as ToPairOf(v)[-s * kCellSide]
// (MakePairs' table; v from -224 for v - low).
inline const uint8_t* ToPairOf(int32_t v) { return ToPair() + 255 - (kCellSide / 2 - 1) + v; }
// The batch is tried only when the room under it holds noise's lists (about 13 K).
const int32_t kRoomForBatchLists = 16384;

// Each cell's fewest pairs over the entries of the 27 cells around it
// (FewerPairsInChain's form; all ones for a cell with none, which is left
// to be made alone): in a frame of entries in most cells, the cell's bound
// (SeedBound with every entry) or nearly, and never below it.
void SeedEveryBound(uint32_t* best) {
  memset(best, 0xFF, sizeof(uint32_t) * kCellCount);
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = EntryColour(i);
    int32_t r = entry[0], g = entry[kGreenPlane], b = entry[kBluePlane];
    const uint8_t* toR = ToPairOf(r);
    const uint8_t* toG = ToPairOf(g);
    const uint8_t* toB = ToPairOf(b);
    int32_t lowR = r >> kCellShift, lowG = g >> kCellShift, lowB = b >> kCellShift;
    int32_t highR = lowR + (lowR < kCellsPerAxis - 1), highG = lowG + (lowG < kCellsPerAxis - 1);
    int32_t highB = lowB + (lowB < kCellsPerAxis - 1);
    lowR -= lowR > 0;
    lowG -= lowG > 0;
    lowB -= lowB > 0;
    for (int32_t sr = lowR; sr <= highR; ++sr) {
      uint32_t keyR = static_cast<uint32_t>(toR[-(sr << kCellShift)] << 8) | i;
      for (int32_t sg = lowG; sg <= highG; ++sg) {
        uint32_t keyRG = keyR + (toG[-(sg << kCellShift)] << 8);
        uint32_t* row = best + (sr * kCellsPerAxis + sg) * kCellsPerAxis;
        for (int32_t sb = lowB; sb <= highB; ++sb) {
          uint32_t key = keyRG + (toB[-(sb << kCellShift)] << 8);
          if (key < row[sb]) row[sb] = key;
        }
      }
    }
  }
}

// Each cell's nearest distance kept and the point and distance its
// dominance test needs (DominantOf), from its bound; 0 for a cell made
// already or of a bound too large for a byte.
void PrepareCells(BatchRoom& room) {
  for (int32_t cell = 0; cell < kCellCount; ++cell) {
    uint32_t key = room.best[cell];
    int32_t bound = static_cast<int32_t>(key >> 8) + kFurthestOverPairs;  // of a cell with no entries near, far above 255
    bool made = ((gCells[cell].state ^ gTagState) & kTagBits) == 0;
    room.keepAbove[cell] = static_cast<uint8_t>(made || bound >= 255 ? 0 : bound + 1);
    const int32_t u = static_cast<int32_t>(key & kEntryMask);
    const CellPoint point = NearestPointOf(u, cell);
    int32_t past = SumOfChannels(EntryColour(u), DifferenceFrom(point.r), DifferenceFrom(point.g),
                                 DifferenceFrom(point.b));
    BatchCell& to = room.cells[cell];
    to.r = static_cast<uint8_t>(point.r);
    to.g = static_cast<uint8_t>(point.g);
    to.b = static_cast<uint8_t>(point.b);
    to.past = static_cast<uint8_t>(past < 255 ? past : 255);
  }
}

// Entry i, at nearest distance d of the slab's cell c and pairs from its
// middle, put in the cell's list by step when the list needs it beside the
// bound's entry (as NeededHalfword tells). The cell's number is taken as it
// is, so that the loop keeps no pointer for each of its arrays.
inline void KeepInSlab(BatchRoom& room, const BatchCell* cells, int32_t i, int32_t c, int32_t d, int32_t pairs,
                       const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB) {
  c = InRegister(c);
  if (d >= kCloseEnough) {
    const BatchCell& u = cells[c];
    if (fromR[-u.r] + fromG[-u.g] + fromB[-u.b] + u.past < 2 * d) return;
  } else {
    ++room.near[c];
  }
  int32_t length = room.length[c];
  if (length == kSlabRoom) return;
  ListEntry* list = room.lists[c];
  InsertByStep(list, list + length, static_cast<uint32_t>((StepOfPairs(pairs) << kStepShift) | i));
  room.length[c] = static_cast<uint8_t>(length + 1);
}

// The lists of the slab of red side sr, entry by entry into the cells
// within its reach: those whose bound it is within (the blue sides of a
// column within what its red and green leave, found without a look at
// each).
__attribute__((noinline)) void FillSlab(BatchRoom& room, int32_t sr) {
  memset(room.length, 0, sizeof(room.length));
  memset(room.near, 0, sizeof(room.near));
  const uint8_t* keeps = room.keepAbove + sr * kSlabCells;
  const BatchCell* cells = room.cells + sr * kSlabCells;
  // The most each column of cells (one green side) keeps, and the slab.
  uint8_t columnMost[kCellsPerAxis];
  int32_t slabMost = 0;
  for (int32_t sg = 0; sg < kCellsPerAxis; ++sg) {
    int32_t most = 0;
    for (int32_t sb = 0; sb < kCellsPerAxis; ++sb) {
      int32_t keep = keeps[sg * kCellsPerAxis + sb];
      most = keep > most ? keep : most;
    }
    columnMost[sg] = static_cast<uint8_t>(most);
    slabMost = most > slabMost ? most : slabMost;
  }
  const int32_t down = sr << kCellShift;
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = EntryColour(i);
    const int32_t r = entry[0], g = entry[kGreenPlane], b = entry[kBluePlane];
    uint32_t sideR = SidesOf(room, r)[-down];
    int32_t nr = static_cast<int32_t>(sideR & kEntryMask);
    if (nr >= slabMost) continue;
    const uint16_t* sidesG = SidesOf(room, g);
    const uint16_t* sidesB = SidesOf(room, b);
    // A cell's u' (BatchCell) at its distance from the entry (DifferenceFrom).
    const uint8_t* fromR = InRegister(gDifference + 255 + r);
    const uint8_t* fromG = InRegister(gDifference + 255 + g);
    const uint8_t* fromB = InRegister(gDifference + 255 + b);
    // The green sides within what red leaves, as the blue ones below.
    const int32_t leftG = slabMost - 1 - nr;
    int32_t lowG = (g - leftG) >> kCellShift;
    lowG &= ~(lowG >> 31);
    int32_t highG = (g + leftG) >> kCellShift;
    if (highG > kCellsPerAxis - 1) highG = kCellsPerAxis - 1;
    for (int32_t sg = lowG; sg <= highG; ++sg) {
      uint32_t sideG = sidesG[-(sg << kCellShift)];
      int32_t nrg = nr + static_cast<int32_t>(sideG & kEntryMask);
      // The blue sides within what is left: from b - left to b + left.
      int32_t left = columnMost[sg] - 1 - nrg;
      if (left < 0) continue;
      int32_t low = (b - left) >> kCellShift;
      low &= ~(low >> 31);
      int32_t high = (b + left) >> kCellShift;
      if (high > kCellsPerAxis - 1) high = kCellsPerAxis - 1;
      const int32_t prg = static_cast<int32_t>((sideR + sideG) >> kPairShift);
      const int32_t column = sg * kCellsPerAxis;
      const uint16_t* sideB = sidesB - (low << kCellShift);
      for (int32_t c = column + low, last = column + high; c <= last; ++c, sideB -= kCellSide) {
        uint32_t side = *sideB;
        int32_t d = nrg + static_cast<int32_t>(side & kEntryMask);
        if (d < keeps[c])
          KeepInSlab(room, cells, i, c, d, prg + static_cast<int32_t>(side >> kPairShift), fromR, fromG, fromB);
      }
    }
  }
}

// The slab's lists copied down to their places; false when the room ran out.
bool PlaceSlab(BatchRoom& room, int32_t sr, int32_t roomLow) {
  for (int32_t c = 0; c < kSlabCells; ++c) {
    int32_t cell = sr * kSlabCells + c;
    int32_t length = room.length[c];
    if (room.keepAbove[cell] == 0 || length == kSlabRoom || room.near[c] > kManyNear) continue;
    int32_t first = (gArenaListBytes + 1) & ~1;
    int32_t end = first + static_cast<int32_t>(sizeof(ListEntry)) * (length + 1);
    if (end > roomLow) return false;
    ListEntry* list = reinterpret_cast<ListEntry*>(ArenaBytes() + first);
    for (int32_t n = 0; n < length; ++n) list[n] = room.lists[c][n];
    list[length] = kListEnd;
    gArenaListBytes = end;
    CellList& made = gCells[cell];
    made.state = StateOf(first, 0);
    made.near = 0;
    made.length = static_cast<uint16_t>(length);
  }
  return true;
}

}  // namespace

void MakeEveryCellList() {
  int32_t top = gArenaLimit + gArenaExtra - kSetBytes * gArenaSets;
  int32_t roomLow = top - static_cast<int32_t>(sizeof(BatchRoom));
  if (roomLow - gArenaListBytes < kRoomForBatchLists) return;
  BatchRoom& room = *reinterpret_cast<BatchRoom*>(ArenaBytes() + roomLow);
  SeedEveryBound(room.best);
  PrepareCells(room);
  for (int32_t n = 0; n < kBelowSides + 256; ++n) {
    int32_t v = n - kBelowSides;  // from the side's low value
    int32_t nearest = v < 0 ? -v : (v >= kCellSide ? v - (kCellSide - 1) : 0);
    room.sides[n] = static_cast<uint16_t>((*ToPairOf(v) << kPairShift) | nearest);
  }
  for (int32_t sr = 0; sr < kCellsPerAxis; ++sr) {
    FillSlab(room, sr);
    if (!PlaceSlab(room, sr, roomLow)) return;
  }
}

}  // namespace palette_parts
