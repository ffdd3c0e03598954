#include "module/video/palette_memory.h"

namespace palette_parts {

ColourMemory gMemory[kMemorySize];

void ForgetColours() {
  for (int32_t i = 0; i < kMemorySize; ++i) gMemory[i].tag = 0;
}

}  // namespace palette_parts
