// Table building: 8,191 samples, each asking whether some entry lies
// within the threshold t (sample number / 1,024, so 0 to 7) of the
// sample's scaled colour; when none does, a random entry becomes it. Only
// that answer matters, never which entry.
//
// Two answers come before any search. A sample whose pixel has the same
// colour bits (its key) as the sample before is within: that one was, or
// became an entry, and nothing has changed since. And while enough keys
// come again (dark scenes, few-colour ones), each key met is remembered
// with the record whose colour it lay within, and is within again while
// that record holds the same colour and entry.
//
// What is kept lives in the mapping's work space (palette_parts.h), free
// while the table is built (BeginFrameMapping claims it afterwards), at
// fixed places, 35,080 of its 38,912 bytes:
// - 4,096 chain heads (8,192 bytes). The colour cube is cut into cells of
//   s values a side, s at least 2t, so that the values within t of a
//   channel value lie in its own cell and at most the nearer neighbour:
//   a search looks at the colour's own cell and at most seven others,
//   those whose distances add up to t or less. A cell's chain is its
//   coordinates modulo 16 on each axis, so that the cells of one search
//   never share a chain; the entries of far cells a chain also holds are
//   measured like the rest. s is 2 for t = 0; from t = 1 where keys
//   did not come again (t = 2 where they did) it is large (8, then 16; 16
//   at once where the entries are spread wide) while the entries are
//   spread, few cells to look at, and close to 2t once many share a large
//   cell, few entries to measure. It changes at most six times a frame,
//   and then every entry is rechained.
// - For each channel value of a pixel, 32 bytes (8,192): for each of red,
//   green and blue its scaled value with its cell's part of the chain, and
//   the nearer neighbour's part with its distance; then the distances from
//   its scaled value (DifferenceFrom), a pointer for the frame. Where a
//   pixel format's channels are all multiples of 4, value c's are at c / 4,
//   so that a 16-bit pixel's bits give their place with fewer shifts.
// - 257 records of 8 bytes (2,056): an entry's colour and number, the next
//   record of its chain, its chain. The last stands for the black entries
//   the table starts with, chained while any is left, so that 256 equal
//   entries cost one look. A record found further down its chain moves to
//   its front.
// - Each scaled value's cell part, for rechaining (256 bytes).
// - 2,048 slots of keys met (16,384 bytes), a key and a record's colour
//   and number as they were, found by a multiplicative hash of the key.
// Heads and links hold a record's byte offset in the work space, 16,384 to
// 18,432 (0: none), so that a record's address is one addition. The search
// keeps at most seven chain addresses on the stack.
#include "module/imaging/frame_buffer.h"
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int32_t kSamples = 8191;
const int32_t kThresholdShift = 10;
const int32_t kLastLimit = kSamples >> kThresholdShift;
// The cells' side at each threshold, at least twice the threshold: large
// cells while the entries are spread (few cells to look at), small ones
// once many share a large cell (few entries to measure in each).
constexpr uint8_t kSpreadSides[kLastLimit + 1] = {2, 2, 8, 8, 16, 16, 16, 16};
constexpr uint8_t kCloseSides[kLastLimit + 1] = {2, 4, 4, 8, 8, 12, 12, 14};
const int32_t kCloseShared = 70;  // entries sharing a large cell with another
// Entries packed tight (more than kTightShared sharing at cells of 8 as
// early as t = 1, as a texture's 180): cells of 4 only from t = 2. A
// photo's 70 to 80 gain by them at t = 1.
constexpr uint8_t kTightSides[kLastLimit + 1] = {2, 2, 4, 8, 8, 12, 12, 14};
const int32_t kTightShared = 140;
// Entries spread wide (at most kWideShared sharing a chain at cells of 8,
// as noise's 10 to 20): the larger cells a threshold earlier. Gradients'
// 40 to 60 lose by it. The sampling starts from this table (the starting
// blacks share nothing), so that where keys do not come again in the
// first 1,023 samples (noise, gradients, photos at 8888), t = 1 already
// has cells of 8 (of kWidestSide where the entries are spread wide), where
// a quarter of the neighbours lie within t, not all three as with cells
// of 2; where they do, colours are few or close, and cells of 2 serve
// t = 1 better (kSpreadSides).
constexpr uint8_t kWideSides[kLastLimit + 1] = {2, 8, 16, 16, 16, 16, 16, 16};
const int32_t kWideShared = 24;
const int32_t kWidestSide = 16;  // the largest cells whose chains hold one cell each
constexpr bool AtLeastTwice(const uint8_t (&sides)[kLastLimit + 1]) {
  for (int32_t t = 0; t <= kLastLimit; ++t)
    if (sides[t] < 2 * t) return false;
  return true;
}
static_assert(AtLeastTwice(kSpreadSides) && AtLeastTwice(kCloseSides) && AtLeastTwice(kTightSides) &&
                  AtLeastTwice(kWideSides) && kWidestSide >= 2 * kLastLimit,
              "what lies within t of a value lies in its own cell or the nearer neighbour");

