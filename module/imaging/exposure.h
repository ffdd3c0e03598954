// Exposure level of the current frame: the channel value stretched to full scale.
#pragma once

#include <stdint.h>

// Exposure levels ComputeExposureLevel can return.
static const int32_t kLowestExposureLevel = 142;
static const int32_t kHighestExposureLevel = 255;

// Returns W, 142 to 255. Without a frame buffer: 255, which leaves every
// channel as it is.
int32_t ComputeExposureLevel();

// min(c * 256 / W, 255): the scaling both capture writers apply per channel.
static inline int32_t ScaleChannel(int32_t c, int32_t level) {
  int32_t v = c * 256 / level;
  return v > 255 ? 255 : v;
}

// The scaling of every channel value 0 to 255 at one level.
void BuildScaleTable(int32_t level, uint8_t table[256]);
