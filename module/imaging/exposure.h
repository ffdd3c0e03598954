// Exposure level of the current frame: the channel value stretched to full scale.
#pragma once

#include <stdint.h>

// Returns W, 142 to 255.
int32_t ComputeExposureLevel();

// min(c * 256 / W, 255): the scaling both capture writers apply per channel.
static inline int32_t ScaleChannel(int32_t c, int32_t level) {
  int32_t v = c * 256 / level;
  return v > 255 ? 255 : v;
}
