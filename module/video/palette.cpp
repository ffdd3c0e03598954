// The frame's colour table, built by random sampling, and the mapping of
// pixels to its entries. Colours are brightened by FrameExposureLevel first.
#include "module/video/palette.h"

#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "platform/psp_kernel.h"

uint8_t FramePalette[768];
int32_t FrameExposureLevel = 255;
uint8_t LastScaledColour[3];

namespace {

Mt19937Context gRandom;

// BuildPalette: 8,191 samples; a sample enters the table when every entry
// is further from it than sample number / 1,024.
const int32_t kPaletteSamples = 8191;
const int32_t kThresholdShift = 10;
const int32_t kNoDistance = 9999;
const uint32_t kRandomBits = 0x7FFFFFFF;
const int32_t kEntryMask = 0xFF;

// The scaling of FrameExposureLevel, for BuildPalette and MapPixel.
uint8_t gScale[256];

int32_t Difference(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

// |v - c| for v and c from 0 to 255, looked up as DifferenceFrom(c)[v]:
// one load in place of a comparison and a branch for each channel.
uint8_t gDifference[2 * 256 - 1];

const uint8_t* DifferenceFrom(int32_t c) { return gDifference + 255 - c; }

// Inlined into both callers: it runs once per sample and once per new colour.
inline __attribute__((always_inline)) void ReadScaledColour(const uint8_t* pixel, const uint8_t* scale) {
  int32_t red = 0, green = 0, blue = 0;  // an unknown format reads as black
  DecodePixel(pixel, &red, &green, &blue);
  LastScaledColour[0] = scale[red];
  LastScaledColour[1] = scale[green];
  LastScaledColour[2] = scale[blue];
}

// The table's entries by red, kept while the table is built: a sample only
// asks for entries within 7 or less, whose red lies that close to its own.
const int16_t kNoEntry = -1;
int16_t gRedHead[256];  // first entry of each red value
int16_t gRedNext[kPaletteEntries];
int16_t gRedPrev[kPaletteEntries];

void LinkByRed(int32_t i) {
  int32_t red = FramePalette[3 * i];
  gRedPrev[i] = kNoEntry;
  gRedNext[i] = gRedHead[red];
  if (gRedHead[red] != kNoEntry) gRedPrev[gRedHead[red]] = static_cast<int16_t>(i);
  gRedHead[red] = static_cast<int16_t>(i);
}

void UnlinkByRed(int32_t i) {
  if (gRedPrev[i] != kNoEntry)
    gRedNext[gRedPrev[i]] = gRedNext[i];
  else
    gRedHead[FramePalette[3 * i]] = gRedNext[i];
  if (gRedNext[i] != kNoEntry) gRedPrev[gRedNext[i]] = gRedPrev[i];
}

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  for (int32_t v = 0; v < 256; ++v) gRedHead[v] = kNoEntry;
  for (int32_t i = kPaletteEntries - 1; i >= 0; --i) LinkByRed(i);
}

void ReplaceEntry(int32_t i) {
  UnlinkByRed(i);
  uint8_t* entry = FramePalette + 3 * i;
  entry[0] = LastScaledColour[0];
  entry[1] = LastScaledColour[1];
  entry[2] = LastScaledColour[2];
  LinkByRed(i);
}

// True when some entry of the red value lies within the room by green and
// blue alone.
bool EntryWithinAtRed(int32_t red, int32_t room, const uint8_t* fromG, const uint8_t* fromB) {
  for (int32_t i = gRedHead[red]; i != kNoEntry; i = gRedNext[i]) {
    const uint8_t* entry = FramePalette + 3 * i;
    if (fromG[entry[1]] + fromB[entry[2]] <= room) return true;
  }
  return false;
}

// True when some entry lies within the distance of LastScaledColour. Reds
// are looked at from the colour's own outwards, where the most room is left
// for green and blue.
bool EntryWithin(int32_t limit) {
  int32_t r = LastScaledColour[0];
  const uint8_t* fromG = DifferenceFrom(LastScaledColour[1]);
  const uint8_t* fromB = DifferenceFrom(LastScaledColour[2]);
  if (EntryWithinAtRed(r, limit, fromG, fromB)) return true;
  for (int32_t dr = 1; dr <= limit; ++dr) {
    if (r - dr >= 0 && EntryWithinAtRed(r - dr, limit - dr, fromG, fromB)) return true;
    if (r + dr <= 255 && EntryWithinAtRed(r + dr, limit - dr, fromG, fromB)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The mapping's memory: for each colour searched in this frame, the entries
// the search may return. When some entry lies within 15, the search returns
// the first of those in visiting order; otherwise the first of those at the
// smallest distance. Either way the answer for a start is the first member
// of that set at or after the start, going round. A set of a few members is
// kept as a list, a larger one as a set of bits.

const int32_t kCacheBits = 6;
const int32_t kCacheSize = 1 << kCacheBits;
const int32_t kSetWords = kPaletteEntries / 32;
const int32_t kListLimit = 36;  // members a list can hold; the record is 48 bytes

struct ColourMemory {
  uint32_t tag;  // frame the entry belongs to; 0: empty
  uint32_t key;  // the pixel's colour bits, as stored in the frame buffer
  uint8_t scaled[3];
  uint8_t listed;  // members in list; 0: the set is in bits
  union {
    uint8_t list[kListLimit];
    uint32_t bits[kSetWords];
  } candidates;
};

ColourMemory gCache[kCacheSize];
uint32_t gCacheTag = 0;

// The colour bits of a pixel, alpha left out; two pixels with the same key
// decode alike.
uint32_t ColourKey(const uint8_t* pixel) {
  uint32_t v = pixel[0] | (pixel[1] << 8);
  switch (FrameBufferInfo.pixelFormat) {
    case kPixelFormat565: return v;
    case kPixelFormat5551: return v & 0x7FFF;
    case kPixelFormat4444: return v & 0x0FFF;
    case kPixelFormat8888: return v | (pixel[2] << 16);
    default: return 0;  // every pixel reads as black
  }
}

// The memory's slot for a colour key: the top 6 bits of the sum of the key
// shifted by 8, 14, 20 and 26 bits, so that each of its 6-bit pieces (bits
// 0-5, 6-11, 12-17, 18-23) counts. One product whose multiplier has only four
// bits set: cheap on either processor.
const uint32_t kFoldMultiplier = (1u << 26) | (1u << 20) | (1u << 14) | (1u << 8);

int32_t CacheSlot(uint32_t key) { return static_cast<int32_t>((key * kFoldMultiplier) >> (32 - kCacheBits)); }

// Index of the lowest set bit (v != 0), by a de Bruijn sequence.
int32_t LowestBit(uint32_t v) {
  static const uint8_t kPosition[32] = {0,  1,  28, 2,  29, 14, 24, 3,  30, 22, 20,
                                        15, 25, 17, 4,  8,  31, 27, 13, 23, 21, 19,
                                        16, 7,  26, 12, 18, 6,  11, 5,  10, 9};
  return kPosition[((v & (0u - v)) * 0x077CB531u) >> 27];
}

int32_t FirstCandidateFrom(const uint32_t* candidates, int32_t start) {
  int32_t word = start >> 5;
  uint32_t bits = candidates[word] & (0xFFFFFFFFu << (start & 31));
  for (int32_t visited = 0; visited <= kSetWords; ++visited) {
    if (bits != 0) return (word << 5) + LowestBit(bits);
    word = (word + 1) & (kSetWords - 1);
    bits = candidates[word];
  }
  return 0;  // not reached: the set is never empty
}

// The member of a list that a search from start visits first.
int32_t FirstListedFrom(const uint8_t* list, int32_t count, int32_t start) {
  int32_t first = list[0];
  int32_t firstGap = (first - start) & kEntryMask;
  for (int32_t n = 1; n < count; ++n) {
    int32_t gap = (list[n] - start) & kEntryMask;
    if (gap < firstGap) {
      first = list[n];
      firstGap = gap;
    }
  }
  return first;
}

// The candidates of a search so far, as it looks at the entries: those
// within 15 once there is one, until then those at the smallest distance.
// The limit is the largest distance a candidate can still have: 15 once an
// entry within 15 is found, until then the smallest distance so far. The
// search must look at every entry within 15 and every entry at the smallest
// distance; one further than the limit can be passed by.
uint8_t gCandidate[kPaletteEntries];
int32_t gCandidateCount = 0;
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

// Keeps the candidates found in the memory.
void KeepCandidates(ColourMemory& memory) {
  if (gCandidateCount <= kListLimit) {
    memory.listed = static_cast<uint8_t>(gCandidateCount);
    for (int32_t n = 0; n < gCandidateCount; ++n) memory.candidates.list[n] = gCandidate[n];
    return;
  }
  memory.listed = 0;
  uint32_t* bits = memory.candidates.bits;
  for (int32_t w = 0; w < kSetWords; ++w) bits[w] = 0;
  for (int32_t n = 0; n < gCandidateCount; ++n) {
    int32_t i = gCandidate[n];
    bits[i >> 5] |= 1u << (i & 31);
  }
}

// ---------------------------------------------------------------------------
// Colour cells: the colour cube cut into 8 x 8 x 8 cells of 32 values a side.
// For a cell, every colour in it has some entry within U, the smallest over
// the entries of their furthest distance from the cell; so a candidate of
// any colour in the cell lies within max(15, U) of that colour, and no
// nearer to the cell than that. The cell's list holds exactly the entries
// that near, ordered by their nearest distance to the cell, so a search can
// stop at the first entry whose nearest distance is above both 15 and the
// best distance found. Lists are made when a colour first falls in the
// cell, into a fixed pool; once the pool is full, searches walk the table in
// order of red instead.

const int32_t kCellShift = 5;
const int32_t kCellSide = 1 << kCellShift;  // 32 values
const int32_t kCellsPerAxis = 256 / kCellSide;
const int32_t kCellCount = kCellsPerAxis * kCellsPerAxis * kCellsPerAxis;
const int32_t kCellPoolSize = 16384;
const uint16_t kNoList = 0xFFFF;
const int32_t kNearestCap = 255;  // nearest distances are kept in a byte, capped

uint32_t gCellTag[kCellCount];  // frame the cell's list belongs to
uint16_t gCellStart[kCellCount];
uint16_t gCellLength[kCellCount];  // kNoList: the pool had no room
uint8_t gCellEntry[kCellPoolSize];
uint8_t gCellNearest[kCellPoolSize];  // capped: never above the true distance
int32_t gCellPoolUsed = 0;

int32_t CellOf(int32_t r, int32_t g, int32_t b) {
  return ((r >> kCellShift) * kCellsPerAxis + (g >> kCellShift)) * kCellsPerAxis + (b >> kCellShift);
}

// Distance along one axis from v to the nearest and the furthest value of
// the cell side that begins at low.
int32_t NearestOnSide(int32_t v, int32_t low) {
  int32_t below = low - v, above = v - (low + kCellSide - 1);
  return below > 0 ? below : (above > 0 ? above : 0);
}
int32_t FurthestOnSide(int32_t v, int32_t low) {
  int32_t toLow = v - low, toHigh = low + kCellSide - 1 - v;
  return toLow > toHigh ? toLow : toHigh;
}

uint16_t gNearestToCell[kPaletteEntries];  // each entry's nearest distance to the cell

// The two distances for every cell side and value, looked up while lists
// are made: gNearestOnSide[side][v] is NearestOnSide(v, side * 32).
uint8_t gNearestOnSide[kCellsPerAxis][256];
uint8_t gFurthestOnSide[kCellsPerAxis][256];

void MakeSideTables() {
  for (int32_t side = 0; side < kCellsPerAxis; ++side) {
    for (int32_t v = 0; v < 256; ++v) {
      gNearestOnSide[side][v] = static_cast<uint8_t>(NearestOnSide(v, side << kCellShift));
      gFurthestOnSide[side][v] = static_cast<uint8_t>(FurthestOnSide(v, side << kCellShift));
    }
  }
}

void MakeCellList(int32_t cell) {
  int32_t sideR = cell / (kCellsPerAxis * kCellsPerAxis);
  int32_t sideG = (cell / kCellsPerAxis) % kCellsPerAxis;
  int32_t sideB = cell % kCellsPerAxis;
  const uint8_t* nearR = gNearestOnSide[sideR];
  const uint8_t* nearG = gNearestOnSide[sideG];
  const uint8_t* nearB = gNearestOnSide[sideB];
  const uint8_t* farR = gFurthestOnSide[sideR];
  const uint8_t* farG = gFurthestOnSide[sideG];
  const uint8_t* farB = gFurthestOnSide[sideB];
  int32_t bound = kNoDistance;
  const uint8_t* entry = FramePalette;
  for (int32_t i = 0; i < kPaletteEntries; ++i, entry += 3) {
    int32_t nearest = nearR[entry[0]] + nearG[entry[1]] + nearB[entry[2]];
    gNearestToCell[i] = static_cast<uint16_t>(nearest);
    if (nearest >= bound) continue;  // its furthest distance is no smaller
    int32_t furthest = farR[entry[0]] + farG[entry[1]] + farB[entry[2]];
    if (furthest < bound) bound = furthest;
  }
  if (bound < kCloseEnough - 1) bound = kCloseEnough - 1;
  int32_t length = 0;
  for (int32_t i = 0; i < kPaletteEntries; ++i) length += gNearestToCell[i] <= bound;
  gCellTag[cell] = gCacheTag;
  if (gCellPoolUsed + length > kCellPoolSize) {
    gCellLength[cell] = kNoList;
    return;
  }
  // Insert each entry in order of its nearest distance.
  uint8_t* entries = gCellEntry + gCellPoolUsed;
  uint8_t* nearest = gCellNearest + gCellPoolUsed;
  int32_t filled = 0;
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    int32_t d = gNearestToCell[i];
    if (d > bound) continue;
    if (d > kNearestCap) d = kNearestCap;
    int32_t at = filled++;
    while (at > 0 && nearest[at - 1] > d) {
      entries[at] = entries[at - 1];
      nearest[at] = nearest[at - 1];
      --at;
    }
    entries[at] = static_cast<uint8_t>(i);
    nearest[at] = static_cast<uint8_t>(d);
  }
  gCellStart[cell] = static_cast<uint16_t>(gCellPoolUsed);
  gCellLength[cell] = static_cast<uint16_t>(length);
  gCellPoolUsed += length;
}

// ---------------------------------------------------------------------------
// The table in order of red, for searches without a cell list: the walk goes
// out from the colour's red both ways and stops where the red difference
// alone is at least 16 and above the best distance so far.

uint8_t gByRedIndex[kPaletteEntries];
uint8_t gByRedColour[kPaletteEntries][3];
int16_t gFirstWithRed[257];  // first position whose red is at least the value
int16_t gNextWithRed[257];

void SortTableByRed() {
  int16_t* count = gNextWithRed;
  for (int32_t v = 0; v <= 256; ++v) count[v] = 0;
  for (int32_t i = 0; i < kPaletteEntries; ++i) ++count[FramePalette[3 * i] + 1];
  gFirstWithRed[0] = 0;
  for (int32_t v = 1; v <= 256; ++v)
    gFirstWithRed[v] = static_cast<int16_t>(gFirstWithRed[v - 1] + count[v]);
  for (int32_t v = 0; v <= 256; ++v) gNextWithRed[v] = gFirstWithRed[v];
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t at = gNextWithRed[entry[0]]++;
    gByRedIndex[at] = static_cast<uint8_t>(i);
    gByRedColour[at][0] = entry[0];
    gByRedColour[at][1] = entry[1];
    gByRedColour[at][2] = entry[2];
  }
}

void WalkByRed(int32_t r, int32_t g, int32_t b) {
  int32_t first = gFirstWithRed[r];
  for (int32_t at = first; at < kPaletteEntries; ++at) {  // reds from r up
    const uint8_t* entry = gByRedColour[at];
    int32_t dr = entry[0] - r;
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + Difference(entry[1], g) + Difference(entry[2], b));
  }
  for (int32_t at = first - 1; at >= 0; --at) {  // reds below r, downwards
    const uint8_t* entry = gByRedColour[at];
    int32_t dr = r - entry[0];
    if (dr > gLimit) break;
    See(gByRedIndex[at], dr + Difference(entry[1], g) + Difference(entry[2], b));
  }
}

bool gTablesReady = false;

void MakeTables() {
  MakeSideTables();
  for (int32_t v = 0; v < 2 * 256 - 1; ++v) gDifference[v] = static_cast<uint8_t>(Difference(v, 255));
  gTablesReady = true;
}

// Finds the candidates of LastScaledColour.
void SearchCandidates() {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  gCandidateCount = 0;
  gLimit = kNoDistance;
  int32_t cell = CellOf(r, g, b);
  if (gCellTag[cell] != gCacheTag) MakeCellList(cell);
  if (gCellLength[cell] == kNoList) {
    WalkByRed(r, g, b);
  } else {
    const uint8_t* list = gCellEntry + gCellStart[cell];
    const uint8_t* nearest = gCellNearest + gCellStart[cell];
    const uint8_t* fromR = DifferenceFrom(r);
    const uint8_t* fromG = DifferenceFrom(g);
    const uint8_t* fromB = DifferenceFrom(b);
    for (int32_t n = 0, length = gCellLength[cell]; n < length; ++n) {
      if (nearest[n] > gLimit) break;  // no entry from here on is nearer than this
      const uint8_t* entry = FramePalette + 3 * list[n];
      See(list[n], fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]]);
    }
  }
}

}  // namespace

