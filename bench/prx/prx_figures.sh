#!/usr/bin/env bash
# The handheld module's figures on the emulated CPU: its size, its deepest
# stack, and per capture (screenshot, video frame at steps 4, 2 and 1) the
# instructions capture.prx executes and the write calls it makes, for every
# benchmark scene in pixel formats 3 and 0. Beside each figure: the plain
# module (the rules as written, bench/prx/plain) on the same frame, and
# optionally an earlier capture.prx. The files the shipped and the plain
# module write must be the same bytes; the script says so per scene.
#
#   bench/prx/prx_figures.sh [BUILD_DIR] [--before PRX] [--formats "3 0"] [--scenes "flat noise"]
set -euo pipefail
BUILD=build
BEFORE=
FORMATS="3 0"
SCENES=
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then BUILD=$1; shift; fi
while [ $# -gt 0 ]; do
  case "$1" in
    --before) BEFORE=$2; shift 2 ;;
    --formats) FORMATS=$2; shift 2 ;;
    --scenes) SCENES=$2; shift 2 ;;
    *) echo "prx_figures: unknown option $1" >&2; exit 2 ;;
  esac
done
PRX=$BUILD/packaging/prx/capture.prx
ELF=$BUILD/packaging/prx/capture_prx.elf
PLAIN=$BUILD/bench/prx/capture_plain.prx
SIM=$BUILD/tools/capture_sim/capture-sim
WRITE_SCENES=$BUILD/bench/scenes/write-scenes
for f in "$PRX" "$ELF" "$PLAIN" "$SIM" "$WRITE_SCENES" ${BEFORE:+"$BEFORE"}; do
  [ -e "$f" ] || { echo "prx_figures: $f not found (build first)" >&2; exit 2; }
done
[ -n "$SCENES" ] || SCENES="flat dark sprites photo gradients texture noise"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "capture.prx: $(stat -c %s "$PRX") bytes"
mipsel-linux-gnu-size "$ELF" | awk 'NR == 2 { printf "image: text %d + data %d + bss %d = %d bytes (%.1f KiB)\n", $1, $2, $3, $4, $4 / 1024 }'

# run PRX SCENEDIR FORMAT STEP OUT: a screenshot (with step 2 only), then a
# video of two frames at the step. Normal videos sample at step 2; advanced
# ones at step 1 (FULL_SIZE) or 4 (QUARTER_SIZE).
run() {
  local prx=$1 frames=$2 format=$3 step=$4 out=$5
  local stick=$out.ms
  rm -rf "$stick"
  mkdir -p "$stick/vt/kd"
  local combo=NOTE+LTRIGGER+RTRIGGER config="VideoAdvancedMode = FULL_SIZE" shot=""
  case $step in
    2) combo=NOTE+RTRIGGER; config="Delay = 100"; shot=$'100 NOTE\n300 0\n' ;;
    4) config="VideoAdvancedMode = QUARTER_SIZE" ;;
  esac
  printf '%s\r\n' "$config" > "$stick/vt/kd/capture.ini"
  printf '%s500 %s\n600 0\n650 NOTE\n800 0\n' "$shot" "$combo" > "$out.timeline"
  "$SIM" --ms "$stick" --frames "$frames" --buttons "$out.timeline" --format "$format" --until 900 \
    --seed 1234 --engine prx --prx "$prx" --stats > "$out"
}

# mean FILE KIND: "instructions writes" of the captures of a kind, mean.
mean() {
  awk -v kind="$2" '
    $1 == "stats:" && index($0, "stats: " kind) == 1 && $0 ~ /instructions/ {
      sub(/^stats: [^:]*: /, ""); n++; i += $1; w += $6 }
    END { if (n) printf "%d %d\n", i / n, w / n; else print "- -" }' "$1"
}

million() { awk -v v="$1" 'BEGIN { if (v == "-") print "-"; else printf "%.2f M", v / 1e6 }'; }

deepest=0
for format in $FORMATS; do
  "$WRITE_SCENES" "$work/frames$format" "$format"
  echo
  echo "Pixel format $format: instructions per capture (writes per capture)"
  echo
  if [ -n "$BEFORE" ]; then
    echo "| scene | capture | before | after | plain | plain / after | writes after (plain) | same bytes as plain |"
    echo "|---|---|---|---|---|---|---|---|"
  else
    echo "| scene | capture | after | plain | plain / after | writes after (plain) | same bytes as plain |"
    echo "|---|---|---|---|---|---|---|"
  fi
  for scene in $SCENES; do
    for step in 2 4 1; do
      for which in after plain before; do
        prx=$PRX
        [ $which = plain ] && prx=$PLAIN
        if [ $which = before ]; then [ -n "$BEFORE" ] || continue; prx=$BEFORE; fi
        run "$prx" "$work/frames$format/$scene" "$format" "$step" "$work/$which.$format.$scene.$step"
      done
      if diff -r "$work/after.$format.$scene.$step.ms" "$work/plain.$format.$scene.$step.ms" > /dev/null; then
        same[$step]=yes
      else
        same[$step]=NO
      fi
      d=$(awk '/deepest stack/ { print $9 }' "$work/after.$format.$scene.$step")
      [ "${d:-0}" -gt "$deepest" ] && deepest=$d
    done
    for kind in screenshot 4 2 1; do
      if [ $kind = screenshot ]; then label=screenshot; step=2; key=screenshot
      else label="frame, step $kind"; step=$kind; key="video frame"; fi
      read -r ai aw <<< "$(mean "$work/after.$format.$scene.$step" "$key")"
      read -r pi pw <<< "$(mean "$work/plain.$format.$scene.$step" "$key")"
      ratio=$(awk -v a="$ai" -v p="$pi" 'BEGIN { if (a > 0) printf "%.1f", p / a; else print "-" }')
      if [ -n "$BEFORE" ]; then
        read -r bi bw <<< "$(mean "$work/before.$format.$scene.$step" "$key")"
        echo "| $scene | $label | $(million "$bi") | $(million "$ai") | $(million "$pi") | $ratio | $aw ($pw) | ${same[$step]} |"
      else
        echo "| $scene | $label | $(million "$ai") | $(million "$pi") | $ratio | $aw ($pw) | ${same[$step]} |"
      fi
    done
  done
done
echo
echo "deepest stack of the capture thread: $deepest of 4096 bytes"
