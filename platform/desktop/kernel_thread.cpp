// ThreadManForKernel of the desktop kernel: a simulated clock, a thread list
// and the suspension bookkeeping. Threads are never run here; see
// kernel_sim_threads.h for how a started thread comes to life.
#include "platform/desktop/kernel_sim_threads.h"

#include "platform/psp_kernel.h"

namespace kernel_sim {
namespace {

// Ids handed out to threads: small, positive and distinct from 0.
const int kFirstThreadId = 0x1001;

// Priorities a thread may be created with, and the smallest stack.
const int kLowestPriority = 126;
const int kHighestPriority = 1;
const int kSmallestStack = 0x200;

struct ThreadManager {
  uint64_t clock = 0;
  int delayCount = 0;
  ClockHook clockHook;
  bool stopSet = false;
  bool stopReached = false;
  uint64_t stopTime = 0;
  StopHook stopHook;
  int currentThread = -1;
  int nextId = kFirstThreadId;
  int createResult = 0;
  StarterHook starterHook;
  std::vector<SimThread> threads;
  std::vector<ThreadEvent> log;
};

ThreadManager& Manager() {
  static ThreadManager manager;
  return manager;
}

// The pointer leads into the vector, so it must not be used after AddThread, whose push_back may
// move the elements.
SimThread* FindMutable(int id) {
  for (SimThread& thread : Manager().threads) {
    if (thread.id == id) return &thread;
  }
  return nullptr;
}

int AddThread(const std::string& name, uintptr_t entry, int priority, int stackSize,
              unsigned int attributes, bool application) {
  ThreadManager& m = Manager();
  SimThread thread;
  // Ids count up from 0x1001 and no thread leaves the list before ResetThreads, so an id is not
  // handed out twice between resets.
  thread.id = m.nextId++;
  thread.name = name;
  thread.entry = entry;
  thread.priority = priority;
  thread.stackSize = stackSize;
  thread.attributes = attributes;
  thread.application = application;
  m.threads.push_back(thread);
  return thread.id;
}

}  // namespace

void ResetThreads() { Manager() = ThreadManager(); }

uint64_t ClockMicroseconds() { return Manager().clock; }
int DelayCount() { return Manager().delayCount; }
void SetClockHook(ClockHook hook) { Manager().clockHook = std::move(hook); }

// Arms the stop anew even if an earlier one has fired. A time that already lies in the past goes
// unnoticed here; the next sceKernelDelayThread runs the hook.
void SetStopTime(uint64_t microseconds, StopHook hook) {
  ThreadManager& m = Manager();
  m.stopSet = true;
  m.stopReached = false;
  m.stopTime = microseconds;
  m.stopHook = std::move(hook);
}

bool StopTimeReached() { return Manager().stopReached; }

void SetCurrentThread(int id) { Manager().currentThread = id; }
int CurrentThread() { return Manager().currentThread; }

// Goes straight to AddThread, so neither CreateThread's argument checks nor a forced creation
// error apply, and the entry stays 0.
int AddApplicationThread(const std::string& name) {
  return AddThread(name, 0, 0x20, 0x4000, 0, true);
}

int CreateThread(const char* name, uintptr_t entry, int priority, int stackSize,
                 unsigned int attributes) {
  ThreadManager& m = Manager();
  // The forced error comes before the argument checks, so even a malformed call returns it. Zero
  // or a positive value leaves creation working.
  if (m.createResult < 0) return m.createResult;
  // The limits themselves are allowed: priorities 1 and 126 and a stack of 0x200 pass, while 0,
  // 127 and 0x1FF are refused.
  if (name == nullptr || entry == 0 || priority < kHighestPriority ||
      priority > kLowestPriority || stackSize < kSmallestStack) {
    return kThreadErrorIllegalArgument;
  }
  return AddThread(name, entry, priority, stackSize, attributes, false);
}

int StartThread(int id, unsigned int argLength, uintptr_t argPointer) {
  SimThread* thread = FindMutable(id);
  if (thread == nullptr) return kThreadErrorUnknownId;
  // Nothing here clears the flag again, so a thread can be started once between resets.
  if (thread->started) return kThreadErrorAlreadyStarted;
  // The start is recorded before the hook runs, so a hook that looks the thread up finds it
  // started, and a second start from inside the hook is refused.
  thread->started = true;
  thread->argLength = argLength;
  thread->argPointer = argPointer;
  thread->startedAt = Manager().clock;
  // The hook may add threads, so it gets a copy rather than a reference into
  // the list.
  SimThread copy = *thread;
  if (Manager().starterHook) Manager().starterHook(copy);
  return 0;
}

void SetCreateThreadResult(int error) { Manager().createResult = error; }
void SetStarterHook(StarterHook hook) { Manager().starterHook = std::move(hook); }

const std::vector<SimThread>& Threads() { return Manager().threads; }

const SimThread* FindThread(int id) { return FindMutable(id); }

int FindThreadByName(const std::string& name) {
  for (const SimThread& thread : Manager().threads) {
    if (thread.name == name) return thread.id;
  }
  return -1;
}

const std::vector<ThreadEvent>& ThreadLog() { return Manager().log; }
void ClearThreadLog() { Manager().log.clear(); }

}  // namespace kernel_sim

