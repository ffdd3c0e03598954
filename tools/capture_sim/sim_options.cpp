/*
 * Turns the command line into a SimOptions and holds the usage text. ParseOptions walks the
 * arguments once from left to right: options without a value are handled first, the others take
 * the argument after them, and numbers pass through ReadCount with a limit of their own. A
 * repeated option overwrites the earlier value. The first bad argument ends the walk with false
 * and a message, while values stored before it stay in place, so the options are meaningful only
 * after true. Paths and the engine name are stored without being checked here.
 */
#include "tools/capture_sim/sim_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "tools/printable_text.h"

namespace capture_sim {
namespace {

const int kLargestPixelFormat = 3;

// A whole unsigned decimal number within [0, limit].
bool ReadCount(const char* text, uint64_t limit, uint64_t* value) {
  // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge number, so the
  // first character must already be a digit.
  if (text == nullptr || *text < '0' || *text > '9') return false;
  // Overflow shows only in errno, which strtoull leaves alone on success; an older error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > limit) return false;
  *value = v;
  return true;
}

}  // namespace

const char* UsageText() {
  return "usage: capture-sim --ms DIR [options]\n"
         "Runs the capture module over a simulated handheld whose memory stick is DIR\n"
         "(\"ms0:/\"; the configuration is DIR/vt/kd/capture.ini) and prints each capture\n"
         "it writes.\n"
         "  --frames SRC     folder of frames shown in name order: 24-bit 480 x 272 BMP\n"
         "                   files (*.bmp) or raw 512 x 272 frame buffer dumps in the\n"
         "                   pixel format; default: a built-in animated scene\n"
         "  --format N       display pixel format 0..3 (default 3)\n"
         "  --frame-ms N     how long each frame is shown (default 100); the last is held\n"
         "  --buttons FILE   timeline, one line per change: TIME_MS BUTTONS, where\n"
         "                   BUTTONS is 0, a hex mask or names joined by + (NOTE+RTRIGGER)\n"
         "  --free BYTES     free space on the memory stick (default 1073741824)\n"
         "  --until MS       simulated time to stop at (default 10000)\n"
         "  --seed N         seed of the module's random generator (default: the module's)\n"
         "  --engine NAME    native (default) or prx\n"
         "  --prx FILE       the module file the prx engine loads\n"
         "  --stats          counts per capture and at the end\n"
         "Exit code 2: a bad option or input; nothing is written then.\n";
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
      *error = "unexpected argument '" + PrintableText(option) + "'";
      return false;
    }
    if (i + 1 >= argc) {
      *error = "option " + PrintableText(option) + " needs a value";
      return false;
    }
    // Takes the next argument whatever it looks like: "--ms --stats" names a folder called
    // "--stats".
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
      // After a refused value number is still 0 and is stored as such; ok turns the call into a
      // failure below.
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
      // Tells an explicit "--seed 0" apart from no seed at all, as seed is 0 in both cases.
      options->seedGiven = true;
      options->seed = static_cast<uint32_t>(number);
    } else {
      *error = "unknown option " + PrintableText(option);
      return false;
    }
    if (!ok) {
      *error = "bad value '" + PrintableText(value) + "' for " + option;
      return false;
    }
  }
  // Checked after the walk, so --ms may stand anywhere, and --help works without it.
  if (!options->help && options->memoryStick.empty()) {
    *error = "--ms DIR is required";
    return false;
  }
  return true;
}

}  // namespace capture_sim
