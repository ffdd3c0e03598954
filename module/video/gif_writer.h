// The animated GIF89a video file.
#pragma once

#include <stdint.h>

#include "module/core/capture_settings.h"

extern int32_t VideoFile;      // open video file, 0 when none
extern int32_t VideoStopFlag;  // set by GifWriteFrame, cleared by the controller

extern uint8_t GifFileHeader[32];
extern uint8_t GifFrameHeader[18];

// 1 when the file is open and its header written (a file whose header could
// not be written is removed again). The step must divide both
// 480 and 272 (1, 2, 4, 8 or 16; below 1 counts as 1), otherwise 0.
int32_t GifOpen(const char* path, int32_t step);
// 1 when the frame is written; 0 when no file is open, the step is not one
// of those above or there is no frame buffer. A write that fails ends the
// video: the trailer goes after the last complete frame, the file is closed
// and VideoFile is 0 again; the result is 0 then.
int32_t GifWriteFrame(int32_t step, ButtonMask stopMask);
// Writes the trailer (after the last complete frame, should the write at the
// end fail) and closes the file.
void GifClose();

// Puts VideoFile, VideoStopFlag and the header templates back to their
// state at module load. Does not close a file.
void ResetGifWriter();
