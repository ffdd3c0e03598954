// How capture-sim runs the module: an engine boots it as the host loader
// would and runs its capture thread over the desktop kernel. The runner owns
// everything around it (options, frames, buttons, free space, seed, output),
// so every engine sees the same handheld.
//
// Engines other than the built-in "native" one live in their own library and
// register themselves from a static initializer:
//
//   static const bool kRegistered = capture_sim::RegisterCaptureEngine("prx", &CreatePrxEngine);
//
// and add their library target to the global property CAPTURE_SIM_ENGINES
// (set_property(GLOBAL APPEND PROPERTY CAPTURE_SIM_ENGINES my_engine)); the
// capture-sim build links every such library whole.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "tools/capture_sim/sim_options.h"

namespace capture_sim {

class CaptureEngine {
 public:
  virtual ~CaptureEngine() = default;

  // Checks the engine's own inputs (a module file, for instance) before the
  // runner touches the memory stick. False with a one-line message.
  virtual bool Prepare(std::string* error) = 0;

  // Calls module_start as the host loader would, on the thread that is
  // current in the desktop kernel. Threads the module starts reach the
  // engine through the kernel's starter hook, which the engine installs here.
  // Returns module_start's result.
  virtual int StartModule() = 0;

  // Runs the started capture thread until the simulated clock reaches
  // stopMicroseconds; returns then. False when no thread was started.
  virtual bool RunUntil(uint64_t stopMicroseconds) = 0;

  // --stats: called after each capture the runner reports, and once at the end.
  virtual void PrintCaptureStats(FILE* out) { (void)out; }
  virtual void PrintFinalStats(FILE* out) { (void)out; }
};

using EngineFactory = std::unique_ptr<CaptureEngine> (*)(const SimOptions& options);

bool RegisterCaptureEngine(const char* name, EngineFactory factory);

// The engine of that name, or null with a message.
std::unique_ptr<CaptureEngine> CreateCaptureEngine(const SimOptions& options,
                                                   std::string* error);

// The built-in engine: the module compiled for this machine, its thread run
// on a context of its own.
std::unique_ptr<CaptureEngine> CreateNativeEngine(const SimOptions& options);

}  // namespace capture_sim
