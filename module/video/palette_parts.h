// The pieces behind palette.cpp, one file each: the table building's search
// (palette_table.cpp), the colour memory (palette_memory.cpp) and the
// candidate search of the mapping (palette_search.cpp). Module-internal.
#pragma once

#include <stdint.h>

#include "module/video/palette.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

const int32_t kEntryMask = 0xFF;
const int32_t kNoDistance = 9999;

// The frame's table again, a channel at a time (the red of every entry,
// then the green, then the blue), made when its mapping begins: an index
// names its entry with one addition, EntryColour(i)[0] being its red,
// [kGreenPlane] its green and [kBluePlane] its blue.
extern uint8_t gEntryPlanes[3][kPaletteEntries];
const int32_t kGreenPlane = kPaletteEntries, kBluePlane = 2 * kPaletteEntries;
inline const uint8_t* EntryColour(int32_t i) { return gEntryPlanes[0] + i; }
// An entry's channels (EntryColour) looked up in a table each and summed:
// its distance from a colour by DifferenceFrom tables, or from a side.
inline int32_t SumOfChannels(const uint8_t* entry, const uint8_t* byRed, const uint8_t* byGreen,
                             const uint8_t* byBlue) {
  return byRed[entry[0]] + byGreen[entry[kGreenPlane]] + byBlue[entry[kBluePlane]];
}

// |v - c| for v and c from 0 to 255, looked up as DifferenceFrom(c)[v];
// after it, from kCentreAt on, the walk's distances to the centre of a cell
// side (palette_walk.h), and from kWalkCentreAt and kWalkGreenCentreAt on
// those to the centre of a walk table list's red and blue sides and its
// green side (a cell's, or half a cell's; green's with a step added,
// palette_walk.h), so that a colour's DifferenceFrom tables reach them all.
const int32_t kCentreAt = 2 * 256;
const int32_t kWalkCentreAt = 3 * 256;
const int32_t kWalkGreenCentreAt = 4 * 256;
extern uint8_t gDifference[kWalkGreenCentreAt + 256];
inline const uint8_t* DifferenceFrom(int32_t c) { return gDifference + 255 - c; }
// A value the compiler takes as it is, kept whole in a register: it neither
// works it out again in a loop (a mask made anew every pass) nor splits it
// (a table's address shared between three pointers and added again for
// every entry a loop looks at).
template <typename T>
inline T InRegister(T v) {
  __asm__("" : "+r"(v));
  return v;
}
// The table's middle is kept whole too, so that each pointer costs one subtraction.
inline const uint8_t* DifferenceFromInRegister(int32_t c) { return InRegister(InRegister(gDifference + 255) - c); }

// The mapping's work space for a frame, shared: the cell lists of the
// candidate search take bytes from the bottom, the candidate sets of the
// colour memory 32 bytes at a time from the top, so that a frame of few
// cells (a dark scene, a grey texture) keeps many sets and one of many
// cells (noise) many lists. Whichever finds no room does without.
// The colour memory's records (palette_memory.h) follow it, in the same
// block: once a frame's rows go without the memory, its bytes are the walk
// table's (palette_walk.h) and more room for lists. 38 K: the frame of
// most lists (full colour noise) takes about 42 K of the 46 K it may have
// once the memory is idle.
const int32_t kArenaBytes = 38912;
const int32_t kMemoryBytes = 16384;
const int32_t kSetBytes = 32;
extern uint32_t gArena[(kArenaBytes + kMemoryBytes) / 4];
// The bytes of the work space a frame may take: kArenaBytes, or fewer in a
// test that wants to see every way a frame can run out of room (a multiple
// of 4); lists may take gArenaExtra more once the memory is idle.
extern int32_t gArenaLimit;
extern int32_t gArenaExtra;
extern int32_t gArenaListBytes;  // taken by cell lists
extern int32_t gArenaSets;       // sets taken
inline uint8_t* ArenaBytes() { return reinterpret_cast<uint8_t*>(gArena); }

// Table building (palette_table.cpp), in the work space above: ClearTable
// makes the table all black; SampleTable takes the 8,191 samples from the
// frame buffer's first pixel in a pixel format, drawing from the random
// generator and scaling channels by scale, and leaves LastScaledColour the
// last sample's.
void ClearTable();
void SampleTable(const uint8_t* first, int32_t format, Mt19937Context* random, const uint8_t* scale);

