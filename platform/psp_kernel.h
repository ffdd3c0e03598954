// The handheld kernel as the capture module sees it: every kernel function the
// module calls, under its published name. Library and NID of each function are
// listed once, in psp_kernel_imports.def.
//
// Three builds implement this header:
//   - the handheld build links against PRX import stubs (the real kernel);
//   - the desktop build links against platform/desktop (a simulated kernel);
//   - the emulator serves the handheld build's calls from that same
//     desktop kernel.
#pragma once

#include <stddef.h>
#include <stdint.h>

// True when compiled for the handheld (MIPS, freestanding).
#if defined(__mips__)
#define CAPTURE_HANDHELD 1
#else
#define CAPTURE_HANDHELD 0
#endif

// Adding this to a video-memory address gives its uncached view on the
// handheld. The desktop frame buffer is ordinary memory and has no such view.
#if CAPTURE_HANDHELD
static const uintptr_t kUncachedViewOffset = 0x40000000u;
#else
static const uintptr_t kUncachedViewOffset = 0;
#endif

// Entry point of a kernel thread: argument length and argument pointer.
typedef int (*KernelThreadEntry)(unsigned int argLength, void* argPointer);

// The controller service's 16-byte state record.
struct CtrlRecord {
  uint32_t timeStamp;
  uint32_t buttons;  // held buttons, bits as in the configuration's button table
  uint8_t analogX;
  uint8_t analogY;
  uint8_t reserved[6];
};

// State of the kernel's MT19937 generator: a position and 624 state words.
struct Mt19937Context {
  uint32_t count;
  uint32_t state[624];
};

// Open flags and the one device-control command the module uses.
enum : int {
  kIoReadOnly = 0x0001,
  kIoWriteOnly = 0x0002,
  kIoCreate = 0x0200,
  kIoTruncate = 0x0400,
  kIoExclusive = 0x0800,  // with kIoCreate: fail when the file exists
};
// sceIoLseek32: offsets count from the start of the file.
static const int kIoSeekSet = 0;
static const unsigned int kDevctlGetFreeSpace = 0x02425818u;
// sceKernelGetThreadmanIdList: the list type that names threads.
static const int kThreadmanListThread = 1;
// sceKernelAllocPartitionMemory: block placed at the low end of the partition.
static const int kAllocLow = 0;

#ifdef __cplusplus
extern "C" {
#endif

// sceDisplay_driver
int sceDisplayGetFrameBuf(void** address, int* bufferWidth, int* pixelFormat, int* scratch);

// sceCtrl_driver
int sceCtrlPeekBufferPositive(CtrlRecord* record, int count);

// IoFileMgrForKernel
int sceIoOpen(const char* path, int flags, int mode);
int sceIoRead(int fd, void* data, int size);
int sceIoWrite(int fd, const void* data, int size);
int sceIoClose(int fd);
int sceIoLseek32(int fd, int offset, int whence);
int sceIoRemove(const char* path);
int sceIoMkdir(const char* path, int mode);
int sceIoDevctl(const char* device, unsigned int command, void* input, int inputLength,
                void* output, int outputLength);

// UtilsForKernel
int sceKernelUtilsMt19937Init(Mt19937Context* context, uint32_t seed);
uint32_t sceKernelUtilsMt19937UInt(Mt19937Context* context);

// ThreadManForKernel
int sceKernelCreateThread(const char* name, KernelThreadEntry entry, int priority,
                          int stackSize, unsigned int attributes, void* options);
int sceKernelStartThread(int id, unsigned int argLength, void* argPointer);
int sceKernelGetThreadId(void);
int sceKernelGetThreadmanIdList(int type, int* ids, int capacity, int* count);
int sceKernelSuspendThread(int id);
int sceKernelResumeThread(int id);
int sceKernelDelayThread(unsigned int microseconds);

// SysMemForKernel
int sceKernelAllocPartitionMemory(int partition, const char* name, int type,
                                  unsigned int size, void* address);
void* sceKernelGetBlockHeadAddr(int block);
int sceKernelFreePartitionMemory(int block);

#ifdef __cplusplus
}
#endif

// SysclibForKernel: the standard C functions of these names. The handheld
// build imports them from the kernel; the desktop build uses the C library's.
#if CAPTURE_HANDHELD
extern "C" {
char* strstr(const char* text, const char* word);
char* strtok(char* text, const char* delimiters);
long strtol(const char* text, char** end, int base);
char* strcpy(char* target, const char* source);
char* strchr(const char* text, int c);
int sprintf(char* target, const char* format, ...);
void* memset(void* target, int value, size_t count);
}
#else
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif
