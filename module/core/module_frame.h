// The module's identity and entry points, as the module loader sees them.
#pragma once

#include <stdint.h>

#include "platform/psp_kernel.h"

// Module attributes: kernel mode.
static const uint16_t kModuleAttributes = 0x1000;
static const int kModuleNameCapacity = 28;

// Addresses in the module information record: 32 bits on the handheld,
// where the linker fills them; plain zero words on the desktop.
#if CAPTURE_HANDHELD
typedef const void* ModuleAddress;
#else
typedef uint32_t ModuleAddress;
#endif

// The 52-byte module information record.
struct ModuleInfoRecord {
  uint16_t attributes;
  uint8_t version[2];
  char name[kModuleNameCapacity];
  ModuleAddress gp;
  ModuleAddress exportTableStart;
  ModuleAddress exportTableEnd;
  ModuleAddress importTableStart;
  ModuleAddress importTableEnd;
};
static_assert(sizeof(ModuleInfoRecord) == 52, "module information record is 52 bytes");

extern "C" {
extern const ModuleInfoRecord module_info;
int module_start(unsigned int argLength, void* argPointer);
int module_stop(unsigned int argLength, void* argPointer);
}