// Chain numbers: 4 bits an axis, blue lowest, as byte offsets of 16-bit heads.
const int32_t kAxisCells = 16;
static_assert(kWidestSide * kAxisCells == 256, "cells of the widest side each have a chain of their own");
const int32_t kHeadsBytes = 2 * kAxisCells * kAxisCells * kAxisCells;
const int32_t kBlueShift = 1, kGreenShift = 5, kRedShift = 9;

// Records are named by their byte offset in the work space (RecordOf;
// entry 256: the starting blacks); kEnd ends a chain and marks an empty one.
struct Record {
  uint8_t red, green, blue;
  uint8_t entry;  // the entry's number (0 for the starting blacks' record), never changed
  uint16_t next;
  int16_t chain;  // head offset; kStartingBlack for a black the table started with
};
typedef uint16_t __attribute__((may_alias)) RedGreen;
typedef uint16_t __attribute__((may_alias)) PixelHalf;  // a 16-bit pixel, little-endian as the processor
typedef uint32_t __attribute__((may_alias)) PixelWord;
const int32_t kRecordBytes = 8;
const uint32_t kEnd = 0;
const int16_t kStartingBlack = -1;

// A channel value's words: own = its scaled value (bits 0 to 7; green's 8
// to 15, so that red's and green's words added give both as a record holds
// them) and its cell's part of the chain number from bit kPartAt, above
// what the three values add up to; near = the distance to the nearer
// neighbour cell << 16 | that cell's part minus own + kNearBias. kFar as
// distance: no neighbour on that side.
struct AxisWords {
  uint32_t own, near;
};
const int32_t kPartAt = 17;
static_assert(255 + (255 << 8) + 255 < 1 << kPartAt && (15 << kRedShift | 15 << kGreenShift | 15 << kBlueShift) <
              (1u << (32 - kPartAt)), "the three values add up below the chain parts, which fit above them");
const int32_t kNearBias = 0x2000;  // above 15 << kRedShift
const int32_t kFar = 15;

// Layout: the heads first, then the channel words, 32 bytes a channel
// value (red's, green's, blue's pair), then the records.
const int32_t kAxisStride = 32;
const int32_t kHeadsAt = 0;
const int32_t kAxesAt = kHeadsAt + kHeadsBytes;
const int32_t kRecordsAt = kAxesAt + 256 * kAxisStride;
const int32_t kCellsOfAt = kRecordsAt + kRecordBytes * (kPaletteEntries + 1);
inline uint32_t RecordOf(uint32_t entry) { return kRecordsAt + kRecordBytes * entry; }
const uint32_t kBlackRecord = kRecordsAt + kRecordBytes * kPaletteEntries;
static_assert(kRecordsAt != kEnd && kBlackRecord <= 0xFFFF, "a record's offset is never kEnd and fits a link");
const int32_t kMetAt = kCellsOfAt + 256;
const int32_t kMetSlots = 2048;
const int32_t kMetSlotShift = 11;
struct Met {
  uint32_t key, word;
};
const int32_t kMetShift = 3;  // a slot's bytes as a shift
static_assert(sizeof(Met) == 1 << kMetShift, "a slot's offset is its number shifted");
const int32_t kUsedBytes = kMetAt + kMetSlots * sizeof(Met);
static_assert(kUsedBytes == 35080 && kUsedBytes <= kArenaBytes, "the table's structures fit the work space");
static_assert(1 << kMetSlotShift == kMetSlots, "a slot number has kMetSlotShift bits");
static_assert(kMetAt < 0x8000, "offsets fit an instruction's");
static_assert(15 << kRedShift < kNearBias && 3 * (kNearBias + (15 << kRedShift)) < 0x10000,
              "near parts add up without carrying");

