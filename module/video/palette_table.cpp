// Table building: 8,191 samples, each asking whether some entry lies
// within the threshold t (sample number / 1,024, so 0 to 7) of the
// sample's scaled colour; when none does, a random entry becomes it.
//
// What is kept, all of it in the mapping's work space (palette_parts.h),
// which is free until BeginFrameMapping claims it after the table is
// built:
// - 4,096 chain heads (8,192 bytes). The colour cube is cut into cells of
//   s values a side, s growing with t (1 for t = 0, 4 for t = 1, 8 for t =
//   2 and 3, 16 for t = 4 to 7), so that s >= 2t: then the values within t
//   of a channel value lie in its own cell and at most one neighbour, the
//   nearer, and a search looks at the colour's own cell and at most seven
//   others. A cell's chain is its coordinates modulo 16 on each axis, so
//   the cells of one search never share a chain; entries of the far cells
//   a chain also holds are measured like the rest.
// - 257 records of 8 bytes (2,056 bytes): each entry's colour, the next
//   record of its chain and its chain; record 257 stands for the black
//   entries the table starts with, chained while any is left, so that
//   those 256 equal entries cost one look.
// - For each channel, 256 words pairs (6,144 bytes) indexed by the pixel's
//   channel value: the scaled value and its cell's part of the chain
//   number, and the neighbour cell's part with its distance.
// Whenever s changes (three times a frame) the heads and the channel
// tables are made again and every entry rechained. Heads hold a record's
// byte offset, 8 to 2,056, and 0 for an empty chain; 16,400 bytes in all.
#include "module/imaging/frame_buffer.h"
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int32_t kSamples = 8191;
const int32_t kThresholdShift = 10;
const uint32_t kRandomBits = 0x7FFFFFFF;

// Chain numbers: 4 bits an axis, blue lowest, as byte offsets of 16-bit heads.
const int32_t kAxisCells = 16;
const int32_t kHeadsBytes = 2 * kAxisCells * kAxisCells * kAxisCells;
const int32_t kBlueShift = 1, kGreenShift = 5, kRedShift = 9;
const uint32_t kChainMask = kHeadsBytes - 2;

struct Record {
  uint8_t red, green, blue, unused;
  uint16_t next;   // record offset; 0 ends the chain
  uint16_t chain;  // head offset; kStartingBlack for a black the table started with
};
const uint16_t kStartingBlack = 0xFFFF;
const int32_t kRecordBytes = 8;
const uint32_t kBlackRecord = kRecordBytes * (kPaletteEntries + 1);

inline uint32_t RecordOf(int32_t entry) { return kRecordBytes * (entry + 1); }

// A channel value's words: own = chain part (bits 0 to 12) | scaled << 16;
// near = distance to the nearer neighbour cell << 16 | (its chain part
// minus own) + kNearBias. kFar as distance: no neighbour on that side.
struct AxisWords {
  uint32_t own, near;
};
const int32_t kNearBias = 0x2000;  // above 15 << kRedShift
const int32_t kFar = 15;

const int32_t kRecordsAt = kHeadsBytes;
const int32_t kAxesAt = kRecordsAt + kRecordBytes * (kPaletteEntries + 1);
const int32_t kUsedBytes = kAxesAt + 3 * 256 * static_cast<int32_t>(sizeof(AxisWords));
static_assert(kUsedBytes <= kArenaBytes, "the table's structures fit the work space");
static_assert(15 << kRedShift < kNearBias && 3 * (kNearBias + (15 << kRedShift)) < 0x10000,
              "near parts add up without carrying");

inline uint16_t& Head(uint32_t offset) { return *reinterpret_cast<uint16_t*>(ArenaBytes() + offset); }
inline Record& RecordAt(uint32_t offset) {
  return *reinterpret_cast<Record*>(ArenaBytes() + kRecordsAt - kRecordBytes + offset);
}
inline AxisWords* Axis(int32_t axis) {
  return reinterpret_cast<AxisWords*>(ArenaBytes() + kAxesAt) + 256 * axis;
}

int32_t gBlackLeft = 0;  // starting blacks not yet replaced

