#!/usr/bin/env bash
# The main job, on a fresh Debian machine and without a PSP:
#   1. installs what is missing and builds the desktop, Windows and handheld
#      builds; the shipped package is build/packaging/windows/Capture.exe;
#   2. prepares a PSP memory stick with the host loader in build/demo/stick;
#   3. runs the shipped package under Wine with that folder as the removable
#      drive and clicks Install;
#   4. boots the module the installer wrote onto the stick in the emulator and
#      takes a screenshot, a normal video and a full-size advanced video;
#   5. writes the report build/demo/index.html and checks it in Chromium;
#   6. says where everything is.
# The first failure stops it with the step's name and the reason.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
started=$SECONDS

echo "== 1. packages and builds"
step1() {
  ./scripts/setup.sh || { echo "main job FAILED at step 1: installing packages (scripts/setup.sh)" >&2; return 1; }
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null \
    || { echo "main job FAILED at step 1: configuring the build in $BUILD" >&2; return 1; }
  echo "   building in $BUILD (minutes on a first run; log: $BUILD/main-build.log)"
  cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" > "$BUILD/main-build.log" 2>&1 \
    || { tail -30 "$BUILD/main-build.log" >&2; echo "main job FAILED at step 1: the build (log: $BUILD/main-build.log)" >&2; return 1; }
  # Build steps that describe what they made leave a script in main-steps/.
  for shown in "$BUILD"/main-steps/*.sh; do
    [ -e "$shown" ] && bash "$shown" | sed 's/^/   /'
  done
  local prx=$BUILD/packaging/prx/capture.prx
  [ -e "$prx" ] || { echo "main job FAILED at step 1: the handheld build made no $prx" >&2; return 1; }
  echo "   Capture module: $prx ($(stat -c %s "$prx") bytes)"
  echo "   ($((SECONDS - started)) s)"
}
step1

tools/demo/run_demo.sh "$BUILD" "$BUILD/demo"

out=$BUILD/demo
echo
echo "== 6. where everything is"
echo "   shipped package:        $BUILD/packaging/windows/Capture.exe"
echo "   memory stick:           $out/stick/ (as the installer and the module left it)"
echo "   installer screenshots:  $out/report/installer-ready.png, $out/report/installer-installed.png"
echo "   captures:               $out/stick/psp/photo/ (screenshot as PNG: $out/report/)"
echo "   emulator output:        $out/capture-sim.txt (presses: $out/buttons.txt)"
echo "   picture of the report:  $out/report-page.png"
echo "   main job done in $((SECONDS - started)) s"
echo
echo "Report: $out/index.html"
