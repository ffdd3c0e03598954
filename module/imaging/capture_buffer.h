// The buffer of the capture being written. The capture thread writes one
// capture at a time, and each starts on it afresh:
// - a screenshot: its rows on their way to the file, eight at a time;
// - a video frame: at the start the code sub-block being built, at the end
//   the palette indices of the row being sent;
// - the exposure analysis at the start of either: its counts.
#pragma once

#include <stdint.h>

static const int32_t kCaptureBufferBytes = 8 * 480 * 3;  // eight screenshot rows
// A video frame's row of palette indices: the buffer's last 480 bytes.
static const int32_t kFrameIndicesAt = kCaptureBufferBytes - 480;

extern uint8_t CaptureBuffer[kCaptureBufferBytes];
