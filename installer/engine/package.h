// Where the capture module sits inside the installer's own executable.
#pragma once

#include <cstdint>

// File offset at which the module begins: the installer's executable is
// exactly this long, and the module runs from here to the end of the file.
const int32_t ModuleOffset = 483328;  // 0x76000
