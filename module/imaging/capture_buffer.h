// The buffer of the capture being written. The capture thread writes one
// capture at a time, and each starts on it afresh:
// - a video frame: at the start the code sub-block being built, at the end
//   the palette indices of the row being sent;
// - the exposure analysis at the start of a screenshot or a video frame:
//   its counts.
#pragma once

#include <stdint.h>

// The exposure counts take the most: 768 halfwords.
static const int32_t kCaptureBufferBytes = 768 * 2;
// A video frame's row of palette indices: the buffer's last 480 bytes.
static const int32_t kFrameIndicesAt = kCaptureBufferBytes - 480;

extern uint8_t CaptureBuffer[kCaptureBufferBytes];
