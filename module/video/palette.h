// Per-frame 256-colour table built by random sampling, and the pixel mapping.
#pragma once

#include <stdint.h>

extern uint8_t FramePalette[768];
extern int32_t FrameExposureLevel;
extern uint8_t LastScaledColour[3];

void SeedRandom(uint32_t seed);
int32_t NextRandom();
int32_t NearestPaletteIndex(const uint8_t* pixel, int32_t* distance);
int32_t BuildPalette();
