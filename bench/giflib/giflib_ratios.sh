#!/usr/bin/env bash
# Runs giflib_bench once and prints, per scene, the module's step-1 frame
# time, giflib's, and giflib's time over the module's (above 1: the module
# is faster).   bench/giflib/giflib_ratios.sh [BUILD_DIR]
set -euo pipefail
BENCH=${1:-build}/bench/giflib/giflib_bench
"$BENCH" --benchmark_format=csv 2>/dev/null | awk -F, '
  /^"(ModuleFrame|Giflib)\// {
    gsub(/"/, "", $1); split($1, part, "/"); t[part[1], part[2]] = $4; unit = $5
    if (!(part[2] in seen)) { seen[part[2]] = 1; order[++n] = part[2] } }
  END {
    print "| scene | module step-1 frame | giflib quantise + encode | giflib / module |"
    print "|---|---|---|---|"
    for (i = 1; i <= n; i++) { s = order[i]
      printf "| %s | %.2f ms | %.2f ms | %.2f |\n", s, t["ModuleFrame", s], t["Giflib", s], t["Giflib", s] / t["ModuleFrame", s] } }'
