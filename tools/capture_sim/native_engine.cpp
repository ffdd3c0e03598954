// The native engine: the module's own code, compiled for this machine. The
// capture thread runs on a context (stack) of its own on the calling host
// thread; at the stop time the kernel's stop hook switches back to the
// runner, and the thread's context is simply never resumed.
#include <ucontext.h>

#include <vector>

#include "module/core/module_frame.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/capture_sim/capture_engine.h"

namespace capture_sim {
namespace {

// Host stack for the capture thread: the module's 4 KB plus room for the
// desktop kernel and the C library it calls.
const size_t kThreadStackBytes = 1 << 20;

class NativeEngine : public CaptureEngine {
 public:
  bool Prepare(std::string* error) override {
    (void)error;
    return true;
  }

  int StartModule() override {
    kernel_sim::SetStarterHook([this](const kernel_sim::SimThread& thread) {
      if (!hasThread_) {
        hasThread_ = true;
        thread_ = thread;
      }
    });
    return module_start(0, nullptr);
  }

  bool RunUntil(uint64_t stopMicroseconds) override {
    if (!hasThread_) return false;
    runner_ = this;
    stack_.assign(kThreadStackBytes, 0);
    getcontext(&threadContext_);
    threadContext_.uc_stack.ss_sp = stack_.data();
    threadContext_.uc_stack.ss_size = stack_.size();
    threadContext_.uc_link = &runnerContext_;
    makecontext(&threadContext_, &NativeEngine::ThreadMain, 0);

    int runnerThread = kernel_sim::CurrentThread();
    kernel_sim::SetStopTime(stopMicroseconds, [this, runnerThread]() {
      kernel_sim::SetCurrentThread(runnerThread);
      swapcontext(&threadContext_, &runnerContext_);
    });
    kernel_sim::SetCurrentThread(thread_.id);
    swapcontext(&runnerContext_, &threadContext_);
    kernel_sim::SetCurrentThread(runnerThread);
    return true;
  }

 private:
  static void ThreadMain() {
    NativeEngine* self = runner_;
    KernelThreadEntry entry = reinterpret_cast<KernelThreadEntry>(self->thread_.entry);
    entry(self->thread_.argLength, reinterpret_cast<void*>(self->thread_.argPointer));
  }

  static NativeEngine* runner_;
  bool hasThread_ = false;
  kernel_sim::SimThread thread_;
  std::vector<char> stack_;
  ucontext_t runnerContext_;
  ucontext_t threadContext_;
};

NativeEngine* NativeEngine::runner_ = nullptr;

}  // namespace

std::unique_ptr<CaptureEngine> CreateNativeEngine(const SimOptions& options) {
  (void)options;
  return std::unique_ptr<CaptureEngine>(new NativeEngine());
}

}  // namespace capture_sim
