// The 24-bit BMP screenshot writer.
#pragma once

#include <stdint.h>

// 1 when the file was created, 0 when there was no frame buffer or the open failed.
int32_t WriteScreenshot(const char* path);
