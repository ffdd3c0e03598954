// The module's frame: its information record and the two entry points the
// loader calls.
#include "module/core/module_frame.h"

#include "module/core/capture_thread.h"

#if CAPTURE_HANDHELD
// Bounds that the handheld link provides.
extern "C" char _gp[];
extern "C" char __lib_ent_top[];
extern "C" char __lib_ent_bottom[];
extern "C" char __lib_stub_top[];
extern "C" char __lib_stub_bottom[];
#define MODULE_INFO_SECTION __attribute__((section(".rodata.sceModuleInfo"), used))
#define MODULE_ADDRESS(symbol) (symbol)
#else
#define MODULE_INFO_SECTION
#define MODULE_ADDRESS(symbol) 0
#endif

extern "C" {

MODULE_INFO_SECTION const ModuleInfoRecord module_info = {
    kModuleAttributes,
    {0x00, 0x01},
    "Capture",  // the rest of the 28-byte field is zero
    MODULE_ADDRESS(_gp),
    MODULE_ADDRESS(__lib_ent_top),
    MODULE_ADDRESS(__lib_ent_bottom),
    MODULE_ADDRESS(__lib_stub_top),
    MODULE_ADDRESS(__lib_stub_bottom),
};

int module_start(unsigned int argLength, void* argPointer) {
  int thread = sceKernelCreateThread(kCaptureThreadName, CaptureThread, kCaptureThreadPriority,
                                     kCaptureThreadStackSize, kCaptureThreadAttributes, 0);
  if (thread >= 0) sceKernelStartThread(thread, argLength, argPointer);
  return 0;
}

// The capture thread keeps running: the module is never unloaded.
int module_stop(unsigned int argLength, void* argPointer) {
  (void)argLength;
  (void)argPointer;
  return 0;
}

}  // extern "C"
