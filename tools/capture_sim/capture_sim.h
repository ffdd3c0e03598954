// The desktop runner: boots the capture module over the desktop kernel with a
// simulated display, buttons and memory stick, and reports what it writes.
#pragma once

#include <stdio.h>

namespace capture_sim {

// Exit codes.
static const int kExitOk = 0;
static const int kExitBadInput = 2;

// Runs capture-sim with that command line; the report goes to `out`, error
// messages (one line each) to `err`. Every input is checked before the module
// boots, so a bad input leaves the memory stick untouched.
int RunCaptureSim(int argc, const char* const* argv, FILE* out, FILE* err);

}  // namespace capture_sim