using kernel_sim::Manager;

extern "C" {

int sceKernelCreateThread(const char* name, KernelThreadEntry entry, int priority,
                          int stackSize, unsigned int attributes, void* options) {
  (void)options;
  return kernel_sim::CreateThread(name, reinterpret_cast<uintptr_t>(entry), priority,
                                  stackSize, attributes);
}

int sceKernelStartThread(int id, unsigned int argLength, void* argPointer) {
  return kernel_sim::StartThread(id, argLength, reinterpret_cast<uintptr_t>(argPointer));
}

int sceKernelGetThreadId(void) { return Manager().currentThread; }

// Writes the first `capacity` ids in creation order and reports how many
// threads there are in all, which may be more than were written.
int sceKernelGetThreadmanIdList(int type, int* ids, int capacity, int* count) {
  if (type != kThreadmanListThread) return kernel_sim::kThreadErrorUnknownListType;
  if (ids == nullptr || count == nullptr || capacity < 0) {
    return kernel_sim::kThreadErrorIllegalArgument;
  }
  const std::vector<kernel_sim::SimThread>& threads = Manager().threads;
  int total = static_cast<int>(threads.size());
  // With five threads and a capacity of 3, three ids are written and the count says 5, which tells
  // the caller that its array was too short. A capacity of 0 just asks for the count, though ids
  // must still not be null.
  for (int i = 0; i < total && i < capacity; ++i) ids[i] = threads[i].id;
  *count = total;
  return 0;
}

int sceKernelSuspendThread(int id) {
  kernel_sim::SimThread* thread = kernel_sim::FindMutable(id);
  if (thread == nullptr) return kernel_sim::kThreadErrorUnknownId;
  // Counted ahead of the refusals, so suspendRequests minus suspendCount is the number of refused
  // attempts on this thread.
  thread->suspendRequests++;
  if (id == Manager().currentThread) return kernel_sim::kThreadErrorCurrentThread;
  // Suspensions do not nest: a second one is refused, and a single resume sets the thread going
  // again. Refused calls do not reach the log.
  if (thread->suspended) return kernel_sim::kThreadErrorAlreadySuspended;
  thread->suspended = true;
  thread->suspendCount++;
  Manager().log.push_back({kernel_sim::ThreadEvent::kSuspend, id, Manager().clock});
  return 0;
}

int sceKernelResumeThread(int id) {
  kernel_sim::SimThread* thread = kernel_sim::FindMutable(id);
  if (thread == nullptr) return kernel_sim::kThreadErrorUnknownId;
  if (!thread->suspended) return kernel_sim::kThreadErrorNotSuspended;
  thread->suspended = false;
  thread->resumeCount++;
  Manager().log.push_back({kernel_sim::ThreadEvent::kResume, id, Manager().clock});
  return 0;
}

int sceKernelDelayThread(unsigned int microseconds) {
  kernel_sim::ThreadManager& m = Manager();
  m.clock += microseconds;
  m.delayCount++;
  // Runs before the stop check, so a stop time set from this hook already counts for the current
  // delay.
  if (m.clockHook) m.clockHook(m.clock);
  if (m.stopSet && !m.stopReached && m.clock >= m.stopTime) {
    // Set before the hook is called, because the hook may not come back, and so that a delay made
    // from inside the hook does not fire it a second time.
    m.stopReached = true;
    // The hook may never return (a native runner leaves the thread here).
    if (m.stopHook) m.stopHook();
  }
  return 0;
}

}  // extern "C"
