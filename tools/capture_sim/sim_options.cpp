#include "tools/capture_sim/sim_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

namespace capture_sim {
namespace {

const int kLargestPixelFormat = 3;

// A whole unsigned decimal number within [0, limit].
bool ReadCount(const char* text, uint64_t limit, uint64_t* value) {
  if (text == nullptr || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > limit) return false;
  *value = v;
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: capture-sim --ms DIR [--frames SRC] [--format 0..3] [--frame-ms N]\n"
         "                   [--buttons FILE] [--free BYTES] [--until MS] [--seed N]\n"
         "                   [--engine native|prx] [--prx FILE] [--stats]\n"
         "Runs the capture module over a simulated handheld whose memory stick is DIR.\n";
}

bool ParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--stats") {
      options->stats = true;
      continue;
    }
    if (option == "--help" || option == "-h") {
      options->help = true;
      continue;
    }
    if (option.compare(0, 2, "--") != 0) {
      *error = "unexpected argument '" + option + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "option " + option + " needs a value";
      return false;
    }
    const char* value = argv[++i];
    uint64_t number = 0;
    bool ok = true;
    if (option == "--ms") {
      options->memoryStick = value;
    } else if (option == "--frames") {
      options->frames = value;
    } else if (option == "--buttons") {
      options->buttons = value;
    } else if (option == "--engine") {
      options->engine = value;
    } else if (option == "--prx") {
      options->prx = value;
    } else if (option == "--format") {
      ok = ReadCount(value, kLargestPixelFormat, &number);
      options->pixelFormat = static_cast<int>(number);
    } else if (option == "--frame-ms") {
      ok = ReadCount(value, UINT32_MAX, &number) && number > 0;
      options->frameMs = static_cast<uint32_t>(number);
    } else if (option == "--free") {
      ok = ReadCount(value, UINT64_MAX, &number);
      options->freeBytes = number;
    } else if (option == "--until") {
      // Kept well inside the clock's 64-bit microseconds.
      ok = ReadCount(value, UINT64_MAX / 1000, &number);
      options->untilMs = number;
    } else if (option == "--seed") {
      ok = ReadCount(value, UINT32_MAX, &number);
      options->seedGiven = true;
      options->seed = static_cast<uint32_t>(number);
    } else {
      *error = "unknown option " + option;
      return false;
    }
    if (!ok) {
      *error = "bad value '" + std::string(value) + "' for " + option;
      return false;
    }
  }
  if (!options->help && options->memoryStick.empty()) {
    *error = "--ms DIR is required";
    return false;
  }
  return true;
}

}  // namespace capture_sim