inline uint16_t& Head(uint8_t* base, uint32_t offset) { return *reinterpret_cast<uint16_t*>(base + kHeadsAt + offset); }
inline Record& RecordAt(uint8_t* base, uint32_t n) {
  return *reinterpret_cast<Record*>(base + n);
}
// The records by their offsets from one register, as a chain walk wants
// them: the work space's address (records), handed down by the sampling,
// which holds it in a register anyway.
inline Record& RecordIn(uint8_t* records, uint32_t n) { return *reinterpret_cast<Record*>(records + n); }
inline AxisWords* Words(uint8_t* base, int32_t axis, int32_t c) {
  return reinterpret_cast<AxisWords*>(base + kAxesAt + kAxisStride * c) + axis;
}
// After the three pairs: where the distances from the scaled value begin.
typedef const uint8_t* DistancesFrom;
const int32_t kFromAt = kAxesAt + 3 * sizeof(AxisWords);
static_assert(3 * sizeof(AxisWords) + sizeof(DistancesFrom) <= kAxisStride, "a channel value's words fit");
inline DistancesFrom& FromOf(uint8_t* base, int32_t c) {
  return *reinterpret_cast<DistancesFrom*>(base + kFromAt + kAxisStride * c);
}
// The work space's address as one register, the structures at offsets from it.
inline uint8_t* Base() { return InRegister(ArenaBytes()); }

// A record's colour and entry number as one word, the number in its top
// byte as a little-endian processor keeps it.
typedef uint32_t __attribute__((may_alias)) ColourWord;
#if defined(__BYTE_ORDER__)
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a record's word has its entry number on top");
#endif
inline uint32_t WordOf(const Record& record) { return *reinterpret_cast<const ColourWord*>(&record); }
inline uint32_t RecordWord(uint8_t* base, uint32_t n) { return WordOf(RecordAt(base, n)); }
// The record of the entry whose number tops word: the number shifted
// straight to its byte offset.
const int32_t kRecordShift = 3;
static_assert(kRecordBytes == 1 << kRecordShift, "a record's offset is its number shifted");
inline uint32_t RecordOfWord(uint32_t word) {
  return kRecordsAt + (word >> (24 - kRecordShift) & (kEntryMask << kRecordShift));
}

// Colours met before: for a pixel's key, the word of a record whose colour
// lay within the limit of the key's colour when it was met. While that
// record's word stays the same, the colour is still within (the limit never
// falls during a frame); a slot of another key, or of a record since
// replaced, says nothing. A multiplicative hash spreads the keys of close
// colours over the slots.
inline Met* MetOf(uint8_t* base, uint32_t key) {
  // The factor in a register: one multiplication, not a long run of
  // shifts and adds the compiler would make of it.
  // The product's top bits as the slot's byte offset, one shift and a
  // mask, and the slots' place left to the loads' offsets.
  return reinterpret_cast<Met*>(base + kMetAt + ((key * InRegister(0x9E3779B1u)) >> (32 - kMetSlotShift - kMetShift) &
                                                  ((kMetSlots - 1) << kMetShift)));
}
int32_t gMetNew = 0;  // keys looked up and not found by the last SampleRange, counted on its stack

// A key's colour (its slot's, when keys are looked up) lies within the
// record's.
inline void Remember(Met* met, const Record& record) {
  if (met != 0) met->word = WordOf(record);
}

int32_t gBlackLeft = 0;  // starting blacks not yet replaced

// The distance from a colour, its channels' distances given, to record n.
inline uint32_t DistanceTo(uint8_t* base, uint32_t n, DistancesFrom fromR, DistancesFrom fromG,
                           DistancesFrom fromB) {
  const Record& record = RecordAt(base, n);
  return static_cast<uint32_t>(fromR[record.red] + fromG[record.green] + fromB[record.blue]);
}

// Whether record n lies within the limit of the colour whose channels'
// distances are given: red and blue first, which together say no more
// often than one channel alone, for a load and an addition more.
inline bool RecordWithin(uint8_t* records, const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB,
                         uint32_t n, int32_t limit) {
  const Record& record = RecordIn(records, n);
  int32_t d = fromR[record.red] + fromB[record.blue];
  return d <= limit && d + fromG[record.green] <= limit;
}

// Record n, found after record before in the chain at head, moves to its
// front, where the next colour like this one finds it first.
inline void ToFront(uint8_t* records, uint16_t* head, uint32_t before, uint32_t n) {
  Record& record = RecordIn(records, n);
  RecordIn(records, before).next = record.next;
  record.next = *head;
  *head = static_cast<uint16_t>(n);
}

