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

void ReadScaledColour(const uint8_t* pixel, const uint8_t* scale) {
  int32_t red = 0, green = 0, blue = 0;  // an unknown format reads as black
  DecodePixel(pixel, &red, &green, &blue);
  LastScaledColour[0] = scale[red];
  LastScaledColour[1] = scale[green];
  LastScaledColour[2] = scale[blue];
}

// True when some entry lies within the distance of LastScaledColour.
bool EntryWithin(int32_t limit) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  const uint8_t* entry = FramePalette;
  for (int32_t i = 0; i < kPaletteEntries; ++i, entry += 3) {
    int32_t d = Difference(entry[0], r);
    if (d > limit) continue;
    d += Difference(entry[1], g) + Difference(entry[2], b);
    if (d <= limit) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The mapping's memory: for each colour searched in this frame, the entries
// the search may return. When some entry lies within 15, the search returns
// the first of those in visiting order; otherwise the first of those at the
// smallest distance. Either way the answer for a start is the first member
// of that set at or after the start, going round.

const int32_t kCacheBits = 9;
const int32_t kCacheSize = 1 << kCacheBits;
const int32_t kSetWords = kPaletteEntries / 32;
const uint32_t kHashMultiplier = 0x9E3779B1u;

struct ColourMemory {
  uint32_t tag;  // frame the entry belongs to; 0: empty
  uint32_t key;  // the pixel's colour bits, as stored in the frame buffer
  uint8_t scaled[4];
  uint32_t candidates[kSetWords];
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

// The table in order of red, rebuilt by BeginFrameMapping: a search walks
// out from the colour's red in both directions and stops where the red
// difference alone rules out every further entry.
uint8_t gByRedIndex[kPaletteEntries];
uint8_t gByRedColour[kPaletteEntries][3];
int16_t gFirstWithRed[257];  // first position whose red is at least the value

int16_t gRedCount[257];
int16_t gNextWithRed[256];

void SortTableByRed() {
  int16_t* count = gRedCount;
  for (int32_t v = 0; v <= 256; ++v) count[v] = 0;
  for (int32_t i = 0; i < kPaletteEntries; ++i) ++count[FramePalette[3 * i] + 1];
  gFirstWithRed[0] = 0;
  for (int32_t v = 1; v <= 256; ++v) gFirstWithRed[v] = static_cast<int16_t>(gFirstWithRed[v - 1] + count[v]);
  int16_t* next = gNextWithRed;
  for (int32_t v = 0; v < 256; ++v) next[v] = gFirstWithRed[v];
  for (int32_t i = 0; i < kPaletteEntries; ++i) {
    const uint8_t* entry = FramePalette + 3 * i;
    int32_t at = next[entry[0]]++;
    gByRedIndex[at] = static_cast<uint8_t>(i);
    gByRedColour[at][0] = entry[0];
    gByRedColour[at][1] = entry[1];
    gByRedColour[at][2] = entry[2];
  }
}

// The entries a search looked at, with their distances.
uint8_t gSeenIndex[kPaletteEntries];
uint16_t gSeenDistance[kPaletteEntries];

// Finds the candidate set of LastScaledColour. An entry is passed over only
// when its red difference is at least 16 and above the best distance so far,
// so it can be neither close enough nor a smallest one.
void SearchCandidates(uint32_t* candidates) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  int32_t best = kNoDistance;
  int32_t seen = 0;
  int32_t first = gFirstWithRed[r];
  for (int32_t at = first; at < kPaletteEntries; ++at) {  // reds from r up
    const uint8_t* entry = gByRedColour[at];
    int32_t d = entry[0] - r;
    if (d >= kCloseEnough && d > best) break;  // every entry left is further in red
    d += Difference(entry[1], g) + Difference(entry[2], b);
    gSeenIndex[seen] = gByRedIndex[at];
    gSeenDistance[seen++] = static_cast<uint16_t>(d);
    if (d < best) best = d;
  }
  for (int32_t at = first - 1; at >= 0; --at) {  // reds below r, downwards
    const uint8_t* entry = gByRedColour[at];
    int32_t d = r - entry[0];
    if (d >= kCloseEnough && d > best) break;
    d += Difference(entry[1], g) + Difference(entry[2], b);
    gSeenIndex[seen] = gByRedIndex[at];
    gSeenDistance[seen++] = static_cast<uint16_t>(d);
    if (d < best) best = d;
  }
  for (int32_t w = 0; w < kSetWords; ++w) candidates[w] = 0;
  bool close = best < kCloseEnough;
  for (int32_t n = 0; n < seen; ++n) {
    int32_t d = gSeenDistance[n];
    int32_t i = gSeenIndex[n];
    if (close ? d < kCloseEnough : d == best) candidates[i >> 5] |= 1u << (i & 31);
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
  memset(FramePalette, 0, sizeof(FramePalette));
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
    if (!EntryWithin(n >> kThresholdShift)) {
      uint8_t* entry = FramePalette + 3 * (NextRandom() & kEntryMask);
      entry[0] = LastScaledColour[0];
      entry[1] = LastScaledColour[1];
      entry[2] = LastScaledColour[2];
    }
  }
  return 1;
}

void BeginFrameMapping() {
  BuildScaleTable(FrameExposureLevel, gScale);
  SortTableByRed();
  if (++gCacheTag == 0) {  // tags ran round: forget every entry
    for (int32_t i = 0; i < kCacheSize; ++i) gCache[i].tag = 0;
    gCacheTag = 1;
  }
}

int32_t MapPixel(const uint8_t* pixel) {
  uint32_t key = ColourKey(pixel);
  ColourMemory& memory = gCache[(key * kHashMultiplier) >> (32 - kCacheBits)];
  if (memory.tag != gCacheTag || memory.key != key) {
    ReadScaledColour(pixel, gScale);
    memory.tag = gCacheTag;
    memory.key = key;
    memory.scaled[0] = LastScaledColour[0];
    memory.scaled[1] = LastScaledColour[1];
    memory.scaled[2] = LastScaledColour[2];
    SearchCandidates(memory.candidates);
  } else {
    LastScaledColour[0] = memory.scaled[0];
    LastScaledColour[1] = memory.scaled[1];
    LastScaledColour[2] = memory.scaled[2];
  }
  return FirstCandidateFrom(memory.candidates, NextRandom() & kEntryMask);
}