inline uint32_t Draw(Mt19937Context* random) { return sceKernelUtilsMt19937UInt(random) & kRandomBits; }

// True when some record of the chain from offset n lies within the limit.
__attribute__((noinline)) bool ChainWithin(uint32_t n, int32_t limit, int32_t r, int32_t g, int32_t b) {
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  do {
    const Record& record = RecordAt(n);
    if (fromR[record.red] + fromG[record.green] + fromB[record.blue] <= limit) return true;
    n = record.next;
  } while (n != 0);
  return false;
}

// Takes record n out of its chain.
__attribute__((noinline)) void Unlink(uint32_t n, uint32_t chain) {
  uint32_t at = Head(chain);
  uint32_t next = RecordAt(n).next;
  if (at == n) {
    Head(chain) = static_cast<uint16_t>(next);
    return;
  }
  while (RecordAt(at).next != n) at = RecordAt(at).next;
  RecordAt(at).next = static_cast<uint16_t>(next);
}

inline void Link(uint32_t n, uint32_t chain) {
  Record& record = RecordAt(n);
  record.chain = static_cast<uint16_t>(chain);
  record.next = Head(chain);
  Head(chain) = static_cast<uint16_t>(n);
}

// The last of the starting blacks is replaced: their record leaves chain 0.
__attribute__((noinline)) void LastBlackGone() { Unlink(kBlackRecord, 0); }

// Record n (entry n / 8 - 1) becomes the colour of the own words, in chain
// own. FramePalette is written from the records when the table is done.
inline void Replace(uint8_t* base, uint32_t n, uint32_t own, uint32_t ownR, uint32_t ownG, uint32_t ownB) {
  Record& record = *reinterpret_cast<Record*>(base + kRecordsAt - kRecordBytes + n);
  uint32_t old = record.chain;
  if (old == kStartingBlack) {
    if (--gBlackLeft == 0) LastBlackGone();
  } else {
    uint16_t& head = *reinterpret_cast<uint16_t*>(base + old);
    if (head == n)
      head = record.next;
    else
      Unlink(n, old);
  }
  record.red = static_cast<uint8_t>(ownR >> 16);
  record.green = static_cast<uint8_t>(ownG >> 16);
  record.blue = static_cast<uint8_t>(ownB >> 16);
  uint16_t& head = *reinterpret_cast<uint16_t*>(base + own);
  record.chain = static_cast<uint16_t>(own);
  record.next = head;
  head = static_cast<uint16_t>(n);
}

inline uint32_t ChainPart(int32_t v, int32_t cellShift, int32_t axisShift) {
  return static_cast<uint32_t>((v >> cellShift) & (kAxisCells - 1)) << axisShift;
}

// Cells of 1 << cellShift values a side: the channel words, and every
// entry rechained.
void MakeCells(int32_t cellShift, const uint8_t* scale) {
  const int32_t side = 1 << cellShift, lastCell = 255 >> cellShift;
  const int32_t axisShift[3] = {kRedShift, kGreenShift, kBlueShift};
  for (int32_t axis = 0; axis < 3; ++axis) {
    AxisWords* words = Axis(axis);
    int32_t shift = axisShift[axis];
    for (int32_t c = 0; c < 256; ++c) {
      int32_t v = scale[c], cell = v >> cellShift, within = v & (side - 1);
      int32_t nearCell, distance;
      if (2 * within < side) {
        nearCell = cell - 1, distance = cell == 0 ? kFar : within + 1;
      } else {
        nearCell = cell + 1, distance = cell == lastCell ? kFar : side - within;
      }
      int32_t own = (cell & (kAxisCells - 1)) << shift;
      int32_t near = (nearCell & (kAxisCells - 1)) << shift;
      words[c].own = static_cast<uint32_t>(own) | static_cast<uint32_t>(v) << 16;
      words[c].near = static_cast<uint32_t>(distance) << 16 | static_cast<uint32_t>(near - own + kNearBias);
    }
  }
  memset(ArenaBytes(), 0, kHeadsBytes);
  for (int32_t k = 0; k < kPaletteEntries; ++k) {
    uint32_t n = RecordOf(k);
    const Record& record = RecordAt(n);
    if (record.chain == kStartingBlack) continue;
    Link(n, ChainPart(record.red, cellShift, kRedShift) | ChainPart(record.green, cellShift, kGreenShift) |
                ChainPart(record.blue, cellShift, kBlueShift));
  }
  if (gBlackLeft != 0) Link(kBlackRecord, 0);
}