// The first record of the chain at head, from record n on (before: the
// record before it), that lies within the limit, or kEnd; a record found
// moves to the front. Two records a turn, each the other's record before,
// so that no name moves from one to the other.
inline uint32_t ChainWithin(uint8_t* records, const uint8_t* fromR, const uint8_t* fromG, const uint8_t* fromB,
                        uint16_t* head, uint32_t before, uint32_t n, int32_t limit) {
  for (;;) {
    if (n == kEnd) return kEnd;
    if (RecordWithin(records, fromR, fromG, fromB, n, limit)) {
      ToFront(records, head, before, n);
      return n;
    }
    before = RecordIn(records, n).next;
    if (before == kEnd) return kEnd;
    if (RecordWithin(records, fromR, fromG, fromB, before, limit)) {
      ToFront(records, head, n, before);
      return before;
    }
    n = RecordIn(records, before).next;
  }
}

// Takes record n, whose next is next, out of the chain whose first record
// is first (not n).
__attribute__((noinline)) void UnlinkFurther(uint8_t* base, uint32_t n, uint32_t first, uint32_t next) {
  uint32_t at = first;
  while (RecordAt(base, at).next != n) at = RecordAt(base, at).next;
  RecordAt(base, at).next = static_cast<uint16_t>(next);
}

inline void Unlink(uint8_t* base, uint32_t n, uint32_t chain) {
  uint16_t& head = Head(base, chain);
  uint32_t next = RecordAt(base, n).next;
  if (head == n)
    head = static_cast<uint16_t>(next);
  else
    UnlinkFurther(base, n, head, next);
}

// Record n put at the front of chain; whether the chain held a record
// already (its head read once, before the record's stores).
inline bool Link(uint8_t* base, uint32_t n, uint32_t chain) {
  Record& record = RecordAt(base, n);
  uint16_t& head = Head(base, chain);
  uint32_t next = head;
  record.chain = static_cast<int16_t>(chain);
  record.next = static_cast<uint16_t>(next);
  head = static_cast<uint16_t>(n);
  return next != kEnd;
}

// The last of the starting blacks is replaced: their record leaves chain 0.
__attribute__((noinline)) void LastBlackGone() { Unlink(Base(), kBlackRecord, 0); }

// Entry k becomes the colour (red | green << 8, blue), in chain own; its
// record. FramePalette is written from the records when the table is done.
inline Record& Replace(uint8_t* base, uint32_t k, uint32_t own, uint32_t redGreen, uint32_t blue) {
  Record& record = *reinterpret_cast<Record*>(InRegister(base + kRecordBytes * k) + kRecordsAt);
  uint32_t n = RecordOf(k);
  int32_t old = record.chain;
  if (old < 0) {
    if (--gBlackLeft == 0) LastBlackGone();
  } else {
    uint16_t& head = Head(base, static_cast<uint32_t>(old));
    uint32_t next = record.next;  // read before the test, where the branch waits for the head
    uint32_t first = head;
    if (first == n)
      head = static_cast<uint16_t>(next);
    else
      UnlinkFurther(base, n, first, next);
  }
  *reinterpret_cast<RedGreen*>(&record.red) = static_cast<uint16_t>(redGreen);
  record.blue = static_cast<uint8_t>(blue);
  uint16_t& head = Head(base, own);
  record.chain = static_cast<int16_t>(own);
  record.next = head;
  head = static_cast<uint16_t>(n);
  return record;
}

// Cells of side values a side, in two steps: Rechain chains every entry
// anew and tells how many share a chain with another (so that a side can
// be tried without the words); MakeWords makes the channel words of every
// step-th channel value (1, or 4 where a pixel format's channels are all
// multiples of 4).
int32_t Rechain(int32_t side) {
  uint8_t* base = Base();
  uint8_t* cellOf = base + kCellsOfAt;  // cell number modulo 16 by scaled value
  for (int32_t v = 0, cell = 0; v < 256; v += side, ++cell)
    memset(cellOf + v, cell & (kAxisCells - 1), static_cast<size_t>(v + side <= 256 ? side : 256 - v));
  memset(&Head(base, 0), 0, kHeadsBytes);  // every chain empty
  int32_t shared = 0;
  for (uint32_t n = RecordOf(0); n < kBlackRecord; n += kRecordBytes) {
    Record& record = RecordAt(base, n);
    if (record.chain == kStartingBlack) continue;
    uint32_t chain = static_cast<uint32_t>(cellOf[record.red]) << kRedShift |
                     static_cast<uint32_t>(cellOf[record.green]) << kGreenShift |
                     static_cast<uint32_t>(cellOf[record.blue]) << kBlueShift;
    shared += Link(base, n, chain);
  }
  if (gBlackLeft != 0) Link(base, kBlackRecord, 0);
  return shared;
}

