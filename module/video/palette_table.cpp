// Table building's question for each of its 8,191 samples: is some entry
// within the threshold (sample number / 1,024, so 0 to 7) of the sample's
// scaled colour? Only entries whose red and green each lie within the
// threshold can be, so the table is kept in one list per square of 8 x 8
// red and green values, updated as entries are replaced, and only the one
// to four squares the threshold reaches are looked at (lists by red alone
// grow long where many entries share a red, as 0 and 255 in saturated
// pictures). The black entries the table
// starts with are one colour: they are counted, not listed, so that a
// sample of little red does not walk through up to 256 of them.
#include "module/video/palette_parts.h"
#include "platform/psp_kernel.h"

namespace palette_parts {

namespace {

const int16_t kNoEntry = -1;
const int32_t kSquareShift = 3;  // 8 values a side
const int32_t kSquaresPerSide = 256 >> kSquareShift;
int16_t gSquareHead[kSquaresPerSide * kSquaresPerSide];  // first entry of each square

int32_t SquareOf(const uint8_t* colour) {
  return ((colour[0] >> kSquareShift) * kSquaresPerSide) + (colour[1] >> kSquareShift);
}
int16_t gSquareNext[kPaletteEntries];
int16_t gSquarePrev[kPaletteEntries];
bool gStartingBlack[kPaletteEntries];  // still the black the table started with
int32_t gStartingBlackCount = 0;

void LinkBySquare(int32_t i) {
  int32_t square = SquareOf(FramePalette + 3 * i);
  gSquarePrev[i] = kNoEntry;
  gSquareNext[i] = gSquareHead[square];
  if (gSquareHead[square] != kNoEntry) gSquarePrev[gSquareHead[square]] = static_cast<int16_t>(i);
  gSquareHead[square] = static_cast<int16_t>(i);
}

void UnlinkBySquare(int32_t i) {
  if (gSquarePrev[i] != kNoEntry)
    gSquareNext[gSquarePrev[i]] = gSquareNext[i];
  else
    gSquareHead[SquareOf(FramePalette + 3 * i)] = gSquareNext[i];
  if (gSquareNext[i] != kNoEntry) gSquarePrev[gSquareNext[i]] = gSquarePrev[i];
}

// True when some entry of the square lies within the limit.
bool EntryWithinInSquare(int32_t square, int32_t limit, const uint8_t* fromR, const uint8_t* fromG,
                         const uint8_t* fromB) {
  for (int32_t i = gSquareHead[square]; i != kNoEntry; i = gSquareNext[i]) {
    const uint8_t* entry = FramePalette + 3 * i;
    if (fromR[entry[0]] + fromG[entry[1]] + fromB[entry[2]] <= limit) return true;
  }
  return false;
}

}  // namespace

void ClearTable() {
  memset(FramePalette, 0, sizeof(FramePalette));
  for (int32_t v = 0; v < kSquaresPerSide * kSquaresPerSide; ++v) gSquareHead[v] = kNoEntry;
  for (int32_t i = 0; i < kPaletteEntries; ++i) gStartingBlack[i] = true;
  gStartingBlackCount = kPaletteEntries;
}

void ReplaceEntry(int32_t i) {
  if (gStartingBlack[i]) {
    gStartingBlack[i] = false;
    --gStartingBlackCount;
  } else {
    UnlinkBySquare(i);
  }
  uint8_t* entry = FramePalette + 3 * i;
  entry[0] = LastScaledColour[0];
  entry[1] = LastScaledColour[1];
  entry[2] = LastScaledColour[2];
  LinkBySquare(i);
}

bool EntryWithin(int32_t limit) {
  int32_t r = LastScaledColour[0], g = LastScaledColour[1], b = LastScaledColour[2];
  if (gStartingBlackCount != 0 && r + g + b <= limit) return true;
  const uint8_t* fromR = DifferenceFrom(r);
  const uint8_t* fromG = DifferenceFrom(g);
  const uint8_t* fromB = DifferenceFrom(b);
  int32_t rLow = (r - limit < 0 ? 0 : r - limit) >> kSquareShift;
  int32_t rHigh = (r + limit > 255 ? 255 : r + limit) >> kSquareShift;
  int32_t gLow = (g - limit < 0 ? 0 : g - limit) >> kSquareShift;
  int32_t gHigh = (g + limit > 255 ? 255 : g + limit) >> kSquareShift;
  for (int32_t sr = rLow; sr <= rHigh; ++sr)
    for (int32_t sg = gLow; sg <= gHigh; ++sg)
      if (EntryWithinInSquare(sr * kSquaresPerSide + sg, limit, fromR, fromG, fromB)) return true;
  return false;
}

}  // namespace palette_parts