void SeedRandom(uint32_t seed) { sceKernelUtilsMt19937Init(&gRandom, seed); }

int32_t NextRandom() {
  return static_cast<int32_t>(sceKernelUtilsMt19937UInt(&gRandom) & kRandomBits);
}

int32_t NearestPaletteIndex(const uint8_t* pixel, int32_t* distance) {
  int32_t red = 0, green = 0, blue = 0;
  DecodePixel(pixel, &red, &green, &blue);
  int32_t r = ScaleChannel(red, FrameExposureLevel);
  int32_t g = ScaleChannel(green, FrameExposureLevel);
  int32_t b = ScaleChannel(blue, FrameExposureLevel);
  LastScaledColour[0] = static_cast<uint8_t>(r);
  LastScaledColour[1] = static_cast<uint8_t>(g);
  LastScaledColour[2] = static_cast<uint8_t>(b);
  int32_t start = NextRandom() & kEntryMask;
  int32_t best = kNoDistance;
  int32_t bestIndex = 0;
  for (int32_t n = 0; n < kPaletteEntries; ++n) {
    int32_t i = (start + n) & kEntryMask;
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t dr = Difference(entry[0], r);
    if (dr >= best) continue;
    int32_t d = dr + Difference(entry[1], g) + Difference(entry[2], b);
    if (d < best) {
      best = d;
      bestIndex = i;
      if (d < kCloseEnough && distance == 0) return i;
    }
  }
  if (distance != 0) *distance = best;
  return bestIndex;
}

