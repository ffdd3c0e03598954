#!/usr/bin/env bash
# run_demo.sh BUILD_DIR OUT_DIR
#
# The main job after the build: prepares a PSP memory stick in OUT_DIR/stick,
# runs the shipped installer under Wine (headless, on a virtual X server) with
# that folder as the removable drive and clicks Install, then boots the module
# that the installer wrote onto the stick in the emulator, with the
# configuration the installer wrote, and takes a screenshot, a normal video
# and a full-size advanced video. Writes the report OUT_DIR/index.html.
#
# Every step says what it does and where its results are; the first failure
# stops the job with the step's name and the reason.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
[ $# = 2 ] || { echo "usage: run_demo.sh BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)

step_name="start"
step() {  # step NUMBER TITLE
  step_name="$1. $2"
  step_start=$SECONDS
  echo
  echo "== $step_name"
}
done_step() { echo "   ($((SECONDS - step_start)) s)"; }
reported=""
die() {
  echo "main job FAILED at step $step_name: $*" >&2
  reported=yes
  exit 1
}
trap 'rc=$?; [ $rc = 0 ] || [ -n "$reported" ] || echo "main job FAILED at step $step_name: \"$BASH_COMMAND\" ended with exit code $rc" >&2' EXIT
need() { [ -e "$1" ] || die "$2 is missing: $1"; }

package=$build/packaging/windows/Capture.exe
module=$build/packaging/prx/capture.prx
driver=$build/tests/wine/driver.exe
template=$build/tests/wine/prefix-template
sim=$build/tools/capture_sim/capture-sim
stick=$out/stick
wine_work=$out/wine

# A folder listing with one line per entry: type, path, size, checksum (tab
# separated), in tree order (a folder's entries follow it directly).
listing() {
  (cd "$1" && find . -mindepth 1 | sed 's|/|\x01|g' | LC_ALL=C sort | sed 's|\x01|/|g' | while IFS= read -r p; do
    p=${p#./}
    if [ -L "$p" ]; then printf 'l\t%s\t-\t-\n' "$p"
    elif [ -d "$p" ]; then printf 'd\t%s\t-\t-\n' "$p"
    else printf 'f\t%s\t%s\t%s\n' "$p" "$(stat -c %s "$p")" "$(md5sum < "$p" | cut -c1-32)"
    fi
  done)
}
# Files with their sizes, and the folders that hold nothing.
show_listing() {
  awk -F'\t' 'function flush() { if (dir != "") printf "   %10s  %s/\n", "", dir; dir = "" }
    { if (dir != "" && index($2, dir "/") != 1) flush(); else dir = "" }
    $1 == "d" { dir = $2 } $1 == "f" { printf "   %10s  %s\n", $3, $2 } END { flush() }' "$1"
}

# --- 2 ------------------------------------------------------------------------
step 2 "a PSP memory stick with the host loader Vantrel"
need "$sim" "capture-sim"
rm -rf "$out/report" "$out/index.html" "$out"/*.lst "$out/capture-sim.txt"
mkdir -p "$out/report"
bash "$here/prepare_stick.sh" "$stick" || die "cannot prepare the memory stick in $stick"
listing "$stick" > "$out/stick-before.lst"
echo "   $stick, as the PSP shows it over USB:"
show_listing "$out/stick-before.lst"
done_step

# --- 3 ------------------------------------------------------------------------
step 3 "the shipped installer under Wine: click Install"
need "$package" "the shipped package"
need "$module" "the handheld build's capture.prx"
need "$driver" "the Wine driver program (built with the Wine tests)"
for tool in xvfb-run import convert /usr/lib/wine/wine64; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/setup.sh installs it)"
done
if [ -e "$template/.capture-tests-ready" ]; then
  echo "   Wine prefix: $template (made earlier; checking it is current)"
else
  echo "   Wine prefix: creating $template now; it is made once and reused by later runs and the tests."
  echo "   Where 32-bit programs run under emulation this takes minutes."
fi
prefix_start=$SECONDS
bash "$repo/tests/wine/make_prefix.sh" "$template" 2>&1 | sed 's/^/   /' || die "cannot create the Wine prefix $template"
echo "   Wine prefix ready after $((SECONDS - prefix_start)) s"

# Each start of the 32-bit installer costs a minute or more where it runs
# under emulation, so a run is kept (installed/) and reused while everything
# it depends on is unchanged; FRESH=1 runs the installer again regardless.
saved=$out/installed
key=$( { sha256sum "$package" "$module" "$driver" "$repo/tests/wine/run_scenario.sh" "$here/prepare_stick.sh" \
           | cut -d' ' -f1; cat "$template/.capture-tests-ready"; } | sha256sum | cut -c1-16)
if [ "${FRESH:-0}" != 1 ] && [ -e "$saved/key" ] && [ "$(cat "$saved/key")" = "$key" ]; then
  echo "   REUSING the installer run of $(cat "$saved/when"): the package, the Wine prefix, the driver and the"
  echo "   prepared stick are unchanged since (key $key); FRESH=1 runs it again."
  rm -rf "$stick"
  cp -a "$saved/stick" "$stick"
  installer_run="reused from the run of $(cat "$saved/when"): the package, the Wine prefix, the test driver and the prepared memory stick are unchanged since"
else
  rm -rf "$saved"
  echo "   running $package with drive E: = $stick (the installer's start takes a minute or more under emulation)"
  STICK=$stick xvfb-run -a -s "-screen 0 1024x768x24" \
    bash "$repo/tests/wine/run_scenario.sh" demo "$package" "$module" "$driver" "$template" "$wine_work" \
    > "$out/wine.log" 2>&1 || { sed 's/^/   /' "$out/wine.log" >&2; die "the installer run failed (log: $out/wine.log)"; }
  mkdir -p "$saved.part"
  cp -a "$stick" "$saved.part/stick"
  cp "$out/wine.log" "$saved.part/wine.log"
  cp "$wine_work/out/ready.png" "$wine_work/out/installed.png" "$wine_work/out/dialog.txt" "$saved.part/" \
    || die "the installer run left no screenshots in $wine_work/out"
  date -u '+%Y-%m-%d %H:%M UTC' > "$saved.part/when"
  echo "$key" > "$saved.part/key"
  mv "$saved.part" "$saved"
  installer_run="run now, $(cat "$saved/when")"
fi
grep -E 'screenshot|exit code|capture entry|passed' "$saved/wine.log" | sed 's/^/   /'
for shot in ready installed; do
  # Only the windows: the virtual screen around them is black.
  convert "$saved/$shot.png" -trim +repage "$out/report/installer-$shot.png" || die "cannot crop $saved/$shot.png"
done
cp "$saved/dialog.txt" "$out/report/installer-dialog.txt"
listing "$stick" > "$out/stick-installed.lst"
echo "   the installer wrote (+ new, * changed):"
awk -F'\t' 'NR == FNR { before[$2] = $3 "/" $4; next }
  !($2 in before) || before[$2] != $3 "/" $4 {
    printf "   %s %10s  %s%s\n", ($2 in before) ? "*" : "+", $1 == "f" ? $3 : "", $2, $1 == "d" ? "/" : "" }' \
  "$out/stick-before.lst" "$out/stick-installed.lst"
echo "   window screenshots: $out/report/installer-ready.png, $out/report/installer-installed.png"
echo "   Wine log: $saved/wine.log"
done_step

# --- 4 ------------------------------------------------------------------------
step 4 "the installed module on the emulated handheld"
installed_prx=$stick/vt/kd/capture.prx
ini=$stick/vt/kd/capture.ini
need "$installed_prx" "the module the installer wrote"
need "$ini" "the configuration the installer wrote"
# The advanced video should be full size: the configuration decides. A user
# who finds QUARTER_SIZE there changes that one line; so do we, and say so.
mode_line=$(tr -d '\r' < "$ini" | grep -E 'VideoAdvancedMode ?=' | tail -1 || true)
if [ -n "$mode_line" ] && ! grep -q QUARTER_SIZE <<< "$mode_line" && grep -q FULL_SIZE <<< "$mode_line"; then
  config_note="The installer's configuration says \"$mode_line\": the advanced video is full size as installed; the file was not changed."
elif [ -z "$mode_line" ]; then
  config_note="The installer's configuration has no VideoAdvancedMode line: the module's default, full size, applies; the file was not changed."
else
  sed -i '/VideoAdvancedMode \?=/s/^[^\r]*/VideoAdvancedMode = FULL_SIZE/' "$ini"
  config_note="The installer's configuration said \"$mode_line\"; for a full-size advanced video its line was changed to \"VideoAdvancedMode = FULL_SIZE\", as a user would edit it."
fi
echo "   $config_note"
cat > "$out/buttons.txt" <<'TIMELINE'
# a screenshot: NOTE alone (each line: time in ms, the buttons held from then on)
300 NOTE
400 0
# a normal video: RTRIGGER first, then NOTE; NOTE alone stops it
700 RTRIGGER
750 NOTE+RTRIGGER
850 0
2300 NOTE
2400 0
# an advanced video: both triggers first, then NOTE; NOTE alone stops it
2700 LTRIGGER+RTRIGGER
2750 NOTE+LTRIGGER+RTRIGGER
2850 0
4300 NOTE
4400 0
TIMELINE
until_ms=4600
echo "   capture-sim --engine prx --prx $installed_prx --ms $stick (built-in scene, until $until_ms ms)"
echo "   presses: $out/buttons.txt"
"$sim" --ms "$stick" --buttons "$out/buttons.txt" --until "$until_ms" \
  --engine prx --prx "$installed_prx" --stats > "$out/capture-sim.txt" 2>&1 \
  || { sed 's/^/   /' "$out/capture-sim.txt" >&2; die "capture-sim failed (output: $out/capture-sim.txt)"; }
grep -E '^written|deepest' "$out/capture-sim.txt" | sed 's/^/   /'
listing "$stick" > "$out/stick-after.lst"

shots=$(find "$stick" -path '*/photo/*' -name 'screen*.bmp' | sort)
videos=$(find "$stick" -path '*/photo/*' -name 'video*.gif' | sort -V)
[ "$(wc -w <<< "$shots")" = 1 ] || die "expected one screenshot on the stick, found: ${shots:-none}"
[ "$(wc -w <<< "$videos")" = 2 ] || die "expected two videos on the stick, found: ${videos:-none}"
size_of() { identify -format '%wx%h\n' "$1" 2>/dev/null | head -1; }
[ "$(size_of "$shots")" = 480x272 ] || die "the screenshot $shots is not a 480 x 272 picture"
convert "$shots" "$out/report/$(basename "$shots" .bmp).png" || die "cannot convert $shots to PNG"
set -- $videos
[ "$(size_of "$1")" = 240x136 ] || die "the normal video $1 is not 240 x 136 ($(size_of "$1"))"
[ "$(size_of "$2")" = 480x272 ] || die "the advanced video $2 is not full size, 480 x 272 ($(size_of "$2"))"
echo "   captures: $shots, $1 (240 x 136), $2 (480 x 272)"
done_step

# --- 5 ------------------------------------------------------------------------
step 5 "the report"
CONFIG_NOTE=$config_note INSTALLER_RUN=$installer_run bash "$here/make_report.sh" "$out" "$package" || die "cannot write the report"
echo "   $out/index.html; opening it in headless Chromium:"
bash "$here/check_page.sh" "$out/index.html" "$out/report-page.png" 2>&1 | sed 's/^/   /' \
  || die "the report's images do not all load in Chromium"
echo "   picture of the page: $out/report-page.png"
done_step
