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

// |v - c| for v and c from 0 to 255, looked up as DifferenceFrom(c)[v].
extern uint8_t gDifference[2 * 256 - 1];
inline const uint8_t* DifferenceFrom(int32_t c) { return gDifference + 255 - c; }

// The mapping's work space for a frame, shared: the cell lists of the
// candidate search take bytes from the bottom, the candidate sets of the
// colour memory 32 bytes at a time from the top, so that a frame of few
// cells (a dark scene, a grey texture) keeps many sets and one of many
// cells (noise) many lists. Whichever finds no room does without.
const int32_t kArenaBytes = 36864;
const int32_t kSetBytes = 32;
extern uint32_t gArena[kArenaBytes / 4];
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
// The answer for LastScaledColour and a start. When the search found every
// candidate, they are in gCandidate[0 .. gCandidateCount - 1]; otherwise
// gCandidateCount is 0 (a cell of many close entries, answered by looking
// from the start only).
int32_t AnswerFrom(int32_t start);
extern uint8_t gCandidate[kPaletteEntries];
extern int32_t gCandidateCount;
// Every entry within 15 of LastScaledColour into a set of 256 bits, for a
// colour whose search stopped at the first; the count of them.
int32_t AllWithin15(uint32_t* set);

// The first of count indices at or after start, going round.
int32_t FirstFrom(const uint8_t* indices, int32_t count, int32_t start);

}  // namespace palette_parts