// The channels of a pixel as DecodePixel gives them: formats 3 and 0
// written out, the others (and black for a format it does not know)
// through it.
const int32_t kOtherFormat = -1;
template <int32_t kFormat>
inline void ReadChannels(const uint8_t* pixel, int32_t* red, int32_t* green, int32_t* blue) {
  if (kFormat == kPixelFormat8888) {
    *red = pixel[0];
    *green = pixel[1];
    *blue = pixel[2];
  } else if (kFormat == kPixelFormat565) {
    int32_t v = pixel[0] | pixel[1] << 8;
    *red = (v & 0x1F) << 3;
    *green = ((v >> 5) & 0x3F) << 2;
    *blue = (v >> 11) << 3;
  } else {
    *red = *green = *blue = 0;
    DecodePixel(pixel, red, green, blue);
  }
}

// The query the chains are searched for.
uint32_t gLimit;
int32_t gRed, gGreen, gBlue;

inline bool LookWithin(uint32_t at) { return at != 0 && ChainWithin(at, gLimit, gRed, gGreen, gBlue); }

// Whether some entry lies within the limit, for a colour whose own cell
// or a neighbour within reach holds entries: the colour's own cell, then
// the three cells along one axis, the three across two, the one across
// all three, each when the sum of its distances is within the limit
// (reach is (limit + 1) << 16).
__attribute__((noinline)) bool Within(uint32_t own, const AxisWords* wr, const AxisWords* wg, const AxisWords* wb,
                                      uint32_t reach) {
  gRed = static_cast<int32_t>(wr->own >> 16);
  gGreen = static_cast<int32_t>(wg->own >> 16);
  gBlue = static_cast<int32_t>(wb->own >> 16);
  if (LookWithin(Head(own))) return true;
  uint32_t nearR = wr->near, nearG = wg->near, nearB = wb->near;
#define LOOK(words, bias) \
  if ((words) < reach && LookWithin(Head(own + ((words) & 0xFFFF) - (bias)))) return true;
  LOOK(nearR, kNearBias)
  LOOK(nearG, kNearBias)
  LOOK(nearB, kNearBias)
  uint32_t rg = nearR + nearG;
  LOOK(rg, 2 * kNearBias)
  LOOK(nearR + nearB, 2 * kNearBias)
  LOOK(nearG + nearB, 2 * kNearBias)
  LOOK(rg + nearB, 3 * kNearBias)
#undef LOOK
  return false;
}

// Whether any cell within reach holds entries, its own cell aside.
inline bool NearOccupied(const uint8_t* heads, uint32_t own, uint32_t nearR, uint32_t nearG, uint32_t nearB,
                         uint32_t reach) {
  uint32_t any = 0;
#define LOOK(words, bias) \
  if ((words) < reach) any |= *reinterpret_cast<const uint16_t*>(heads + own + ((words) & 0xFFFF) - (bias));
  LOOK(nearR, kNearBias)
  LOOK(nearG, kNearBias)
  LOOK(nearB, kNearBias)
  uint32_t rg = nearR + nearG;
  LOOK(rg, 2 * kNearBias)
  LOOK(nearR + nearB, 2 * kNearBias)
  LOOK(nearG + nearB, 2 * kNearBias)
  LOOK(rg + nearB, 3 * kNearBias)
#undef LOOK
  return any != 0;
}

