// Control side of the desktop kernel: what tests, the desktop runner and the
// emulator set and observe around the kernel functions of psp_kernel.h.
//
// The simulated kernel keeps all of its state in one place; Reset() puts it
// back to the start state, so every test can begin clean.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace kernel_sim {

// Everything back to the start state: no open files, no memory stick root,
// no file fault, unlimited writes, 1 GiB free, zeroed video memory with a format-3 frame
// buffer at offset 0, no buttons held, no hooks, no seed override, every
// memory block free.
void Reset();

// ---------------------------------------------------------------------------
// Memory stick ("ms0:")

// The host folder that "ms0:/" names. Empty: every open fails.
void SetMemoryStickRoot(const std::string& folder);
const std::string& MemoryStickRoot();

// The host path for a "ms0:/..." path, or an empty string when the path does
// not name a place inside the memory stick (another device, "..", no root).
// Puts the bytes of every write into the host files first.
std::string HostPath(const char* pspPath);

// Plain writes gather per open file and reach the host file once anything
// else looks at a file (any other file call, a close, HostPath, the end of
// the program). Puts them into the host files now, for a reader of the host
// folder while files are open.
void FlushFiles();

// Bytes by which files may still grow, over all files together; a write
// beyond it falls short and returns the count that fitted. Bytes written
// over a file's existing bytes need no room. Negative: no limit.
void SetWriteLimit(int64_t bytes);
int64_t WriteLimit();

// The free space that the device control of "ms0:" reports.
void SetFreeSpace(uint64_t bytes);
// Fills the five-word record as the device control does: free bytes =
// word[2] * word[3] * word[4]. Exact for every value below 2^32 and for
// larger values that are multiples of the power of two needed to fit the
// first factor in 32 bits; otherwise the largest such multiple below.
void FillFreeSpaceRecord(uint32_t words[5]);

// Called when a file opened for writing is closed: its "ms0:/..." path as
// the module gave it and its final size in bytes.
using FileClosedHook = std::function<void(const std::string& path, uint64_t size)>;
void SetFileClosedHook(FileClosedHook hook);

// Number of file handles currently open, including handles that a pulled
// memory stick left stale (only closing frees them). The module lists no
// folders, so there are no other handles to count.
int OpenFileCount();

// ---------------------------------------------------------------------------
// Faults of the memory stick
//
// File calls are the calls of IoFileMgrForKernel (open, read, write, seek,
// close, remove, folder creation, device control), numbered from 0 in the
// order they are made since the last SetFileFault or Reset. One fault is
// planned at a time and strikes at the call of that number:
//   kFailCall   the call fails with an I/O error and does nothing; a failed
//               close still frees its handle, as a close on any system does
//   kShortWrite the call, if it is a write, puts only shortBytes of its data
//               into the file and reports that count; other calls go through
//   kStickFull  from this call on files may grow by shortBytes more in all,
//               as SetWriteLimit(shortBytes) does
//   kPullStick  the memory stick is pulled out: this call and every later
//               one fails with "no such device" until ReinsertStick, and
//               handles open at that moment stay stale even after it
struct FileFault {
  enum Kind { kNone, kFailCall, kShortWrite, kStickFull, kPullStick };
  Kind kind = kNone;
  int call = 0;
  int shortBytes = 0;
};
void SetFileFault(const FileFault& fault);
// File calls made since the fault was set.
int FileCallCount();
// Name of each file call made since the fault was set, in order.
const std::vector<const char*>& FileCallLog();
// True once the planned fault has struck.
bool FileFaultStruck();
// The memory stick is back: calls work again (stale handles stay stale).
void ReinsertStick();

// ---------------------------------------------------------------------------
// Display

// The simulated video memory (2 MiB). The emulator maps this host buffer at
// the handheld's video memory address and its uncached view.
static const size_t kVideoMemorySize = 2 * 1024 * 1024;
uint8_t* VideoMemory();

// Offset of the shown frame buffer inside video memory (default 0). An
// offset that leaves no room for a full 32-bit buffer of 512 x 272 pixels
// is refused (false) and the offset stays as it was.
static const size_t kLargestFrameBufferBytes = 512 * 272 * 4;
bool SetFrameBufferOffset(uint32_t offset);
uint32_t FrameBufferOffset();
// The shown frame buffer as a host pointer (VideoMemory() + offset).
uint8_t* FrameBuffer();

// Pixel format the display reports (default 3); any value is passed through.
void SetPixelFormat(int format);
// Buffer width the display reports (default 512).
void SetBufferWidth(int width);
// True: the display reports no frame buffer (a null address).
void SetNoFrameBuffer(bool none);

// ---------------------------------------------------------------------------
// Buttons

void SetButtons(uint32_t buttons);
uint32_t Buttons();
// Called at the start of every button read, before the Buttons word is
// taken; it may call SetButtons.
using ButtonReadHook = std::function<void()>;
void SetButtonReadHook(ButtonReadHook hook);
int ButtonReadCount();

// ---------------------------------------------------------------------------
// Random generator

// When set, this seed replaces the one passed to sceKernelUtilsMt19937Init.
void SetSeedOverride(uint32_t seed);
void ClearSeedOverride();
// The seed the last sceKernelUtilsMt19937Init actually used.
uint32_t LastSeedUsed();

// ---------------------------------------------------------------------------
// Kernel memory blocks

// The blocks handed out by sceKernelAllocPartitionMemory come from a fixed
// pool of this many blocks of at most this many bytes each.
static const int kMemoryBlockCount = 4;
static const uint32_t kMemoryBlockCapacity = 16 * 1024;
// True: every allocation fails.
void SetAllocationFailure(bool fail);
// What a fresh block holds before its owner writes it: this text repeated
// (default: the byte 0xA5 throughout).
void SetBlockLeftovers(const std::string& text);
// Blocks allocated and not yet freed.
int HeldMemoryBlocks();

// What the last allocation asked for.
struct AllocationRequest {
  int partition;
  std::string name;
  int type;
  uint32_t size;
};
const AllocationRequest& LastAllocation();

// The pool itself, for the emulator to map.
uint8_t* MemoryBlockPool();
static const size_t kMemoryBlockPoolSize = kMemoryBlockCount * kMemoryBlockCapacity;

}  // namespace kernel_sim