void MakeWords(int32_t side, const uint8_t* scale, int32_t step) {
  uint8_t* base = Base();
  const int32_t lastCell = 255 / side;
  // The words depend on the scaled value alone, and the values a frame's
  // level caps at 255 come in a run: made once for a run.
  uint32_t ownR = 0, nearR = 0, ownG = 0, nearG = 0, ownB = 0, nearB = 0;
  int32_t madeFor = -1;
  for (int32_t c = 0, at = 0; c < 256; c += step, ++at) {  // at: c / step
    int32_t v = scale[c];
    if (v != madeFor) {
      madeFor = v;
      int32_t cell = v / side, within = v - cell * side;
      int32_t delta, distance;  // to the nearer neighbour
      if (2 * within < side) {
        delta = (cell & (kAxisCells - 1)) == 0 ? kAxisCells - 1 : -1;
        distance = cell == 0 ? kFar : within + 1;
      } else {
        delta = (cell & (kAxisCells - 1)) == kAxisCells - 1 ? 1 - kAxisCells : 1;
        distance = cell == lastCell ? kFar : side - within;
      }
      uint32_t own = static_cast<uint32_t>(cell & (kAxisCells - 1));
      uint32_t near = static_cast<uint32_t>(distance) << 16 | kNearBias;
      uint32_t value = static_cast<uint32_t>(v);
      ownR = own << kRedShift << kPartAt | value;
      nearR = near + static_cast<uint32_t>(delta * (1 << kRedShift));
      ownG = own << kGreenShift << kPartAt | value << 8;
      nearG = near + static_cast<uint32_t>(delta * (1 << kGreenShift));
      ownB = own << kBlueShift << kPartAt | value;
      nearB = near + static_cast<uint32_t>(delta * (1 << kBlueShift));
    }
    AxisWords* words = Words(base, 0, at);
    words[0].own = ownR;
    words[0].near = nearR;
    words[1].own = ownG;
    words[1].near = nearG;
    words[2].own = ownB;
    words[2].near = nearB;
  }
}

// The channels of the 16-bit formats (and the black of a format
// DecodePixel does not know) are multiples of 4.
const int32_t kSixteenBitStep = 4;

// The channels of a pixel as DecodePixel gives them: formats 3 and 0
// written out (format 0's from its key, which is its bits), the others (and
// black for a format it does not know) through it.
const int32_t kOtherFormat = -1;
template <int32_t kFormat>
inline void ReadChannels(const uint8_t* pixel, uint32_t key, int32_t* red, int32_t* green, int32_t* blue) {
  if (kFormat == kPixelFormat8888) {
    *red = pixel[0];
    *green = pixel[1];
    *blue = pixel[2];
  } else if (kFormat == kPixelFormat565) {
    int32_t v = static_cast<int32_t>(key);  // the pixel itself, not read again after a slot was written
    *red = (v & 0x1F) << 3;
    *green = ((v >> 5) & 0x3F) << 2;
    *blue = (v >> 11) << 3;
  } else {
    *red = *green = *blue = 0;
    DecodePixel(pixel, red, green, blue);
  }
}

// A record within the limit of the colour whose channels' distances are
// given, or kEnd: in the chain at head after its first record (which is
// not). records: the work space's address.
__attribute__((noinline)) uint32_t RestWithin(uint16_t* head, DistancesFrom fromR, DistancesFrom fromG,
                                          DistancesFrom fromB, int32_t limit, uint8_t* records) {
  uint32_t first = *head;
  return ChainWithin(records, fromR, fromG, fromB, head, first, RecordIn(records, first).next, limit);
}

// The same in the count (1 or more) neighbour chains at heads, from their
// first records.
__attribute__((noinline)) uint32_t Within(uint16_t* const* heads, int32_t count, DistancesFrom fromR,
                                      DistancesFrom fromG, DistancesFrom fromB, int32_t limit, uint8_t* records) {
  for (int32_t k = 0; k < count; ++k) {
    uint32_t first = *heads[k];  // never kEnd: only chains that hold entries are listed
    if (RecordWithin(records, fromR, fromG, fromB, first, limit)) return first;
    uint32_t n = ChainWithin(records, fromR, fromG, fromB, heads[k], first, RecordIn(records, first).next, limit);
    if (n != kEnd) return n;
  }
  return kEnd;
}

