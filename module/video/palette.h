// Per-frame 256-colour table built by random sampling, and the pixel mapping.
#pragma once

#include <stdint.h>

extern uint8_t FramePalette[768];
extern int32_t FrameExposureLevel;
extern uint8_t LastScaledColour[3];

// Entries in the table; a search stops early at an entry closer than this.
static const int32_t kPaletteEntries = 256;
static const int32_t kCloseEnough = 16;

void SeedRandom(uint32_t seed);
int32_t NextRandom();
int32_t NearestPaletteIndex(const uint8_t* pixel, int32_t* distance);
int32_t BuildPalette();

// The mapping of a frame's pixels. BeginFrameMapping takes FramePalette and
// FrameExposureLevel as they are now; MapPixel then gives, for every pixel,
// the same index, the same LastScaledColour and the same one random draw as
// NearestPaletteIndex(pixel, null), remembering the colours already searched.
// Call BeginFrameMapping again whenever the table or the level changes.
void BeginFrameMapping();
int32_t MapPixel(const uint8_t* pixel);
// MapPixel for count pixels, advance bytes apart, from the first; their
// indices go to indices[0 .. count - 1]. LastScaledColour ends as the last
// pixel's.
void MapRow(const uint8_t* pixel, int32_t advance, int32_t count, uint8_t* indices);
