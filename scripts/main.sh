#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the main job:
#   1. the shipped package (the Windows installer with the capture module
#      appended) is built, and where it lies is printed;
#   2. the capture module runs on the desktop runner capture-sim, natively and
#      as the real handheld module file on the emulated CPU, and shows what it
#      wrote to a temporary memory stick.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

echo
echo "== shipped files"
# Build steps that describe what they made leave a script in main-steps/.
for step in "$BUILD"/main-steps/*.sh; do
  [ -e "$step" ] && bash "$step"
done
prx="$BUILD/packaging/prx/capture.prx"
[ -e "$prx" ] && echo "Capture module: $prx ($(stat -c %s "$prx") bytes)"

echo
echo "== capture-sim: the module on the desktop"
tools/capture_sim/demo.sh "$BUILD"

echo
echo "== capture-sim: the handheld module file on the emulated CPU"
tools/capture_sim/demo.sh "$BUILD" --engine prx --prx "$BUILD/packaging/prx/capture.prx" --stats