int32_t BuildPalette() {
  if (!gTablesReady) MakeTables();
  ClearTable();
  BuildScaleTable(FrameExposureLevel, gScale);
  for (int32_t n = 1; n <= kPaletteSamples; ++n) {
    int32_t x = NextRandom() % kScreenWidth;
    int32_t y = NextRandom() % kScreenHeight;
    const uint8_t* pixel = PixelAddress(x, y);
    if (pixel == 0) return 0;
    // The full search against the table as it stands: only whether its
    // smallest distance exceeds the threshold matters here. The search
    // still draws its random start.
    ReadScaledColour(pixel, gScale);
    NextRandom();
    if (!EntryWithin(n >> kThresholdShift)) ReplaceEntry(NextRandom() & kEntryMask);
  }
  return 1;
}

void BeginFrameMapping() {
  if (!gTablesReady) MakeTables();
  BuildScaleTable(FrameExposureLevel, gScale);
  SortTableByRed();
  gCellPoolUsed = 0;
  if (++gCacheTag == 0) {  // tags ran round: forget every colour and cell
    for (int32_t i = 0; i < kCacheSize; ++i) gCache[i].tag = 0;
    for (int32_t i = 0; i < kCellCount; ++i) gCellTag[i] = 0;
    gCacheTag = 1;
  }
}

int32_t MapPixel(const uint8_t* pixel) {
  uint32_t key = ColourKey(pixel);
  ColourMemory& memory = gCache[CacheSlot(key)];
  if (memory.tag != gCacheTag || memory.key != key) {
    ReadScaledColour(pixel, gScale);
    memory.tag = gCacheTag;
    memory.key = key;
    memory.scaled[0] = LastScaledColour[0];
    memory.scaled[1] = LastScaledColour[1];
    memory.scaled[2] = LastScaledColour[2];
    SearchCandidates();
    KeepCandidates(memory);
  } else {
    LastScaledColour[0] = memory.scaled[0];
    LastScaledColour[1] = memory.scaled[1];
    LastScaledColour[2] = memory.scaled[2];
  }
  int32_t start = NextRandom() & kEntryMask;
  if (memory.listed != 0) return FirstListedFrom(memory.candidates.list, memory.listed, start);
  return FirstCandidateFrom(memory.candidates.bits, start);
}
