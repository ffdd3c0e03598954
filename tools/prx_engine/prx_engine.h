// Runs a handheld module file (.prx) on an emulated MIPS CPU (unicorn) and
// serves its kernel calls from the desktop kernel, the same one the native
// build of the module runs on.
//
// Guest memory: the module in kernel RAM, the thread stacks with an unmapped
// guard page below each, the kernel's memory block pool, the video memory at
// 0x04000000 and its uncached view at 0x44000000 (one host buffer, mapped
// twice), and a page of trap slots that the import stubs jump to.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

// Work done from a frame-buffer query to the pause after it (or, for a
// screenshot, to the closing of its file): one screenshot, the opening of a
// video, or one video frame.
struct PrxCaptureStats {
  std::string kind;  // "screenshot", "video start" or "video frame"
  std::string path;  // the file opened for writing in it, if any
  uint64_t instructions = 0;
  uint64_t kernelCalls = 0;
  uint64_t writes = 0;  // sceIoWrite calls among the kernel calls
};

struct PrxRunStats {
  uint64_t instructions = 0;
  uint64_t kernelCalls = 0;
  std::vector<PrxCaptureStats> captures;
  uint32_t threadStackSize = 0;
  uint32_t deepestStack = 0;  // bytes of its stack the module thread has used
};

class PrxEngine {
 public:
  PrxEngine();
  ~PrxEngine();
  PrxEngine(const PrxEngine&) = delete;
  PrxEngine& operator=(const PrxEngine&) = delete;

  // Where the module is placed (page-aligned, in kernel RAM, 0x88000000 to
  // 0x8FFFFFFF); set before loading. Default kModuleBase.
  bool SetModuleBase(uint32_t base);

  // A module that runs more than this many instructions without calling the
  // kernel, or without sleeping (the simulated clock moves only when the
  // module sleeps), or makes more than this many kernel calls without
  // sleeping, is stopped with a message naming the address it was at: it
  // has hung. The defaults leave a recording at full size ample room (a
  // frame takes about 66 million instructions and 164,000 kernel calls).
  static const uint64_t kDefaultInstructionsWithoutKernelCall = 100000000;
  static const uint64_t kDefaultInstructionsWithoutSleep = 1000000000;
  static const uint64_t kDefaultKernelCallsWithoutSleep = 1000000;
  void SetHangLimits(uint64_t withoutKernelCall, uint64_t withoutSleep,
                     uint64_t callsWithoutSleep = kDefaultKernelCallsWithoutSleep);

  // Reads, places, relocates and binds the module. False with a one-line
  // message (an unknown kernel function is named by library and NID).
  bool Load(const std::string& path, std::string* error);
  bool LoadImage(const std::vector<uint8_t>& file, std::string* error);

  // Runs module_start(0, null) to its return and keeps its result. A thread
  // it starts is run by Run().
  bool Start(std::string* error);
  int StartResult() const;
  // True once module_start has started a thread that Run() has not run yet.
  bool ThreadPending() const;

  // Runs the started module thread until the desktop kernel's clock reaches
  // stopMicroseconds (the engine installs the kernel's stop hook). False with
  // a message when the module faults, overflows its stack, passes the kernel
  // a bad address or returns from its thread.
  bool Run(uint64_t stopMicroseconds, std::string* error);

  const PrxRunStats& Stats() const;

  // Guest addresses the engine uses.
  static const uint32_t kModuleBase = 0x88800000;
  static const uint32_t kVideoMemory = 0x04000000;
  static const uint32_t kVideoMemoryUncached = 0x44000000;

  struct Machine;

 private:
  std::unique_ptr<Machine> machine_;
};
