// Control side of the desktop kernel's thread manager: a simulated clock that
// only sceKernelDelayThread moves, a list of threads, and the hooks through
// which a runner brings a started thread to life and stops it again.
//
// The kernel never runs a thread by itself. sceKernelStartThread records the
// start and hands the thread to the starter hook; whoever installed that hook
// (the native runner, the emulator, a test) decides how the entry runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace kernel_sim {

// Error codes of the simulated thread manager (negative, as the kernel's are).
static const int kThreadErrorUnknownId = static_cast<int>(0x80020198u);
static const int kThreadErrorIllegalArgument = static_cast<int>(0x800200D2u);
static const int kThreadErrorAlreadyStarted = static_cast<int>(0x800201A6u);
static const int kThreadErrorNotSuspended = static_cast<int>(0x800201A5u);
static const int kThreadErrorAlreadySuspended = static_cast<int>(0x800201A4u);
static const int kThreadErrorCurrentThread = static_cast<int>(0x800201A2u);
static const int kThreadErrorUnknownListType = static_cast<int>(0x800200D8u);

struct SimThread {
  int id = 0;
  std::string name;
  // Entry point, kept opaque: a host function address for native code, a
  // guest address for the emulator.
  uintptr_t entry = 0;
  int priority = 0;
  int stackSize = 0;
  unsigned int attributes = 0;
  bool application = false;  // added from outside, not created by a module
  bool started = false;
  unsigned int argLength = 0;
  uintptr_t argPointer = 0;
  uint64_t startedAt = 0;  // simulated microseconds
  bool suspended = false;
  int suspendRequests = 0;  // every sceKernelSuspendThread naming it, refused ones too
  int suspendCount = 0;
  int resumeCount = 0;
};

// One suspension or resumption, in the order the kernel saw them.
struct ThreadEvent {
  enum Kind { kSuspend, kResume };
  Kind kind;
  int id;
  uint64_t time;  // simulated microseconds
};

// Back to the start state: clock at 0, no threads, no current thread (-1),
// no hooks, no stop time, creation succeeds, empty log.
void ResetThreads();

// ---------------------------------------------------------------------------
// Clock

uint64_t ClockMicroseconds();
// Calls to sceKernelDelayThread so far.
int DelayCount();

// Called after every sceKernelDelayThread has moved the clock, with the new
// time. The runner changes frames and buttons here.
using ClockHook = std::function<void(uint64_t nowMicroseconds)>;
void SetClockHook(ClockHook hook);

// Called once, from the sceKernelDelayThread that brings the clock to or past
// the stop time (after the clock hook). A native runner leaves the thread for
// good from here; an emulator stops the CPU. If the hook returns, the delay
// returns normally.
using StopHook = std::function<void()>;
void SetStopTime(uint64_t microseconds, StopHook hook);
bool StopTimeReached();

// ---------------------------------------------------------------------------
// Threads

// The thread the kernel considers running (sceKernelGetThreadId); -1: none.
void SetCurrentThread(int id);
int CurrentThread();

// A thread of the running application or system, added from outside.
// Returns its id.
int AddApplicationThread(const std::string& name);

// What sceKernelCreateThread does, with the entry as an opaque value.
int CreateThread(const char* name, uintptr_t entry, int priority, int stackSize,
                 unsigned int attributes);
// What sceKernelStartThread does, with the argument pointer as an opaque value.
int StartThread(int id, unsigned int argLength, uintptr_t argPointer);

// 0: creation works. Negative: every sceKernelCreateThread returns this.
void SetCreateThreadResult(int error);

// Called by sceKernelStartThread once the start is recorded. The hook gets a
// copy of the thread as it stands.
using StarterHook = std::function<void(const SimThread& thread)>;
void SetStarterHook(StarterHook hook);

const std::vector<SimThread>& Threads();
// The thread of that id, or null.
const SimThread* FindThread(int id);
// Id of the first thread of that name, or -1.
int FindThreadByName(const std::string& name);

const std::vector<ThreadEvent>& ThreadLog();
void ClearThreadLog();

}  // namespace kernel_sim