// Candidate search (palette_search.cpp), against the table as it stands at
// BeginCandidateSearch. The candidates of a colour are the entries within 15
// of it when there are any, else the entries at its smallest distance; the
// fast form's answer is the first candidate at or after its start, going
// round.
void MakeSearchTables();
void BeginCandidateSearch(uint32_t frameTag);
// Every cell's list made at once, for a frame that will meet nearly every
// cell (full colour noise); cells it finds no room for are made as colours
// ask, as in any other frame.
void MakeEveryCellList();
// The answer for the scaled colour (r, g, b) and a start. When the search
// found every candidate, they are in gCandidate[0 .. gCandidateCount - 1];
// otherwise gCandidateCount is 0 (a cell of many close entries, answered by
// looking from the start only, or by a look through a short list whole that
// found more than kListedCandidates).
int32_t AnswerFor(int32_t r, int32_t g, int32_t b, int32_t start);
extern uint8_t gCandidate[kPaletteEntries];  // word-aligned
// The rows without the colour memory (palette_walk.h's walk table): begun
// once a frame's memory is off, for its rows of rowPixels. AnswerWalkedFor
// answers a colour whose box had no list: from the list it makes, or as
// AnswerFor does.
void BeginWalkedRows(int32_t rowPixels);
int32_t AnswerWalkedFor(int32_t r, int32_t g, int32_t b, int32_t start);
extern int32_t gCandidateCount;
// The most candidates a colour memory record lists itself (more take a set).
const int32_t kListedCandidates = 4;
// Added to gCandidateCount when the candidates are at most
// kListedCandidates and in ascending order already (a list looked through
// whole), so that the record takes them as they stand.
const int32_t kAscendingCandidates = 0x100;
// When gCandidateCount is 0: the list the answer was found in, as a word
// of its place in the work space (the low halfword) and its length (above);
// a colour memory record keeps it (NearListRecord). Every entry within 15 of
// the colour is in the list, and it lasts the frame.
extern const uint32_t* gNearList;
// The word a record keeps: the list's place, its length less one (the byte
// above) and the sightings the record counts down from (the top byte), put
// in by adding gNearListAdded.
extern uint32_t gNearListAdded;
inline uint32_t NearListRecord() { return *gNearList + gNearListAdded; }
// Set by the mapping for 16-bit pixels, whose colours come back often: a
// short list looked through whole that holds more than kListedCandidates
// within 15 gives them all, for a set at once (when the work space has room
// for one), rather than its place for a look again at every sighting. The
// colours of 32-bit pixels come back too seldom for their sets to pay for
// the room the cell lists of the rest of the frame then lack.
extern bool gSetsAtOnce;
// Every entry of such a list within 15 of the scaled colour (r, g, b), in
// table order, into indices; their count.
int32_t Within15In(int32_t list, int32_t length, int32_t r, int32_t g, int32_t b, uint8_t* indices);

// The first of count indices at or after start, going round.
int32_t FirstFrom(const uint8_t* indices, int32_t count, int32_t start);

// A list of kIndexedLength entries or more (a quarter list, in table order)
// keeps before it, in kIndexBytes bytes, the position of its first entry at
// or after 4 k for each k, and after it the byte 0xFF, which no start passes:
// its first position at or after start is found a step from there at most,
// most often none.
// A shorter list is guessed into: table positions are drawn at random, so
// the entries spread evenly over 0 to 255 and start's share of the list is a
// good first guess, a step or two off.
const int32_t kIndexedLength = 12;
const int32_t kIndexShift = 2;
const int32_t kIndexBytes = 256 >> kIndexShift;
// A cell of this many near entries or more most often has quarter lists of
// kIndexedLength or more.
const int32_t kNearForIndexRoom = 3 * kIndexedLength;

