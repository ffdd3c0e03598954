// The 24-bit BMP screenshot writer.
#pragma once

#include <stdint.h>

// 1 when the file was written; 0 when there was no frame buffer, the open
// failed, or a write failed (the unfinished file is removed then).
int32_t WriteScreenshot(const char* path);