// Samples from to to - 1 at one threshold; the last sample's pixel.
template <int32_t kFormat, bool kNear>
__attribute__((noinline)) const uint8_t* SampleRange(const uint8_t* first, int32_t from, int32_t to,
                                                     int32_t limit, Mt19937Context* random) {
  const int32_t bytesPerPixel = kFormat == kPixelFormat8888 ? 4 : 2;
  const int32_t rowStride = bytesPerPixel * kBufferRowPixels;
  uint8_t* base = ArenaBytes();
  __asm__("" : "+r"(base));  // one register for the work space, offsets from it
  const uint32_t reach = static_cast<uint32_t>(limit + 1) << 16;
  gLimit = static_cast<uint32_t>(limit);
  const uint8_t* pixel = first;
  for (int32_t n = to - from; n > 0; --n) {
    int32_t x = static_cast<int32_t>(Draw(random)) % kScreenWidth;
    int32_t y = static_cast<int32_t>(Draw(random)) % kScreenHeight;
    Draw(random);  // the full search's random start, not needed for its distance
    pixel = first + y * rowStride + x * bytesPerPixel;
    int32_t red, green, blue;
    ReadChannels<kFormat>(pixel, &red, &green, &blue);
    const AxisWords* wr = reinterpret_cast<const AxisWords*>(base + kAxesAt) + red;
    const AxisWords* wg = reinterpret_cast<const AxisWords*>(base + kAxesAt) + 256 + green;
    const AxisWords* wb = reinterpret_cast<const AxisWords*>(base + kAxesAt) + 512 + blue;
    uint32_t ownR = wr->own, ownG = wg->own, ownB = wb->own;
    uint32_t own = (ownR + ownG + ownB) & 0xFFFF;
    uint32_t at = *reinterpret_cast<const uint16_t*>(base + own);
    if (at != 0 || (kNear && NearOccupied(base, own, wr->near, wg->near, wb->near, reach))) {
      if (Within(own, wr, wg, wb, reach)) continue;
    }
    Replace(base, kRecordBytes + kRecordBytes * (Draw(random) & kEntryMask), own, ownR, ownG, ownB);
  }
  return pixel;
}

template <int32_t kFormat>
const uint8_t* SampleAll(const uint8_t* first, Mt19937Context* random, const uint8_t* scale) {
  const int32_t kPerThreshold = 1 << kThresholdShift;
  MakeCells(0, scale);
  const uint8_t* last = SampleRange<kFormat, false>(first, 1, kPerThreshold, 0, random);
  MakeCells(2, scale);
  last = SampleRange<kFormat, true>(first, kPerThreshold, 2 * kPerThreshold, 1, random);
  MakeCells(3, scale);
  for (int32_t limit = 2; limit <= 3; ++limit)
    last = SampleRange<kFormat, true>(first, limit * kPerThreshold, (limit + 1) * kPerThreshold, limit, random);
  MakeCells(4, scale);
  for (int32_t limit = 4; limit <= 7; ++limit)
    last = SampleRange<kFormat, true>(first, limit * kPerThreshold, limit == 7 ? kSamples + 1 : (limit + 1) * kPerThreshold,
                                      limit, random);
  for (int32_t k = 0; k < kPaletteEntries; ++k) {
    const Record& record = RecordAt(RecordOf(k));
    uint8_t* entry = FramePalette + 3 * k;
    entry[0] = record.red;
    entry[1] = record.green;
    entry[2] = record.blue;
  }
  int32_t red, green, blue;
  ReadChannels<kFormat>(last, &red, &green, &blue);
  LastScaledColour[0] = scale[red];
  LastScaledColour[1] = scale[green];
  LastScaledColour[2] = scale[blue];
  return last;
}

}  // namespace

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  for (uint32_t n = RecordOf(0); n <= kBlackRecord; n += kRecordBytes) {
    Record& record = RecordAt(n);
    record.red = record.green = record.blue = 0;
    record.chain = kStartingBlack;
  }
  gBlackLeft = kPaletteEntries;
}

void SampleTable(const uint8_t* first, int32_t format, Mt19937Context* random, const uint8_t* scale) {
  if (format == kPixelFormat8888)
    SampleAll<kPixelFormat8888>(first, random, scale);
  else if (format == kPixelFormat565)
    SampleAll<kPixelFormat565>(first, random, scale);
  else
    SampleAll<kOtherFormat>(first, random, scale);
}

}  // namespace palette_parts
