// capture-sim --engine prx --prx FILE: the module file run on the emulated
// handheld CPU. A fault inside the module (a bad address, a stack overflow,
// a kernel call it may not make) ends capture-sim with a one-line message.
#include <stdio.h>
#include <stdlib.h>

#include "tools/capture_sim/capture_engine.h"
#include "tools/printable_text.h"
#include "tools/prx_engine/prx_engine.h"

namespace capture_sim {
namespace {

// Exit code when the emulated module fails.
const int kExitModuleFault = 3;

class PrxCaptureEngine : public CaptureEngine {
 public:
  explicit PrxCaptureEngine(const SimOptions& options) : path_(options.prx) {}

  bool Prepare(std::string* error) override {
    if (path_.empty()) {
      *error = "--engine prx needs the module file: --prx FILE";
      return false;
    }
    return engine_.Load(path_, error);
  }

  int StartModule() override {
    std::string error;
    if (!engine_.Start(&error)) Fault(error);
    return engine_.StartResult();
  }

  bool RunUntil(uint64_t stopMicroseconds) override {
    if (!engine_.ThreadPending()) return false;
    std::string error;
    if (!engine_.Run(stopMicroseconds, &error)) Fault(error);
    return true;
  }

  void PrintCaptureStats(FILE* out) override { PrintNewCaptures(out); }

  void PrintFinalStats(FILE* out) override {
    PrintNewCaptures(out);
    const PrxRunStats& stats = engine_.Stats();
    fprintf(out, "stats: prx: %llu instructions, %llu kernel calls in all\n",
            (unsigned long long)stats.instructions, (unsigned long long)stats.kernelCalls);
    fprintf(out, "stats: prx: deepest stack of the capture thread %u of %u bytes\n",
            stats.deepestStack, stats.threadStackSize);
  }

 private:
  // One line per capture finished since the last call.
  void PrintNewCaptures(FILE* out) {
    const std::vector<PrxCaptureStats>& captures = engine_.Stats().captures;
    for (; printed_ < captures.size(); printed_++) {
      const PrxCaptureStats& c = captures[printed_];
      if (c.kind == "video start") frame_ = 0;
      std::string what = c.kind;
      if (c.kind == "video frame") what += " " + std::to_string(++frame_);
      fprintf(out, "stats: %s: %llu instructions, %llu kernel calls, %llu writes\n", what.c_str(),
              (unsigned long long)c.instructions, (unsigned long long)c.kernelCalls,
              (unsigned long long)c.writes);
    }
  }

  [[noreturn]] void Fault(const std::string& error) {
    fflush(stdout);
    fprintf(stderr, "capture-sim: %s: %s\n", PrintableText(path_).c_str(), PrintableText(error).c_str());
    exit(kExitModuleFault);
  }

  std::string path_;
  PrxEngine engine_;
  size_t printed_ = 0;
  int frame_ = 0;
};

std::unique_ptr<CaptureEngine> CreatePrxEngine(const SimOptions& options) {
  return std::unique_ptr<CaptureEngine>(new PrxCaptureEngine(options));
}

const bool kRegistered = RegisterCaptureEngine("prx", &CreatePrxEngine);

}  // namespace
}  // namespace capture_sim