// Twice a draw as NextRandom gives it (its top bit cleared): its remainder
// by 2 m is twice the draw's by m, one shift fewer than clearing the bit.
inline uint32_t Twice(uint32_t v) { return v << 1; }

// The bits of a pixel that decide its colour (formats 3 and 0 to 2), never
// kNoKey.
const uint32_t kNoKey = 0xFFFFFFFF;
template <int32_t kFormat>
inline uint32_t KeyOf(const uint8_t* pixel) {
  if (kFormat == kPixelFormat8888) return *reinterpret_cast<const PixelWord*>(pixel) << 8;  // alpha dropped
  return *reinterpret_cast<const PixelHalf*>(pixel);
}

const uint32_t kFirstReach = 1 << 16;  // threshold 0: no neighbour within reach
inline int32_t LimitOf(uint32_t reach) { return static_cast<int32_t>(reach >> 16) - 1; }

// count samples at one threshold, after the sample of key lastKey (kNoKey
// for none), looking keys up in the colours met when remember is true; the
// last sample's key. The first record of the colour's own chain is
// measured here, the rest out of line.
template <int32_t kFormat>
__attribute__((noinline)) uint32_t SampleRange(const uint8_t* first, int32_t count, int32_t limit,
                                               Mt19937Context* random, uint32_t lastKey, bool remember) {
  const int32_t bytesPerPixel = kFormat == kPixelFormat8888 ? 4 : 2;
  const int32_t kStep = kFormat == kPixelFormat8888 ? 1 : kSixteenBitStep;  // between channel values
  uint8_t* base = Base();
  const uint32_t reach = static_cast<uint32_t>(limit + 1) << 16;
  const uint32_t nearest = static_cast<uint32_t>(limit + 1);  // distances below it are within
  int32_t missed = 0;  // keys looked up and not found
  for (int32_t n = count; n > 0; --n) {
    // Each remainder taken between the draws, where no other waits for it,
    // and twice the pixel's place in the buffer kept over the third. The
    // first draw's generator through a register of its own: the compiler
    // then fetches it in the slot after the loop's branch back, which
    // otherwise stays empty.
    uint32_t twiceX = InRegister(Twice(sceKernelUtilsMt19937UInt(InRegister(random))) % (2 * kScreenWidth));
    uint32_t twicePlace =
        InRegister(Twice(sceKernelUtilsMt19937UInt(random)) % (2 * kScreenHeight) * kBufferRowPixels + twiceX);
    sceKernelUtilsMt19937UInt(random);  // the full search's random start, not needed for its distance
    const uint8_t* pixel = first + twicePlace * (bytesPerPixel / 2);
    // The colour of the sample before lies within the limit: it did, or it
    // became an entry, and nothing has been replaced since.
    uint32_t key = KeyOf<kFormat>(pixel);
    if (key == lastKey) continue;
    lastKey = InRegister(key);
    Met* met = 0;
    if (kFormat != kOtherFormat && remember) {
      met = MetOf(base, key);
      if (met->key == key && met->word == RecordWord(base, RecordOfWord(met->word))) {
        continue;
      }
      met->key = lastKey;  // the key, from the register that keeps it
      ++missed;
    }
    int32_t red, green, blue;
    ReadChannels<kFormat>(pixel, key, &red, &green, &blue);
    uint8_t* atR = InRegister(base + kAxisStride / kStep * red);
    uint8_t* atG = InRegister(base + kAxisStride / kStep * green);
    uint8_t* atB = InRegister(base + kAxisStride / kStep * blue);
    const AxisWords* wr = Words(atR, 0, 0);
    const AxisWords* wg = Words(atG, 1, 0);
    const AxisWords* wb = Words(atB, 2, 0);
    uint32_t ownR = wr->own, ownG = wg->own, ownB = wb->own;
    uint32_t own = (ownR + ownG + ownB) >> kPartAt;
    const uint8_t* ownHead = base + kHeadsAt + own;
    uint32_t at = *reinterpret_cast<const uint16_t*>(ownHead);
    uint16_t* heads[7];
    if (at != kEnd) {
      // Its next record read first, where the test of its distance waits.
      uint32_t next = RecordAt(base, at).next;
      if (DistanceTo(base, at, FromOf(atR, 0), FromOf(atG, 0), FromOf(atB, 0)) < nearest) {
        Remember(met, RecordAt(base, at));
        continue;
      }
      if (next != kEnd) {
        uint32_t found = RestWithin(reinterpret_cast<uint16_t*>(const_cast<uint8_t*>(ownHead)), FromOf(atR, 0),
                                    FromOf(atG, 0), FromOf(atB, 0), LimitOf(reach), base);
        if (found != kEnd) {
          Remember(met, RecordAt(base, found));
          continue;
        }
      }
    }
    uint32_t nearB = wb->near;  // read before the test, in the slot after its branch
    if (reach != kFirstReach) {
      uint32_t nearR = wr->near, nearG = wg->near;
      // The neighbour cells within reach that hold entries: the three
      // along one axis, the three across two, the one across all three,
      // each when the sum of its distances is within the limit.
      int32_t count = 0;
#define LOOK(words, bias)                                                                  \
  if ((words) < reach) {                                                                   \
    uint8_t* at = InRegister(const_cast<uint8_t*>(ownHead) + ((words) & 0xFFFF));             \
    if (*reinterpret_cast<uint16_t*>(at - (bias)) != kEnd)                                 \
      heads[count++] = reinterpret_cast<uint16_t*>(InRegister(at) - (bias));                   \
  }
      // A cell across two or three axes is beyond reach when one of its
      // axes alone is, or two of them together.
      LOOK(nearB, kNearBias)
      if (nearG < reach) {
        LOOK(nearG, kNearBias)
        LOOK(nearG + nearB, 2 * kNearBias)
      }
      if (nearR < reach) {
        LOOK(nearR, kNearBias)
        LOOK(nearR + nearB, 2 * kNearBias)
        uint32_t rg = nearR + nearG;
        if (rg < reach) {
          LOOK(rg, 2 * kNearBias)
          LOOK(rg + nearB, 3 * kNearBias)
        }
      }
#undef LOOK
      uint32_t found = kEnd;
      if (count == 1) {  // most often a chain of one record: measured here
        uint32_t first = *heads[0];
        uint32_t next = RecordAt(base, first).next;
        if (DistanceTo(base, first, FromOf(atR, 0), FromOf(atG, 0), FromOf(atB, 0)) < nearest)
          found = first;
        else if (next != kEnd)  // the rest of that chain, as for the own chain
          found = RestWithin(heads[0], FromOf(atR, 0), FromOf(atG, 0), FromOf(atB, 0), LimitOf(reach), base);
      } else if (count != 0) {
        found = Within(heads, count, FromOf(atR, 0), FromOf(atG, 0), FromOf(atB, 0), LimitOf(reach), base);
      }
      if (found != kEnd) {
        Remember(met, RecordAt(base, found));
        continue;
      }
    }
    uint32_t k = sceKernelUtilsMt19937UInt(random) & kEntryMask;
    // The own chain again from the words still at hand, not kept aside.
    uint32_t redGreen = InRegister(ownR + ownG);
    Record& replaced = Replace(base, k, (redGreen + ownB) >> kPartAt, redGreen, ownB);
    Remember(met, replaced);
  }
  gMetNew = missed;
  return lastKey;
}

