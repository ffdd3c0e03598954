#!/usr/bin/env bash
# Where capture.prx spends its instructions on the emulated CPU: one run of
# a video at a step over a benchmark scene, instructions per function of the
# module, most first (the whole run: start-up, table, frames).
#
#   bench/prx/prx_profile.sh [BUILD_DIR] SCENE [FORMAT] [STEP]
set -euo pipefail
BUILD=${1:-build}
SCENE=${2:?scene}
FORMAT=${3:-3}
STEP=${4:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$BUILD/bench/scenes/write-scenes" "$work/frames" "$FORMAT" "$SCENE"
mkdir -p "$work/ms/vt/kd"
case $STEP in
  1) printf 'VideoAdvancedMode = FULL_SIZE\r\n' > "$work/ms/vt/kd/capture.ini"; combo=NOTE+LTRIGGER+RTRIGGER ;;
  4) printf 'VideoAdvancedMode = QUARTER_SIZE\r\n' > "$work/ms/vt/kd/capture.ini"; combo=NOTE+LTRIGGER+RTRIGGER ;;
  *) combo=NOTE+RTRIGGER ;;
esac
printf '500 %s\n600 0\n650 NOTE\n800 0\n' "$combo" > "$work/timeline"
CAPTURE_PRX_PROFILE=$work/profile "$BUILD/tools/capture_sim/capture-sim" --ms "$work/ms" \
  --frames "$work/frames/$SCENE" --buttons "$work/timeline" --format "$FORMAT" --until 900 --seed 1234 \
  --engine prx --prx "$BUILD/packaging/prx/capture.prx" --stats | grep "video frame"
mipsel-linux-gnu-nm -C --defined-only -n "$BUILD/packaging/prx/capture_prx.elf" | awk '$2 ~ /[tT]/' > "$work/symbols"
python3 - "$work/symbols" "$work/profile" ${BLOCKS:-} <<'PY'
import bisect, sys
symbols = [(int(line.split()[0], 16), line.split(None, 2)[2].strip()) for line in open(sys.argv[1])]
starts = [a for a, _ in symbols]
total = {}
for line in open(sys.argv[2]):
    offset, count = line.split()
    name = symbols[max(bisect.bisect_right(starts, int(offset, 16)) - 1, 0)][1]
    total[name] = total.get(name, 0) + int(count)
whole = sum(total.values())
if len(sys.argv) > 3:
    blocks = sorted(((int(c), o) for o, c in (l.split() for l in open(sys.argv[2]))), reverse=True)[:int(sys.argv[3])]
    for count, offset in blocks: print("%12d block %s" % (count, offset))
for name, count in sorted(total.items(), key=lambda item: -item[1])[:25]:
    print("%12d %5.1f%% %s" % (count, 100.0 * count / whole, name))
PY
