// The frame's colour table, built by random sampling, and the mapping of
// pixels to its entries. Colours are brightened by FrameExposureLevel first.
// NearestPaletteIndex is the rule as written; BuildPalette and MapPixel give
// the same results and draw the same random numbers, faster, with the help
// of palette_table.cpp (table building), palette_memory.h (colours met
// before) and palette_search.cpp (the candidates of a new colour).
#include "module/video/palette.h"

#include "module/imaging/exposure.h"
#include "module/imaging/frame_buffer.h"
#include "module/video/palette_memory.h"
#include "module/video/palette_parts.h"
#include "module/video/palette_walk.h"
#include "platform/psp_kernel.h"

uint8_t FramePalette[768];
int32_t FrameExposureLevel = 255;
uint8_t LastScaledColour[3];

namespace palette_parts {
uint8_t gDifference[kWalkGreenCentreAt + 256];
}  // namespace palette_parts

using namespace palette_parts;

namespace {

Mt19937Context gRandom;

const uint32_t kRandomBits = 0x7FFFFFFF;

typedef uint32_t __attribute__((may_alias)) PixelWord;
typedef uint16_t __attribute__((may_alias)) PixelHalf;

// The scaling of FrameExposureLevel, for BuildPalette and MapPixel.
uint8_t gScale[256];
// The same by a 565 pixel's fields: its 5-bit red or blue, then from
// kGreenOf565 on its 6-bit green (for the rows without the colour memory).
const int32_t kGreenOf565 = 32;
uint8_t gScaleOf565[kGreenOf565 + 64];
void MakeScaleOf565() {  // from gScale, when a frame's rows first go without the memory
  for (int32_t v = 0; v < 32; ++v) gScaleOf565[v] = gScale[v << 3];
  for (int32_t v = 0; v < 64; ++v) gScaleOf565[kGreenOf565 + v] = gScale[v << 2];
}
// The rows with the memory keep in the same bytes each field value lowered
// to the first value that scales as it does (MakeSharedOf565), until the
// memory is off. A level of at most 256 scales each channel value at least
// one above the one before until 255, so only values at 255 are lowered.
static_assert(kHighestExposureLevel <= 256, "the scaling rises strictly below 255");
uint8_t (&gSharedOf565)[kGreenOf565 + 64] = gScaleOf565;
// The seldom-shown formats, whose rows are 565 rows too, keep each word
// its own key (nothing lowered): a shared key answered from its record is
// no new colour to the judging of a frame's first rows, so a frame of 4444
// noise, many of its words at 255, would keep the memory it does better
// without (21.1 against 27.8 M a full-size frame).
__attribute__((noinline, cold)) void MakeSharedOf565() {  // at a frame's start, from gScale
  const int32_t format = FrameBufferInfo.pixelFormat;
  if (format == kPixelFormat8888) return;
  for (int32_t at = 0, v = 0; at < kGreenOf565 + 64; ++at, ++v) {
    if (at == kGreenOf565) v = 0;  // green's values from here
    const int32_t shift = at < kGreenOf565 ? 3 : 2;
    bool lowered = format == kPixelFormat565 && v > 0 && gScale[(v - 1) << shift] == 255;
    gSharedOf565[at] = static_cast<uint8_t>(lowered ? gSharedOf565[at - 1] : v);
  }
}
// DifferenceFrom's offset for each scaled channel, by the channel before
// its scaling: a colour met again reaches its distances at one load a
// channel.
uint8_t gDifferenceAtScaled[256];
void MakeDifferenceAtScaled() {
  for (int32_t v = 0; v < 256; ++v) gDifferenceAtScaled[v] = static_cast<uint8_t>(255 - gScale[v]);
}
uint16_t gFrameTag = 0;  // 1 to 65,535: the frame the cell lists belong to
bool gTablesReady = false;

int32_t Difference(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

void MakeTables() {
  for (int32_t v = 0; v < 2 * 256 - 1; ++v) gDifference[v] = static_cast<uint8_t>(Difference(v, 255));
  MakeSearchTables();
  gTablesReady = true;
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

namespace {

inline int32_t Draw() { return static_cast<int32_t>(sceKernelUtilsMt19937UInt(&gRandom) & kRandomBits); }

}  // namespace

// For each sample, the full search against the table as it stands: only
// whether its smallest distance exceeds the threshold matters here, which
// the chains of palette_table.cpp answer. The search still draws its
// random start.
int32_t BuildPalette() {
  if (!gTablesReady) MakeTables();
  ClearTable();
  BuildScaleTable(FrameExposureLevel, gScale);
  const uint8_t* first = PixelAddress(0, 0);
  if (first == 0) {  // the first sample finds no frame buffer
    Draw();
    Draw();
    return 0;
  }
  SampleTable(first, FrameBufferInfo.pixelFormat, &gRandom, gScale);
  return 1;
}

namespace {
// A frame whose first rows meet almost every colour for the first time
// (full colour noise) maps its other rows without the colour memory: its
// records would cost every pixel and answer almost none. Judged on the
// kRowsToJudge rows after the first (whose colours are all new): more than
// kNewPerCent in a hundred new colours there turns the memory off, and so
// do more than kWalkedPerCent new colours whose candidates the search all
// found (smooth gradients, where the rows without the memory walk their
// cells' lists at little cost); a colour in a cell of many near entries
// needs its record's list, and a texture of near greys keeps the memory
// however few of its colours come back in its first rows.
const int32_t kRowsToJudge = 4;
const int32_t kNewPerCent = 90;
const int32_t kWalkedPerCent = 80;
// At kNewPerCentForWhole or fewer new colours in a hundred there, colours
// are met again often enough that a short list pays for being looked
// through whole (gWholeListsBelow).
const int32_t kNewPerCentForWhole = 40;
// More than kNearPerCentForWay new colours in a hundred whose candidates
// were not all found (colours in cells of many near entries: a grey
// texture, whose colours outnumber the memory's records and come back)
// take the memory's second way. A photo, whose new colours are mostly
// walked, would give the way room its cell lists need later.
// A frame of short rows (a video at step 4) meets too few colours again
// for the changes of place to pay.
const int32_t kNearPerCentForWay = 25;
const int32_t kPixelsForWay = kRowsToJudge * 200;
int32_t gRowsMapped = 0;  // up to 1 + kRowsToJudge
// New colours, counted by Remember from a frame's first row on: those whose
// candidates are all known in the low halfword, the others from
// kNotAllKnown up (the judged rows hold fewer than 65,536 pixels; the count
// runs round later in the frame, when it is no longer read).
uint32_t gNewColours = 0;
const int32_t kNotAllKnownShift = 16;
const uint32_t kAllKnownBits = (1u << kNotAllKnownShift) - 1;
int32_t gJudgedPixels = 0;
bool gJudged = false;
bool gMemoryOff = false;
// Whether a frame's rows without the memory look for neighbours of one
// scaled colour (MapWalkedPixels): its first run of them does, and tells
// whether enough of its pixels found one, one in kSameColourShare, for the
// rest to (a gradient's rows at any step find about one in six; noise's
// none, and the look would cost each of its pixels a few instructions).
const int32_t kSameColoursUntried = 0, kSameColoursOften = 1, kSameColoursSeldom = 2;
const int32_t kSameColourShare = 32;
int32_t gSameColours = kSameColoursUntried;
int32_t gSameColourPixels = 0;  // counted by the last run that looked
}  // namespace

void BeginFrameMapping() {
  if (!gTablesReady) MakeTables();
  gRowsMapped = 0;
  gNewColours = 0;
  gJudgedPixels = 0;
  gJudged = false;
  gMemoryOff = false;
  gSameColours = kSameColoursUntried;
  bool wholeWords = FrameBufferInfo.pixelFormat == kPixelFormat8888;
  gWholeListsBelow = wholeWords ? kWholeListsBelowOf32Bits : kWholeListsBelow;
  gSetsAtOnce = !wholeWords;
  BuildScaleTable(FrameExposureLevel, gScale);
  MakeDifferenceAtScaled();
  MakeSharedOf565();
  if (++gFrameTag == 0) gFrameTag = 1;
  gArenaSets = 0;
  ForgetColours();
  // A record counts down the sightings after its first, to its set.
  int32_t sightings = wholeWords ? kSightingsForSet : kSightingsForSetOf16Bits;
  gNearListAdded = (static_cast<uint32_t>(sightings - 1) << 24) - (1u << 16);
  BeginCandidateSearch(gFrameTag);
}

namespace {

// A pixel's channels, for the two formats the rows take (kFormat: the
// others come as 565 pixels, MapRowSeldomShown).
template <int32_t kFormat>
inline void ChannelsOf(const uint8_t* pixel, int32_t* red, int32_t* green, int32_t* blue) {
  static_assert(kFormat == kPixelFormat8888 || kFormat == kPixelFormat565, "a format the rows take");
  if (kFormat == kPixelFormat8888) {
    *red = pixel[0];
    *green = pixel[1];
    *blue = pixel[2];
  } else {
    int32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
    *red = (v & 0x1F) << 3;
    *green = ((v >> 5) & 0x3F) << 2;
    *blue = (v >> 11) << 3;
  }
}

// Its scaled channels.
template <int32_t kFormat>
inline void ScaledOf(const uint8_t* pixel, int32_t* r, int32_t* g, int32_t* b) {
  int32_t red, green, blue;
  ChannelsOf<kFormat>(pixel, &red, &green, &blue);
  // Worked out where it is used in 32-bit rows, whose loop keeps its
  // saved registers for the tables it looks at every pixel.
  const uint8_t* scale = kFormat == kPixelFormat8888 ? InRegister(gScale) : gScale;
  *r = scale[red];
  *g = scale[green];
  *b = scale[blue];
}

// The count indices listed in a record, in ascending order (out of line:
// only a search by step gives them in another).
__attribute__((noinline)) void SortListed(uint8_t* indices, int32_t count) {
  for (int32_t n = 1; n < count; ++n) {
    uint8_t index = indices[n];
    int32_t at = n;
    for (; at > 0 && indices[at - 1] > index; --at) indices[at] = indices[at - 1];
    indices[at] = index;
  }
}

// The record of a colour just searched: its key and the candidates the
// search found, or the list it looked through. Out of line, a leaf: the
// row's loop keeps its registers.
__attribute__((noinline)) void Remember(ColourMemory& memory, uint32_t key) {
  int32_t count = gCandidateCount;
  const uint8_t* candidates = gCandidate;
  if (count == 0) {
    gNewColours += 1u << kNotAllKnownShift;
    Keep(memory, key, kSeenOnce);
    KeepNearList(memory, NearListRecord());
    return;
  }
  ++gNewColours;
  if (count <= kMemoryListLimit) {
    Keep(memory, key, count);
    // Copied as one word (the bytes past count are not read), in ascending
    // order, so that the colour met again finds its first from the start
    // in one pass: a search by step gives them in another, sorted here.
    *reinterpret_cast<DataWord*>(memory.data) = *reinterpret_cast<const DataWord*>(candidates);
    for (int32_t n = 1; n < count; ++n) {
      if (memory.data[n] < memory.data[n - 1]) {
        SortListed(memory.data, count);
        break;
      }
    }
  } else if (count > kAscendingCandidates) {  // listed as they stand
    Keep(memory, key, count - kAscendingCandidates);
    *reinterpret_cast<DataWord*>(memory.data) = *reinterpret_cast<const DataWord*>(candidates);
  } else if (RoomForSet()) {
    Keep(memory, key, kInSet);
    KeepSetPlace(memory, MakeSet(candidates, count));
  }
}

// A colour not in the memory, scaled to (r, g, b): its search, and a
// record of it under key.
inline int32_t SearchScaledColour(int32_t r, int32_t g, int32_t b, uint32_t key, ColourMemory& memory,
                                  int32_t start) {
  int32_t answer = AnswerFor(r, g, b, start);
  Remember(memory, key);
  return answer;
}
template <int32_t kFormat>
inline int32_t SearchNewColour(const uint8_t* pixel, uint32_t key, ColourMemory& memory, int32_t start) {
  int32_t r, g, b;
  ScaledOf<kFormat>(pixel, &r, &g, &b);
  return SearchScaledColour(r, g, b, key, memory, start);
}

// Out of line, below: a 16-bit colour that may share its record.
int32_t MapColourAt255Of565(const uint8_t* pixel, uint32_t key, ColourMemory& memory, int32_t start);

template <int32_t kFormat>
inline int32_t MapNewColour(const uint8_t* pixel, uint32_t key, ColourMemory& memory, int32_t start) {
  int32_t r, g, b;
  ScaledOf<kFormat>(pixel, &r, &g, &b);
  if (kFormat == kPixelFormat565 && ((r + 1) | (g + 1) | (b + 1)) > 255)  // a channel at 255
    return MapColourAt255Of565(pixel, key, memory, start);
  return SearchScaledColour(r, g, b, key, memory, start);
}

// LastScaledColour from a row's last pixel.
template <int32_t kFormat>
inline void SetLastScaledOf(const uint8_t* pixel) {
  int32_t r, g, b;
  ScaledOf<kFormat>(pixel, &r, &g, &b);
  LastScaledColour[0] = static_cast<uint8_t>(r);
  LastScaledColour[1] = static_cast<uint8_t>(g);
  LastScaledColour[2] = static_cast<uint8_t>(b);
}

// A colour seen before whose search stopped at its first entry within 15:
// looked for again in the list that search looked through until it has
// been seen kSightingsForSet times, then all its entries within 15 go into
// a set (a set takes room in the work space that cell and quarter lists
// may need, and a look through a short list costs only a little more).
// The set is made out of line.
__attribute__((noinline)) int32_t SetForSeenAgain(ColourMemory& memory, int32_t start, int32_t r, int32_t g,
                                                  int32_t b) {
  int32_t count = Within15In(NearListOf(memory), NearListLengthOf(memory), r, g, b, gCandidate);
  int32_t place = MakeSet(gCandidate, count);
  SetKind(memory, kInSet);
  KeepSetPlace(memory, place);
  return FirstInSet(gArena + place, start);
}

// The look through its list again: the colour's distances come from its
// channels as they stand in the pixel.
template <int32_t kFormat>
inline __attribute__((always_inline)) int32_t LookAgain(const ColourMemory& memory, int32_t start,
                                                        const uint8_t* pixel) {
  int32_t red, green, blue;
  ChannelsOf<kFormat>(pixel, &red, &green, &blue);
  return FirstWithin15From(ArenaBytes() + NearListOf(memory), NearListLengthOf(memory), start,
                           gDifference + gDifferenceAtScaled[red], gDifference + gDifferenceAtScaled[green],
                           gDifference + gDifferenceAtScaled[blue]);
}

template <int32_t kFormat>
int32_t AnswerSeenAgainOf(ColourMemory& memory, int32_t start, const uint8_t* pixel);

// The last sighting counted: the set, or when there is no room, a look
// again (and again at the next sighting), AnswerSeenAgainOf's, the count
// put back to one above the last for it to count down: the look's code is
// kept once, not again here for a path seldom taken.
template <int32_t kFormat>
__attribute__((noinline)) int32_t LastSighting(ColourMemory& memory, int32_t start, const uint8_t* pixel) {
  if (!RoomForSet()) {
    memory.data[3] = 2;
    return AnswerSeenAgainOf<kFormat>(memory, start, pixel);
  }
  int32_t red, green, blue;
  ChannelsOf<kFormat>(pixel, &red, &green, &blue);
  return SetForSeenAgain(memory, start, gScale[red], gScale[green], gScale[blue]);
}

template <int32_t kFormat>
inline __attribute__((always_inline)) int32_t AnswerSeenAgain(ColourMemory& memory, int32_t start,
                                                              const uint8_t* pixel) {
  int32_t left = memory.data[3];
  if (__builtin_expect(left == 1, 0)) return LastSighting<kFormat>(memory, start, pixel);
  memory.data[3] = static_cast<uint8_t>(left - 1);
  return LookAgain<kFormat>(memory, start, pixel);
}

// Out of line, reached by a jump, so that the function below keeps a leaf's
// few registers for the lists and sets it answers itself.
template <int32_t kFormat>
__attribute__((noinline)) int32_t AnswerSeenAgainOf(ColourMemory& memory, int32_t start, const uint8_t* pixel) {
  return AnswerSeenAgain<kFormat>(memory, start, pixel);
}

// A colour met before: the first of its candidates from the start.
template <int32_t kFormat>
__attribute__((noinline)) int32_t RememberedAnswerOf(ColourMemory& memory, int32_t start, const uint8_t* pixel) {
  int32_t count = KindOf(memory);
  if (count <= kMemoryListLimit) return FirstAscendingFrom(memory.data, count, start);
  if (count == kInSet) return FirstInSet(SetOf(memory), start);
  return AnswerSeenAgainOf<kFormat>(memory, start, pixel);
}

// A record copied under another key of the same scaled colour.
inline void KeepCopy(ColourMemory& to, uint32_t key, const ColourMemory& from) {
  to.word = (from.word & ~kKeyBits) | key;
  *reinterpret_cast<DataWord*>(to.data) = *reinterpret_cast<const DataWord*>(from.data);
}

// A 16-bit colour searched, its record kept under key.
__attribute__((noinline)) int32_t SearchNewColourOf565(const uint8_t* pixel, uint32_t key, ColourMemory& memory,
                                                      int32_t start) {
  return SearchNewColour<kPixelFormat565>(pixel, key, memory, start);
}

// A 16-bit colour with a channel at 255: its key with each field lowered
// to the first value that scales as it does is shared by every key of its
// scaled colour (bright gradients meet many words that scale alike). It is
// answered from the shared key's record, copied under its own key, or
// searched and kept under the shared key. Only jumps leave it, so that it
// saves no register.
__attribute__((noinline)) int32_t MapColourAt255Of565(const uint8_t* pixel, uint32_t key, ColourMemory& memory,
                                                     int32_t start) {
  uint32_t shared = gSharedOf565[key & 0x1F] | gSharedOf565[kGreenOf565 + ((key >> 5) & 0x3F)] << 5 |
                    gSharedOf565[key >> 11] << 11;
  ColourMemory& kept = MemoryFor(shared);
  if (!Holds(kept, shared)) return SearchNewColourOf565(pixel, shared, kept, start);
  KeepCopy(memory, key, kept);
  if (KindOf(kept) == 1) return kept.data[0];
  return RememberedAnswerOf<kPixelFormat565>(kept, start, pixel);
}

// The same in the row's loop, which answers a single candidate itself and,
// in 32-bit pixels, a colour seen again (a grey texture meets its colours
// again far more often than it finds them listed: a call there would cost
// as much as the look). The few colours of 16-bit pixels soon have their
// sets, and their loop keeps its registers for the rest. With kListed (the
// 32-bit rows without the second way), a colour of two to four listed
// candidates too, the one a photo meets again most often; the single
// candidate marked the likelier, so that the loop of a screen of few
// colours keeps its layout.
template <int32_t kFormat, bool kListed>
inline __attribute__((always_inline)) int32_t RememberedAnswer(ColourMemory& memory, int32_t start,
                                                               const uint8_t* pixel) {
  int32_t kind = KindOf(memory);
  if (kListed ? __builtin_expect(kind == 1, 1) : kind == 1) return memory.data[0];
  if (kFormat == kPixelFormat8888 && kind == kSeenOnce) return AnswerSeenAgain<kFormat>(memory, start, pixel);
  if (kListed && kind <= kMemoryListLimit) return FirstAscendingFrom(memory.data, kind, start);
  return RememberedAnswerOf<kFormat>(memory, start, pixel);
}

// No pixel's key (KeyOf).
const uint32_t kNoKey = 0xFFFFFFFF;

// The pixel's key: its 24 colour bits, or its 16-bit word under the format's mask.
template <bool kWord>
inline uint32_t KeyOf(const uint8_t* pixel, uint32_t mask) {
  if (kWord) return *reinterpret_cast<const PixelWord*>(pixel) & 0xFFFFFF;
  return *reinterpret_cast<const PixelHalf*>(pixel) & mask;
}

// For telling a run of one colour, with nothing to work out: the whole
// pixel, alpha byte and all (two pixels of one colour whose alpha differs
// are only taken apart), or its 16-bit word under the format's mask.
template <bool kWord>
inline uint32_t RunKeyOf(const uint8_t* pixel, uint32_t mask) {
  if (kWord) return *reinterpret_cast<const PixelWord*>(pixel);
  return KeyOf<false>(pixel, mask);
}

// Every pixel draws its start first, as the rules' search does before it
// looks at any entry; nothing else draws while a frame is mapped. With
// kSecondWay, a colour not in the memory is looked for in the memory's second
// way, and the record a new colour replaces moves there (the rows of other
// frames keep the loop without).
template <bool kWord, int32_t kFormat, bool kSecondWay = false>
void MapRowOf(const uint8_t* pixel, int32_t advance, int32_t count, uint8_t* indices, uint32_t mask) {
  // The record of the pixel before, when it was met before: a run of one
  // colour looks up its record once.
  uint32_t previousKey = kNoKey;
  ColourMemory* previous = Memory();
  for (int32_t n = 0; n < count; ++n, pixel += advance) {
    uint32_t key = KeyOf<kWord>(pixel, mask);
    if (key == previousKey) {
      // A run's colour: out of line but for a single candidate.
      int32_t start = Draw() & kEntryMask;
      indices[n] = static_cast<uint8_t>(KindOf(*previous) == 1 ? previous->data[0]
                                                              : RememberedAnswerOf<kFormat>(*previous, start, pixel));
      continue;
    }
    ColourMemory& memory = MemoryFor(key);
    int32_t start = Draw() & kEntryMask;
    bool held = Holds(memory, key);
    if (kSecondWay && !held) {
      // The two ways' records change places: the colour found in the second
      // is answered from the first, and a colour in neither replaces the
      // second's record, the one met longer ago.
      // Word by word, the second's key word kept in a register for the test.
      ColourMemory& second = SecondOf(memory);
      uint32_t firstWord = memory.word, firstData = *reinterpret_cast<DataWord*>(memory.data);
      uint32_t secondWord = second.word, secondData = *reinterpret_cast<DataWord*>(second.data);
      memory.word = secondWord;
      *reinterpret_cast<DataWord*>(memory.data) = secondData;
      second.word = firstWord;
      *reinterpret_cast<DataWord*>(second.data) = firstData;
      // Holds's test, written out on the word in its register: as a shared
      // inline helper, the loop's registers fall out 1,500 instructions a
      // texture frame worse.
      uint32_t differ = secondWord ^ key;
      held = (differ & kKeyBits) == 0 && differ != 0;
    }
    if (held) {
      indices[n] = static_cast<uint8_t>(
          RememberedAnswer<kFormat, kFormat == kPixelFormat8888 && !kSecondWay>(memory, start, pixel));
      previousKey = key;
      previous = &memory;
    } else {
      indices[n] = static_cast<uint8_t>(MapNewColour<kFormat>(pixel, key, memory, start));
      previousKey = kNoKey;
    }
  }
  if (count > 0) SetLastScaledOf<kFormat>(pixel - advance);
}

// The rows without the colour memory. A row's starts are drawn first, into
// its indices (nothing else draws while a frame is mapped, so each pixel
// still has the draw the rules give it), so that the loop over its pixels
// makes no call and keeps its tables' addresses in registers: it answers a
// pixel whose cell's list is walked by step, and a run of one colour whose
// candidates are all known, and leaves any other pixel to AnswerFor after
// it (the answers do not depend on the order), kept as its place in the
// run above its scaled colour.
// A loop takes 128 pixels at most: a place fits the top byte, and the
// pixels left over take 512 bytes of the stack.
const int32_t kDeferredRun = 128;
inline uint32_t Deferred(int32_t n, int32_t r, int32_t g, int32_t b) {
  return static_cast<uint32_t>((n << 24) | (r << 16) | (g << 8) | b);
}
// A scaled colour in that form (place 0); kNoColour is none.
const uint32_t kNoColour = 0xFFFFFFFF;

// Its registers are allocated over the whole function at once: by regions,
// GCC's allocator keeps the walk's values apart from the loop's and moves
// them between registers at every pixel (other compilers have no such
// choice and take the function as it is).
#if defined(__GNUC__) && !defined(__clang__)
#define WHOLE_FUNCTION_REGISTERS __attribute__((optimize("-fira-region=one")))
#else
#define WHOLE_FUNCTION_REGISTERS
#endif
// With kSameColours, a pixel of another key but the same scaled colour as
// the pixel walked before it (channels scaled up to 255 together, as
// neighbours in a gradient often are) takes its candidates, when the two
// are in one cell: a frame whose neighbours are seldom in one cell (noise)
// goes without, as the test would cost each of its pixels more than the
// walks it saves.
template <bool kWord, int32_t kFormat, bool kSameColours>
__attribute__((noinline)) WHOLE_FUNCTION_REGISTERS int32_t MapWalkedPixels(const uint8_t* pixel,
                                                                                int32_t advance, int32_t count,
                                                                                uint8_t* indices, uint32_t* deferred) {
  const uint32_t mask = 0xFFFF;  // the two formats taken here: 8888, whose key needs none, and 565
  uint8_t* candidates = InRegister(gCandidate);
  uint8_t* const walkTable = InRegister(WalkTableBytes());
  uint32_t runKey = ~RunKeyOf<kWord>(pixel, mask);  // not the first pixel's
  int32_t runCount = 0;
  // With kSameColours, the box and scaled colour the candidates were found
  // for, the colour known only when the pixel walked before it was in the
  // same box (else kNoColour).
  const WalkHalf* walkedBox = 0;
  uint32_t walkedColour = kNoColour;
  int32_t sameColour = 0;  // pixels that took the candidates so
  uint32_t* deferredEnd = deferred;
  uint8_t* end = indices + count;
  for (uint8_t* out = indices; out != end; ++out, pixel += advance) {
    uint32_t key = RunKeyOf<kWord>(pixel, mask);
    if (key != runKey) {
      int32_t r, g, b;
      if (kFormat == kPixelFormat565) {  // the fields scaled at one load each
        r = gScaleOf565[key & 0x1F];
        g = gScaleOf565[kGreenOf565 + ((key >> 5) & 0x3F)];
        b = gScaleOf565[key >> 11];
      } else {
        ScaledOf<kFormat>(pixel, &r, &g, &b);
      }
      const WalkHalf* box = reinterpret_cast<const WalkHalf*>(walkTable + WalkPlaceOf(r, g, b));
      uint32_t start = *box;
      if (kSameColours && box == walkedBox) {  // walked: its list is made
        uint32_t colour = Deferred(0, r, g, b);
        if (colour == walkedColour) {  // the candidates found for it stand
          ++sameColour;
          runKey = key;
          goto answer;
        }
        walkedColour = colour;
      } else {
        if (__builtin_expect(start == 0, 0)) {
          *deferredEnd++ = Deferred(static_cast<int32_t>(out - indices), r, g, b);
          continue;
        }
        walkedBox = box;
        walkedColour = kNoColour;
      }
      runCount = WalkBySteps<kWalkCentreAt, kWalkGreenCentreAt>(r, g, b, ListAt(start), candidates);
      runKey = key;
    }
  answer:
    if (__builtin_expect(runCount < 2, 1)) {  // one candidate
      *out = candidates[0];
    } else if (kSameColours && runCount == 2) {  // the more common of several
      int32_t start = *out, one = candidates[0], other = candidates[1];
      *out = static_cast<uint8_t>(((other - start) & kEntryMask) < ((one - start) & kEntryMask) ? other : one);
    } else {
      *out = static_cast<uint8_t>(FirstCandidateOf(candidates, runCount, *out));
    }
  }
  if (kSameColours) gSameColourPixels = sameColour;
  return static_cast<int32_t>(deferredEnd - deferred);
}

// The pixels MapWalkedPixels left, each answered in its place in indices
// from the start drawn there: from its box's list, made now, or when none
// can be, by AnswerFor.
__attribute__((noinline)) void AnswerDeferred(const uint32_t* deferred, int32_t count, uint8_t* indices) {
  for (int32_t k = 0; k < count; ++k) {
    uint32_t pixel = deferred[k];
    uint8_t& index = indices[pixel >> 24];
    index = static_cast<uint8_t>(AnswerWalkedFor((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF, index));
  }
}

// A start is a draw's low byte, which its top bit's clearing leaves alone.
// Four a pass, for fewer instructions of the loop's own.
__attribute__((noinline)) void DrawStarts(uint8_t* indices, int32_t count) {
  uint8_t* at = indices;
  for (uint8_t* end = indices + (count & ~3); at != end; at += 4) {
    at[0] = static_cast<uint8_t>(sceKernelUtilsMt19937UInt(&gRandom));
    at[1] = static_cast<uint8_t>(sceKernelUtilsMt19937UInt(&gRandom));
    at[2] = static_cast<uint8_t>(sceKernelUtilsMt19937UInt(&gRandom));
    at[3] = static_cast<uint8_t>(sceKernelUtilsMt19937UInt(&gRandom));
  }
  for (uint8_t* end = indices + count; at != end; ++at) *at = static_cast<uint8_t>(sceKernelUtilsMt19937UInt(&gRandom));
}

template <bool kWord, int32_t kFormat>
inline __attribute__((always_inline)) void MapRowWithoutMemory(const uint8_t* pixel, int32_t advance, int32_t count,
                                                               uint8_t* indices) {
  DrawStarts(indices, count);
  uint32_t deferred[kDeferredRun];
  for (int32_t first = 0; first < count; first += kDeferredRun) {
    int32_t run = count - first < kDeferredRun ? count - first : kDeferredRun;
    const uint8_t* from = pixel + first * advance;
    int32_t left;
    if (kFormat == kPixelFormat8888 && gSameColours != kSameColoursSeldom) {
      left = MapWalkedPixels<kWord, kFormat, true>(from, advance, run, indices + first, deferred);
      // Judged on a run that walked most of its pixels (the walk table's
      // first runs leave many to make their lists).
      if (gSameColours == kSameColoursUntried && 2 * left < run)
        gSameColours = gSameColourPixels * kSameColourShare >= run ? kSameColoursOften : kSameColoursSeldom;
    } else {
      left = MapWalkedPixels<kWord, kFormat, false>(from, advance, run, indices + first, deferred);
    }
    AnswerDeferred(deferred, left, indices + first);
  }
  if (count > 0) SetLastScaledOf<kFormat>(pixel + (count - 1) * advance);
}

// A frame whose first pixels fall nearly each in a cell of its own (full
// colour noise) meets almost every cell: their lists are made at once,
// before its first row, for less than each made as its first colour asks.
// A photo's or a gradient's first pixels share a few cells. Told on the
// pixels' channels before their scaling, which moves them little.
const int32_t kPixelsForCells = 32;
const int32_t kCellsForBatch = kPixelsForCells - kPixelsForCells / 8;
__attribute__((noinline)) void MakeListsAtOnceForNoise(const uint8_t* pixel, int32_t advance, int32_t count,
                                                       bool word) {
  if (count < kPixelsForCells) return;
  uint32_t seen[kCellCount / 32] = {};
  int32_t cells = 0;
  for (int32_t n = 0; n < kPixelsForCells; ++n, pixel += advance) {
    int32_t r, g, b;
    if (word) {
      ChannelsOf<kPixelFormat8888>(pixel, &r, &g, &b);
    } else {
      ChannelsOf<kPixelFormat565>(pixel, &r, &g, &b);
    }
    int32_t cell = CellOf(r, g, b);
    uint32_t bit = 1u << (cell & 31);
    cells += (seen[cell >> 5] & bit) == 0;
    seen[cell >> 5] |= bit;
  }
  if (cells >= kCellsForBatch) MakeEveryCellList();
}

// Out of line, each format's rows in a function of their own, so that a
// row's call passes through MapRow's choice without a frame.
template <bool kWord, int32_t kFormat>
__attribute__((noinline)) void MapRowAs(const uint8_t* pixel, int32_t advance, int32_t count, uint8_t* indices,
                                        uint32_t mask) {
  if (gMemoryOff) {
    MapRowWithoutMemory<kWord, kFormat>(pixel, advance, count, indices);
    return;
  }
  if (gJudged) {
    // A grey texture's rows after the judged ones (32-bit pixels).
    if (kFormat == kPixelFormat8888 && gSecondWayOffset != 0) {
      MapRowOf<kWord, kFormat, true>(pixel, advance, count, indices, mask);
    } else {
      MapRowOf<kWord, kFormat>(pixel, advance, count, indices, mask);
    }
    return;
  }
  MapRowOf<kWord, kFormat>(pixel, advance, count, indices, mask);
  // In 32-bit pixels the walked share is looked at after each judged row:
  // more than kWalkedPerCent in a hundred of the rows judged so far (a
  // gradient's, noise's) turn the memory off at once, the rows left to
  // judge going without it; the frames that keep the memory walk far fewer
  // (a photo at step 2 some 45 in a hundred, a texture none). The share of
  // new colours waits for all the judged rows: a texture's first rows meet
  // more new colours than its later ones. 16-bit frames, whose gradients
  // keep the memory, are judged on all of them. Rows too short for box
  // lists are judged from the first: longer ones wait for the lists of a
  // second row, which tell a frame of many cells (BeginWalkedRows).
  bool firstRow = gRowsMapped++ == 0;
  gJudgedPixels += count;
  int32_t walked = static_cast<int32_t>(gNewColours & kAllKnownBits);
  bool soon = kFormat == kPixelFormat8888 && walked * 100 > gJudgedPixels * kWalkedPerCent &&
              (!firstRow || count < kScreenWidth / 2);
  if (firstRow && !soon) {
    gNewColours = 0;  // the first row's colours are all new
    gJudgedPixels = 0;
    return;
  }
  if (gRowsMapped > kRowsToJudge || soon) {
    gJudged = true;
    int32_t all = walked + static_cast<int32_t>(gNewColours >> kNotAllKnownShift);
    gMemoryOff = all * 100 > gJudgedPixels * kNewPerCent || walked * 100 > gJudgedPixels * kWalkedPerCent;
    if (all * 100 > gJudgedPixels * kNewPerCentForWhole) gWholeListsBelow = 0;
    if (gMemoryOff) {
      MakeScaleOf565();
      BeginWalkedRows(count);
    } else if (kFormat == kPixelFormat8888 && gJudgedPixels >= kPixelsForWay &&
               (all - walked) * 100 > gJudgedPixels * kNearPerCentForWay) {
      TakeSecondWay();
    }
  }
}

// The formats seldom shown: their pixels made 565 ones, whose fields hold
// every channel value they decode to (5551's five bits a channel, 4444's
// four, shifted up; an unknown format's black), a row at a time, taken by
// the 565 rows, so that no form of the rows is kept for them alone.
const int32_t kSeldomRun = kScreenWidth;  // judged as the rows of 565 frames
// run pixels as 565 words; the pixel after them. Out of line, where its
// loop has registers of its own.
__attribute__((noinline)) const uint8_t* ToWords565(const uint8_t* pixel, int32_t advance, int32_t run,
                                                    int32_t format, PixelHalf* to) {
  PixelHalf* end = to + run;
  if (format == kPixelFormat5551) {  // green's five bits up one, blue above it
    for (; to != end; ++to, pixel += advance) {
      uint32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
      *to = static_cast<uint16_t>((v & 0x1F) | ((v & 0x7FE0) << 1));
    }
  } else if (format == kPixelFormat4444) {  // each four bits at the top of its field
    for (; to != end; ++to, pixel += advance) {
      uint32_t v = *reinterpret_cast<const PixelHalf*>(pixel);
      *to = static_cast<uint16_t>(((v & 0x0F) << 1) | ((v & 0xF0) << 3) | ((v & 0x0F00) << 4));
    }
  } else {  // a format DecodePixel does not know: black
    memset(to, 0, sizeof(PixelHalf) * run);
    pixel += run * advance;
  }
  return pixel;
}
__attribute__((noinline)) void MapRowSeldomShown(const uint8_t* pixel, int32_t advance, int32_t count,
                                                 uint8_t* indices) {
  const int32_t format = FrameBufferInfo.pixelFormat;
  PixelHalf words[kSeldomRun];
  for (int32_t first = 0; first < count; first += kSeldomRun) {
    int32_t run = count - first < kSeldomRun ? count - first : kSeldomRun;
    pixel = ToWords565(pixel, advance, run, format, words);
    MapRowAs<false, kPixelFormat565>(reinterpret_cast<const uint8_t*>(words), sizeof(PixelHalf), run,
                                     indices + first, 0xFFFF);
  }
}

}  // namespace

int32_t MapPixel(const uint8_t* pixel) {
  uint8_t index;
  MapRow(pixel, 0, 1, &index);
  return index;
}

void MapRow(const uint8_t* pixel, int32_t advance, int32_t count, uint8_t* indices) {
  // The two formats most shown first, each a jump.
  int32_t format = FrameBufferInfo.pixelFormat;
  if (gRowsMapped == 0 && (format == kPixelFormat8888 || format == kPixelFormat565))
    MakeListsAtOnceForNoise(pixel, advance, count, format == kPixelFormat8888);
  if (format == kPixelFormat8888) {
    MapRowAs<true, kPixelFormat8888>(pixel, advance, count, indices, 0);
    return;
  }
  if (format == kPixelFormat565) {
    MapRowAs<false, kPixelFormat565>(pixel, advance, count, indices, 0xFFFF);
    return;
  }
  MapRowSeldomShown(pixel, advance, count, indices);
}
