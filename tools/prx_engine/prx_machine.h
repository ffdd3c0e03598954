// The emulated handheld inside PrxEngine: CPU, guest memory map, the kernel
// call table and the counters. Shared by the engine and the kernel calls.
#pragma once

#include <stdint.h>
#include <unicorn/unicorn.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "tools/prx_engine/prx_engine.h"
#include "tools/prx_engine/prx_loader.h"

// One kernel function the module may import, bound through the NID table.
struct KernelCall {
  const char* library;
  uint32_t nid;
  const char* name;
  uint32_t (*serve)(PrxEngine::Machine& m);  // result for $v0
};
const std::vector<KernelCall>& KernelCalls();
// The call of that library and NID, or null.
const KernelCall* FindKernelCall(const std::string& library, uint32_t nid);

struct GuestRegion {
  uint32_t address;
  uint32_t size;
  uint8_t* host;
  const char* name;
};

struct PrxEngine::Machine {
  uc_engine* cpu = nullptr;
  LoadedModule module;
  uint32_t moduleBase = PrxEngine::kModuleBase;
  std::vector<GuestRegion> regions;
  std::vector<const KernelCall*> trapCalls;  // trap slot k + 1 serves trapCalls[k]
  std::vector<uint8_t> trapPage;
  std::vector<uint8_t> loaderStack;
  std::vector<uint8_t> threadStack;
  uint32_t threadStackBase = 0;  // lowest address of the thread's stack
  uint32_t threadStackTop = 0;
  uint32_t lowestCallSp = 0;     // lowest $sp the thread had at a kernel call
  bool started = false;
  int startResult = 0;

  // The thread module_start started, if any.
  bool threadPending = false;
  int threadId = -1;
  uint32_t threadEntry = 0;
  uint32_t threadArgLength = 0;
  uint32_t threadArgPointer = 0;
  uint32_t threadStackSize = 0;

  // Guest state of the kernel's strtok.
  uint32_t strtokNext = 0;

  // Counters and the open capture span.
  PrxRunStats stats;
  // With CAPTURE_PRX_PROFILE set to a file name: instructions per block of
  // the module (offset from its base), written to that file at the end.
  std::unordered_map<uint32_t, uint64_t> profile;
  const char* profilePath = nullptr;
  // Instructions since the last kernel call and since the last sleep, and
  // the limits past which the module counts as hung.
  uint64_t sinceKernelCall = 0;
  uint64_t sinceSleep = 0;
  uint64_t kernelCallLimit = PrxEngine::kDefaultInstructionsWithoutKernelCall;
  uint64_t sleepLimit = PrxEngine::kDefaultInstructionsWithoutSleep;
  uint64_t callsSinceSleep = 0;
  uint64_t callsWithoutSleepLimit = PrxEngine::kDefaultKernelCallsWithoutSleep;
  bool spanOpen = false;
  PrxCaptureStats span;
  uint64_t spanInstructions = 0;
  uint64_t spanKernelCalls = 0;
  int spanFile = 0;  // the file the span opened for writing

  // Why the run stopped, when it failed.
  std::string failure;
  bool memoryFault = false;
  uint64_t faultAddress = 0;
  bool faultWrite = false;

  // Register access; arguments follow the kernel's convention: a0 to a3,
  // then t0 to t3.
  uint32_t Reg(int reg) const;
  void SetReg(int reg, uint32_t value);
  uint32_t Arg(int index) const;

  // Host view of [address, address + length) when it lies inside one guest
  // region; null otherwise.
  uint8_t* Host(uint32_t address, uint32_t length) const;
  // Bytes from address to the end of its region (0 when unmapped).
  uint32_t Room(uint32_t address) const;
  // Guest address of a host pointer inside a region; 0 when outside.
  uint32_t Guest(const void* host) const;
  // A zero-terminated string at address, or null.
  const char* String(uint32_t address) const;

  // Stops the CPU with a message.
  void Fail(const std::string& message);
  // A kernel call was passed an address it cannot use: stops the run.
  void BadPointer(const char* call, uint32_t address);

  // Capture spans, driven by the kernel calls that bound them.
  void OpenSpan();
  void CloseSpan();
  void NoteWriteOpen(const char* path, int fd);
  void NoteClose(int fd);
};
