#!/usr/bin/env bash
# Instructions per call of each capture path, counted by callgrind inside the
# function that does the work. Usage: instruction_counts.sh BUILD_DIR
# Scenes: 1 flat blocks, 3 blocks and gradients, 2 (default) blocks,
# gradients and noise.
set -euo pipefail
cost="$1/bench/module/capture_cost"
count() {  # what function [scene]
  local out
  out=$(mktemp)
  valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect="$2" "$cost" "$1" ${3:-} >/dev/null 2>&1
  printf '%-16s %-6s %-22s %12s\n' "$1" "${3:-2}" "$2" "$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {print $1}')"
  rm -f "$out"
}
count exposure-bright '*ComputeExposureLevel*'
count exposure-dark '*ComputeExposureLevel*'
count palette '*BuildPalette*'
count plain-palette CostPlainPalette
for scene in 1 3 2; do
  count map CostMapFrame $scene
  count plain-map CostPlainMapFrame $scene
done
count frame1 '*GifWriteFrame*'
count frame2 '*GifWriteFrame*'
count frame4 '*GifWriteFrame*'
for step in 1 2 4; do count plain-frame$step CostPlainFrame; done
count screenshot '*WriteScreenshot*'
