// Command line of capture-sim.
#pragma once

#include <stdint.h>

#include <string>

namespace capture_sim {

struct SimOptions {
  std::string memoryStick;  // --ms: the folder that "ms0:/" names
  std::string frames;       // --frames: folder of frame files; empty: test scene
  std::string buttons;      // --buttons: timeline file; empty: nothing pressed
  int pixelFormat = 3;      // --format: 0..3
  uint32_t frameMs = 100;   // --frame-ms: how long each frame is shown
  uint64_t freeBytes = 1ull << 30;  // --free
  uint64_t untilMs = 10000;         // --until: simulated time to stop
  bool seedGiven = false;           // --seed
  uint32_t seed = 0;
  std::string engine = "native";  // --engine
  std::string prx;                // --prx: module file for engines that load one
  bool stats = false;             // --stats
  bool help = false;              // --help
};

// Reads the command line. On failure returns false with a one-line message.
bool ParseOptions(int argc, const char* const* argv, SimOptions* options, std::string* error);

// The usage text printed by --help.
const char* UsageText();

}  // namespace capture_sim