typedef uint32_t (*Sampler)(const uint8_t* first, int32_t count, int32_t limit, Mt19937Context* random,
                            uint32_t lastKey, bool remember);

// Keys are looked up while at least one sample in kMetPays is found so or
// has the key of the sample before: a look-up and a new slot cost about a
// third of what a found key saves. What is counted is the keys not found,
// where a slot is written anyway, so that a found key costs nothing more.
const int32_t kMetPays = 8;
// The first look at what looking up pays comes after kFirstPart samples,
// while few keys have been met, and asks for less: one in kFirstPays. (Half
// as many samples were too few to show a photo's keys coming again.)
const int32_t kFirstPart = 127;
const int32_t kFirstPays = 16;

// Each channel value's distances from its scaled value; out of line, where
// the loop has registers enough.
__attribute__((noinline)) void MakeDistances(const uint8_t* scale, int32_t step) {
  uint8_t* base = Base();
  for (int32_t c = 0, at = 0; c < 256; c += step, ++at) FromOf(base, at) = DifferenceFromInRegister(scale[c]);
}

// The 8,191 samples, with the sampling of the frame's pixel format and the
// step between the channel values it can give.
void SampleAll(const uint8_t* first, Mt19937Context* random, const uint8_t* scale, Sampler sample, int32_t step) {
  const int32_t kPerThreshold = 1 << kThresholdShift;
  int32_t side = 0;
  int32_t wordsSide = 0;  // the side the channel words were last made for
  bool close = false;
  const uint8_t* closeSides = kCloseSides;
  uint32_t lastKey = kNoKey;
  bool remember = true;
  uint8_t* base = Base();
  // No key met. An empty slot reads as key 0 (black) with entry 0 black,
  // which is so exactly while entry 0 is black.
  memset(base + kMetAt, 0, kMetSlots * sizeof(Met));
  MakeDistances(scale, step);
  const uint8_t* spread = kSpreadSides;
  for (int32_t limit = 0; limit <= kLastLimit; ++limit) {
    if (!close && spread[limit] != side) {
      side = spread[limit];
      int32_t shared = Rechain(side);
      close = shared > kCloseShared;
      closeSides = shared > kTightShared ? kTightSides : kCloseSides;
      spread = shared <= kWideShared ? kWideSides : kSpreadSides;
      // Entries spread wide where keys did not come again (noise), or
      // sharing no chain at all (a few colours, as a flat screen's; the
      // starting blacks alone say nothing): the widest cells at once,
      // not words for cells of 8 that would serve one threshold.
      if (limit != 0 && spread == kWideSides && (shared == 0 || !remember) && side != kWidestSide)
        Rechain(side = kWidestSide);
    }
    if (close && closeSides[limit] != side) {
      side = closeSides[limit];
      Rechain(side);
    }
    if (wordsSide != side) MakeWords(wordsSide = side, scale, step);
    // Samples limit * 1,024 to limit * 1,024 + 1,023, from 1; the first
    // threshold's in two parts, so that a frame whose keys do not come
    // again stops looking them up early.
    int32_t count = limit == 0 ? kPerThreshold - 1 : kPerThreshold;
    for (int32_t part = limit == 0 ? kFirstPart : count; count != 0; part = count) {
      lastKey = sample(first, part, limit, random, lastKey, remember);
      // Looking keys up pays while enough of them are found.
      remember = remember && (part - gMetNew) * (part == kFirstPart ? kFirstPays : kMetPays) >= part;
      count -= part;
    }
    if (limit == 0 && remember) spread = kSpreadSides;  // keys came again: cells of 2 for t = 1
  }
  // Each entry from its record's word, four bytes at once: the fourth, the
  // entry's number, lands on the next entry's red, written over next. The
  // last entry byte by byte, where the table ends.
  struct __attribute__((packed, may_alias)) Unaligned {
    uint32_t word;
  };
  for (int32_t k = 0; k < kPaletteEntries - 1; ++k)
    reinterpret_cast<Unaligned*>(FramePalette + 3 * k)->word = RecordWord(base, RecordOf(k));
  const Record& last = RecordAt(base, RecordOf(kPaletteEntries - 1));
  uint8_t* entry = FramePalette + 3 * (kPaletteEntries - 1);
  entry[0] = last.red;
  entry[1] = last.green;
  entry[2] = last.blue;
  // The last sample's pixel again, from its key: its bytes as the
  // processor (little-endian) keeps them.
  uint32_t lastPixel = FrameBufferInfo.pixelFormat == kPixelFormat8888 ? lastKey >> 8 : lastKey;
  int32_t red = 0, green = 0, blue = 0;
  DecodePixel(reinterpret_cast<const uint8_t*>(&lastPixel), &red, &green, &blue);
  LastScaledColour[0] = scale[red];
  LastScaledColour[1] = scale[green];
  LastScaledColour[2] = scale[blue];
}

}  // namespace

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  uint8_t* base = Base();
  // Each record's word black with its entry's number on top, which runs
  // round to 0 for the starting blacks' record.
  uint32_t word = 0;
  for (uint32_t n = RecordOf(0); n <= kBlackRecord; n += kRecordBytes, word += 1u << 24) {
    Record& record = RecordAt(base, n);
    *reinterpret_cast<ColourWord*>(&record) = word;
    record.chain = kStartingBlack;
  }
  gBlackLeft = kPaletteEntries;
}

void SampleTable(const uint8_t* first, int32_t format, Mt19937Context* random, const uint8_t* scale) {
  if (format == kPixelFormat8888)
    SampleAll(first, random, scale, SampleRange<kPixelFormat8888>, 1);
  else if (format == kPixelFormat565)
    SampleAll(first, random, scale, SampleRange<kPixelFormat565>, kSixteenBitStep);
  else
    SampleAll(first, random, scale, SampleRange<kOtherFormat>, kSixteenBitStep);
}

}  // namespace palette_parts
