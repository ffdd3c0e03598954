// capture-sim: runs the capture module on the desktop over a simulated handheld.
#include <stdio.h>

#include "tools/capture_sim/capture_sim.h"

int main(int argc, char** argv) { return capture_sim::RunCaptureSim(argc, argv, stdout, stderr); }
