#!/usr/bin/env bash
# fails_loudly.sh RUN_DEMO BUILD_DIR WORK_DIR
# The main job over a build that lacks a piece must stop at the step that
# needs it, name the step and the piece, and exit non-zero.
set -euo pipefail
run_demo=$1 build=$2 work=$3
rm -rf "$work"
mkdir -p "$work/build/tools/capture_sim"

check() {  # check WHAT EXPECTED_LINE_REGEX
  local rc=0
  bash "$run_demo" "$work/build" "$work/out" > "$work/output.txt" 2>&1 || rc=$?
  if [ "$rc" = 0 ]; then echo "FAIL [$1]: the job succeeded" >&2; cat "$work/output.txt" >&2; exit 1; fi
  if ! grep -qE "$2" "$work/output.txt"; then
    echo "FAIL [$1]: no line matching '$2' in:" >&2; cat "$work/output.txt" >&2; exit 1
  fi
  echo "[$1] $(grep -E "$2" "$work/output.txt")"
}

# Nothing built.
check "no capture-sim" '^main job FAILED at step 2\. .*capture-sim is missing: .*/capture-sim$'
# The emulator, but no shipped package.
ln -s "$(realpath "$build/tools/capture_sim/capture-sim")" "$work/build/tools/capture_sim/capture-sim"
check "no package" '^main job FAILED at step 3\. .*the shipped package is missing: .*/Capture\.exe$'
echo "passed"
