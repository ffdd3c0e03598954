/*
 * Runs one simulated session from a command line: it checks the inputs, sets up the desktop
 * kernel, lets an engine run the module, then prints a report. During the run, control comes back
 * here through two kernel hooks. The clock hook updates the display and buttons, and the file hook
 * reports each written file. Both hooks use local objects of RunCaptureSim, so they are removed
 * before it returns.
 */
#include "tools/capture_sim/capture_sim.h"

#include <sys/stat.h>

#include <string>

#include "module/core/capture_thread.h"
#include "platform/desktop/kernel_sim.h"
#include "platform/desktop/kernel_sim_threads.h"
#include "tools/capture_sim/button_timeline.h"
#include "tools/capture_sim/capture_engine.h"
#include "tools/capture_sim/frame_source.h"
#include "tools/capture_sim/sim_options.h"
#include "tools/printable_text.h"

namespace capture_sim {
namespace {

const uint64_t kMicrosecondsPerMillisecond = 1000;

// Threads of the simulated handheld besides the capture thread: two that run
// before the module loads (the second one loads it), and one of the running
// program that starts after the capture thread's snapshot.
const char kSystemThreadName[] = "system";
const char kLoaderThreadName[] = "loader";
const char kApplicationThreadName[] = "application";
// 20 ms of simulated time.
const uint64_t kApplicationThreadStartUs = 20000;

bool IsFolder(const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a folder counts as a folder.
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Names and bytes from the command line or a file are quoted as printable text.
int Fail(FILE* err, const std::string& message) {
  fprintf(err, "capture-sim: %s\n", PrintableText(message).c_str());
  return kExitBadInput;
}

}  // namespace

int RunCaptureSim(int argc, const char* const* argv, FILE* out, FILE* err) {
  SimOptions options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    return Fail(err, error + " (see capture-sim --help)");
  }
  if (options.help) {
    fputs(UsageText(), out);
    return kExitOk;
  }

  // Every input is checked before anything can reach the memory stick.
  if (!IsFolder(options.memoryStick)) {
    return Fail(err, options.memoryStick + ": memory stick folder does not exist");
  }
  FrameSource frames;
  if (!frames.Load(options.frames, options.pixelFormat, options.frameMs, &error)) {
    return Fail(err, error);
  }
  ButtonTimeline timeline;
  // Without a timeline file the timeline stays empty and no button is ever held.
  if (!options.buttons.empty() && !timeline.Load(options.buttons, &error)) {
    return Fail(err, error);
  }
  std::unique_ptr<CaptureEngine> engine = CreateCaptureEngine(options, &error);
  // When no engine was created, the message comes from CreateCaptureEngine; otherwise it comes
  // from Prepare.
  if (!engine || !engine->Prepare(&error)) return Fail(err, error);

  // The seed in use is printed whether or not it was given on the command line.
  uint32_t seed = options.seedGiven ? options.seed : kCaptureRandomSeed;
  fprintf(out, "seed %u\n", seed);

  // The kernel's state is global, so what an earlier run in the same process left is cleared
  // before this run's settings go in.
  kernel_sim::Reset();
  kernel_sim::ResetThreads();
  kernel_sim::SetMemoryStickRoot(options.memoryStick);
  kernel_sim::SetFreeSpace(options.freeBytes);
  kernel_sim::SetPixelFormat(options.pixelFormat);
  kernel_sim::SetSeedOverride(seed);
  kernel_sim::SetFileClosedHook([&](const std::string& path, uint64_t size) {
    fprintf(out, "written %s %llu bytes at %llu ms\n", path.c_str(),
            static_cast<unsigned long long>(size),
            static_cast<unsigned long long>(kernel_sim::ClockMicroseconds() /
                                            kMicrosecondsPerMillisecond));
    if (options.stats) engine->PrintCaptureStats(out);
    // Flushed after each file, so the report so far is out even if the run is cut short.
    fflush(out);
  });

  // The display and the buttons follow the simulated clock.
  bool applicationStarted = false;
  auto showTime = [&](uint64_t nowUs) {
    // Rounds down: 19,999 microseconds is still millisecond 19.
    uint64_t nowMs = nowUs / kMicrosecondsPerMillisecond;
    frames.ShowAt(nowMs, kernel_sim::FrameBuffer());
    kernel_sim::SetButtons(timeline.ButtonsAt(nowMs));
    // The hook runs many times, and the flag lets the thread be added only once.
    if (!applicationStarted && nowUs >= kApplicationThreadStartUs) {
      applicationStarted = true;
      kernel_sim::AddApplicationThread(kApplicationThreadName);
    }
  };
  // Puts the first frame and buttons in place before the module runs, without waiting for the
  // clock to move.
  showTime(0);
  kernel_sim::SetClockHook(showTime);

  kernel_sim::AddApplicationThread(kSystemThreadName);
  // StartModule calls module_start on the current thread, so the loader thread must be made
  // current first.
  kernel_sim::SetCurrentThread(kernel_sim::AddApplicationThread(kLoaderThreadName));

  engine->StartModule();
  // The limit is given in milliseconds, the clock counts microseconds. A module that starts no
  // thread is reported in the output and is not an error: the exit code is still kExitOk.
  if (!engine->RunUntil(options.untilMs * kMicrosecondsPerMillisecond)) {
    fputs("no capture thread was started\n", out);
  }
  // The hooks hold references to this function's locals and must not outlive them.
  kernel_sim::SetClockHook(nullptr);
  kernel_sim::SetFileClosedHook(nullptr);

  // Files the module had not closed when the time ran out.
  if (kernel_sim::OpenFileCount() > 0) {
    fprintf(out, "still open: %d file(s)\n", kernel_sim::OpenFileCount());
  }
  fprintf(out, "stopped at %llu ms\n",
          static_cast<unsigned long long>(kernel_sim::ClockMicroseconds() /
                                          kMicrosecondsPerMillisecond));
  if (options.stats) {
    int suspensions = 0;
    int resumptions = 0;
    // Counted from the kernel's log of the whole run.
    for (const kernel_sim::ThreadEvent& event : kernel_sim::ThreadLog()) {
      if (event.kind == kernel_sim::ThreadEvent::kSuspend) ++suspensions;
      if (event.kind == kernel_sim::ThreadEvent::kResume) ++resumptions;
    }
    fprintf(out, "stats: %d button reads, %d sleeps, %d suspensions, %d resumptions\n",
            kernel_sim::ButtonReadCount(), kernel_sim::DelayCount(), suspensions, resumptions);
    engine->PrintFinalStats(out);
  }
  fflush(out);
  return kExitOk;
}

}  // namespace capture_sim
