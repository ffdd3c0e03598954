// The animated GIF89a video file.
#pragma once

#include <stdint.h>

#include "module/core/capture_settings.h"

extern int32_t VideoFile;      // open video file, 0 when none
extern int32_t VideoStopFlag;  // set by GifWriteFrame, cleared by the controller

int32_t GifOpen(const char* path, int32_t step);
int32_t GifWriteFrame(int32_t step, ButtonMask stopMask);
void GifClose();
