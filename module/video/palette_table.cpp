// Table building's question for each of its 8,191 samples: is some entry
// within the threshold (sample number / 1,024, so 0 to 7) of the sample's
// scaled colour? Only entries whose red lies within the threshold can be,
// so the table is kept in one list per red value, updated as entries are
// replaced, and only those reds are looked at. The black entries the table
// starts with are one colour: they are counted, not listed, so that a
// sample of little red does not walk through up to 256 of them.
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int16_t kNoEntry = -1;
int16_t gRedHead[256];  // first entry of each red value
int16_t gRedNext[kPaletteEntries];
int16_t gRedPrev[kPaletteEntries];
bool gStartingBlack[kPaletteEntries];  // still the black the table started with
int32_t gStartingBlackCount = 0;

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

// True when some entry of the red value lies within the room by green and
// blue alone.
bool EntryWithinAtRed(int32_t red, int32_t room, const uint8_t* fromG, const uint8_t* fromB) {
  for (int32_t i = gRedHead[red]; i != kNoEntry; i = gRedNext[i]) {
    const uint8_t* entry = FramePalette + 3 * i;
    if (fromG[entry[1]] + fromB[entry[2]] <= room) return true;
  }
  return false;
}

}  // namespace

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  for (int32_t v = 0; v < 256; ++v) gRedHead[v] = kNoEntry;
  for (int32_t i = 0; i < kPaletteEntries; ++i) gStartingBlack[i] = true;
  gStartingBlackCount = kPaletteEntries;
}

void ReplaceEntry(int32_t i) {
  if (gStartingBlack[i]) {
    gStartingBlack[i] = false;
    --gStartingBlackCount;
  } else {
    UnlinkByRed(i);
  }
  uint8_t* entry = FramePalette + 3 * i;
  entry[0] = LastScaledColour[0];
  entry[1] = LastScaledColour[1];
  entry[2] = LastScaledColour[2];
  LinkByRed(i);
}

// Reds are looked at from the colour's own outwards, where the most room is
// left for green and blue.
bool EntryWithin(int32_t limit) {
  int32_t r = LastScaledColour[0];
  if (gStartingBlackCount != 0 && r + LastScaledColour[1] + LastScaledColour[2] <= limit) return true;
  const uint8_t* fromG = DifferenceFrom(LastScaledColour[1]);
  const uint8_t* fromB = DifferenceFrom(LastScaledColour[2]);
  if (EntryWithinAtRed(r, limit, fromG, fromB)) return true;
  for (int32_t dr = 1; dr <= limit; ++dr) {
    if (r - dr >= 0 && EntryWithinAtRed(r - dr, limit - dr, fromG, fromB)) return true;
    if (r + dr <= 255 && EntryWithinAtRed(r + dr, limit - dr, fromG, fromB)) return true;
  }
  return false;
}

}  // namespace palette_parts