// A list of a cell of many near entries, of 1 to gWholeListsBelow entries,
// is looked through whole, for every candidate of a colour, rather than
// from the start to the first within 15: worth its cost when colours are
// met again often. Set by the mapping, kWholeListsBelow (for 32-bit
// pixels, kWholeListsBelowOf32Bits) or 0.
extern uint32_t gWholeListsBelow;
const uint32_t kWholeListsBelow = kIndexedLength - 1;
// The colours of 32-bit pixels come back less often than those of 16-bit
// ones: a list pays for being looked through whole up to a shorter length
// (chosen on the benchmark scenes).
const uint32_t kWholeListsBelowOf32Bits = 9;
inline __attribute__((always_inline)) int32_t IndexedPositionFrom(const uint8_t* list, int32_t start) {
  int32_t low = list[(start >> kIndexShift) - kIndexBytes];
  while (list[low] < start) ++low;
  return low;
}
inline __attribute__((always_inline)) int32_t GuessedPositionFrom(const uint8_t* list, int32_t length, int32_t start) {
  int32_t low = (start * length) >> 8;
  while (low > 0 && list[low - 1] >= start) --low;
  while (low < length && list[low] < start) ++low;
  return low;
}
// The same stepping a pointer: fewer instructions in a search's own
// function, more in the loops that look a remembered colour's list again
// (whose registers are short), which keep the form above.
inline __attribute__((always_inline)) int32_t GuessedPositionByPointer(const uint8_t* list, int32_t length,
                                                                       int32_t start) {
  const uint8_t* at = list + ((start * length) >> 8);
  while (at != list && at[-1] >= start) --at;
  const uint8_t* end = list + length;
  while (at != end && *at < start) ++at;
  return static_cast<int32_t>(at - list);
}
inline __attribute__((always_inline)) int32_t FirstPositionFrom(const uint8_t* list, int32_t length, int32_t start) {
  return length >= kIndexedLength ? IndexedPositionFrom(list, start) : GuessedPositionFrom(list, length, start);
}

// Every entry of a list within 15, in its order, into indices; their
// count. Each entry is written and counted only when it is within 15, so
// that the loop has one branch an entry.
inline __attribute__((always_inline)) int32_t Within15Of(const uint8_t* list, int32_t length, const uint8_t* fromR,
                                                         const uint8_t* fromG, const uint8_t* fromB,
                                                         uint8_t* indices) {
  fromR = InRegister(fromR);
  fromG = InRegister(fromG);
  fromB = InRegister(fromB);
  uint8_t* to = indices;
  for (const uint8_t *at = list, *end = list + length; at != end; ++at) {
    int32_t i = *at;
    const uint8_t* entry = EntryColour(i);
    *to = static_cast<uint8_t>(i);
    to += SumOfChannels(entry, fromR, fromG, fromB) < kCloseEnough;
  }
  return static_cast<int32_t>(to - indices);
}

// The first of count indices (count > 0) in ascending order at or after
// start, going round: the first at or after start, else the first.
inline int32_t FirstAscendingFrom(const uint8_t* indices, int32_t count, int32_t start) {
  int32_t first = indices[0];
  const uint8_t* last = indices + count - 1;
  int32_t at = first;
  while (at < start && indices != last) at = *++indices;
  return at >= start ? at : first;
}

// The first entry of a list (table order) within 15, looking from the
// list's first position at or after the start, low, round; -1 when none is.
// The tables' addresses are taken as they are: a caller keeps them in
// registers (InRegister) for the loop and for what it does after.
inline __attribute__((always_inline)) int32_t FirstWithin15FromPosition(const uint8_t* list, int32_t length,
                                                                        int32_t low, const uint8_t* fromR,
                                                                        const uint8_t* fromG, const uint8_t* fromB) {
  // From there to the end, then from the beginning: two plain runs, each
  // tested for its end after an entry (one branch an entry). The first,
  // the one mostly taken, reads its next index only past its end's test,
  // so that its branch back fills its slot with that load (a
  // few hundred bytes more over the places it is inlined).
  const uint8_t* at = list + low;
  const uint8_t* end = list + length;
  if (at != end) {
    int32_t i = *at;
    for (;;) {
      const uint8_t* entry = EntryColour(i);
      if (SumOfChannels(entry, fromR, fromG, fromB) < kCloseEnough) return i;
      if (++at == end) break;
      i = *at;
    }
  }
  end = list + low;
  at = list;
  if (at != end) {
    do {
      const uint8_t* entry = EntryColour(*at);
      if (SumOfChannels(entry, fromR, fromG, fromB) < kCloseEnough) return *at;
    } while (++at != end);
  }
  return -1;
}

// The same from the start.
inline __attribute__((always_inline)) int32_t FirstWithin15From(const uint8_t* list, int32_t length, int32_t start,
                                                                const uint8_t* fromR, const uint8_t* fromG,
                                                                const uint8_t* fromB) {
  return FirstWithin15FromPosition(list, length, FirstPositionFrom(list, length, start), InRegister(fromR),
                                   InRegister(fromG), InRegister(fromB));
}

}  // namespace palette_parts
