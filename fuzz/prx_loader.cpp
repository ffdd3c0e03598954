// The emulator's module loader, and the module it loads, on any bytes: the
// file is loaded, started and its thread run for a short simulated time, as
// capture-sim --engine prx does. Every way it can end is a result or a
// one-line printable message; nothing crashes, and a module that hangs is
// stopped by the engine's instruction limits.
#include <stdint.h>

#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/prx_engine/prx_engine.h"

namespace {

// Far below the engine's defaults, so that a hung module costs little here;
// still above what the module's start-up and polling need.
const uint64_t kInstructionsWithoutKernelCall = 2000000;
const uint64_t kInstructionsWithoutSleep = 20000000;
const uint64_t kKernelCallsWithoutSleep = 50000;
const uint64_t kRunMicroseconds = 40000;

void CheckMessage(const std::string& error, const char* step) {
  FUZZ_CHECK(fuzz::IsPrintableLine(error), "%s: message not one printable line", step);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  const std::string& stick = fuzz::ScratchFolder();
  fuzz::EmptyFolder(stick);
  kernel_sim::Reset();
  kernel_sim::ResetThreads();
  kernel_sim::SetMemoryStickRoot(stick);
  kernel_sim::SetSeedOverride(1);
  kernel_sim::AddApplicationThread("system");
  kernel_sim::SetCurrentThread(kernel_sim::AddApplicationThread("loader"));

  PrxEngine engine;
  engine.SetHangLimits(kInstructionsWithoutKernelCall, kInstructionsWithoutSleep, kKernelCallsWithoutSleep);
  std::string error;
  if (!engine.LoadImage(file, &error)) {
    CheckMessage(error, "load");
    return 0;
  }
  if (!engine.Start(&error)) {
    CheckMessage(error, "module_start");
    return 0;
  }
  if (engine.ThreadPending() && !engine.Run(kRunMicroseconds, &error)) CheckMessage(error, "thread");
  return 0;
}
