#!/usr/bin/env bash
# The handheld module's figures: its size, and the instructions the emulated
# CPU executes per screenshot and per video frame at each sampling step
# (capture-sim --engine prx --stats, built-in test scene, seed 1234).
#
#   bench/prx/prx_figures.sh [BUILD_DIR] [PIXEL_FORMAT]
set -euo pipefail
BUILD=${1:-build}
FORMAT=${2:-3}
PRX=$BUILD/packaging/prx/capture.prx
ELF=$BUILD/packaging/prx/capture_prx.elf
SIM=$BUILD/tools/capture_sim/capture-sim
for f in "$PRX" "$ELF" "$SIM"; do
  [ -e "$f" ] || { echo "prx_figures: $f not found (build first)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "capture.prx: $(stat -c %s "$PRX") bytes"
mipsel-linux-gnu-size "$ELF" | awk 'NR == 2 { printf "image: text %d + data %d + bss %d = %d bytes\n", $1, $2, $3, $4 }'

# One run per sampling step: a screenshot (first run only), then a video of
# four frames. Normal videos sample at step 2; advanced ones at step 1
# (FULL_SIZE) or 4 (QUARTER_SIZE).
run() {  # step combination config
  local stick=$work/ms$1
  mkdir -p "$stick/vt/kd"
  printf '%s\r\n' "$3" > "$stick/vt/kd/capture.ini"
  printf '100 NOTE\n300 0\n500 %s\n600 0\n950 NOTE\n1100 0\n' "$2" > "$work/timeline$1.txt"
  "$SIM" --ms "$stick" --buttons "$work/timeline$1.txt" --format "$FORMAT" --until 1200 \
    --seed 1234 --engine prx --prx "$PRX" --stats > "$work/report$1.txt"
}
run 2 "NOTE+RTRIGGER" "Delay = 100"
run 1 "NOTE+LTRIGGER+RTRIGGER" "VideoAdvancedMode = FULL_SIZE"
run 4 "NOTE+LTRIGGER+RTRIGGER" "VideoAdvancedMode = QUARTER_SIZE"

echo "pixel format $FORMAT, built-in test scene:"
awk '/^stats: screenshot:/ { print "  screenshot: " $3 " instructions, " $5 " kernel calls"; exit }' "$work/report2.txt"
for step in 1 2 4; do
  awk -v step="$step" '
    /^stats: video frame/ { n++; i += $5; k += $7 }
    END { if (n) printf "  video frame at step %d: %d instructions, %d kernel calls (mean of %d frames)\n", step, i / n, k / n, n }
  ' "$work/report$step.txt"
done
deepest=$(cat "$work"/report*.txt | awk '/deepest stack/ { if ($9 > d) d = $9 } END { print d }')
echo "deepest stack of the capture thread: $deepest of 4096 bytes"
