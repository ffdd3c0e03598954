#!/usr/bin/env bash
# make_report.sh OUT_DIR PACKAGE
#
# Writes OUT_DIR/index.html from what run_demo.sh left in OUT_DIR: the
# installer's screenshots (report/installer-*.png), the stick's listings
# before and after (stick-*.lst), the stick itself (the videos are shown as
# the GIF files the module wrote), capture-sim's output with --stats and the
# button timeline. CONFIG_NOTE says what was done about the configuration.
#
# capture-sim's output is read loosely: a line that names "screenshot" or
# "video frame" with "N instructions" counts for that capture, "video start"
# begins a video, "deepest stack ... N of M bytes" gives the stack use.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
out=$1
package=$(realpath "$2")
package_shown=$(realpath --relative-to="$repo" "$package")
case "$package_shown" in ../*) package_shown=$package ;; esac
cd "$out"
MHZ=333

esc() { sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g'; }
# thousands separators, without relying on a locale
group() { sed -e ':a' -e 's/\([0-9]\)\([0-9]\{3\}\)\($\|[^0-9]\)/\1,\2\3/' -e 'ta'; }

# --- figures from capture-sim ------------------------------------------------
# One line per capture: kind, instructions, kernel calls, frames, most in a frame.
awk '
  function num(pattern,   m) {  # the number right before the word in pattern
    if (match($0, "[0-9]+ " pattern)) { m = substr($0, RSTART, RLENGTH); sub(/ .*/, "", m); return m + 0 }
    return 0
  }
  /screenshot/ && /instructions/ { print "screenshot", num("instructions"), num("kernel"), 1, num("instructions") }
  /video start/ { if (v) print "video", vi, vk, vf, vm; v = 1; vi = num("instructions"); vk = num("kernel"); vf = 0; vm = 0 }
  /video frame/ && /instructions/ { n = num("instructions"); vi += n; vk += num("kernel"); vf++; if (n > vm) vm = n }
  END { if (v) print "video", vi, vk, vf, vm }
' capture-sim.txt > figures.txt
stack=$(grep -i 'deepest stack' capture-sim.txt | grep -oE '[0-9]+ of [0-9]+ bytes' | tail -1 || true)
[ -n "$stack" ] || { echo "make_report: no stack figure in capture-sim's output" >&2; exit 1; }
grep -q '^screenshot' figures.txt && [ "$(grep -c '^video' figures.txt)" = 2 ] \
  || { echo "make_report: capture-sim's output lacks the figures of a screenshot and two videos" >&2; exit 1; }

ms_at() { awk -v n="$1" -v mhz=$MHZ 'BEGIN { printf "%.1f ms", n / (mhz * 1000) }'; }

# The presses of capture number N: the timeline lines after its N-th comment.
presses() {
  awk -v want="$1" '/^#/ { n++; next } n == want && NF { printf "%s%s ms: %s", sep, $1, ($2 == "0" ? "all released" : $2); sep = "<br>" }' buttons.txt
}

# A listing as a tree; with a second listing to compare with, new entries
# are marked + and changed ones *.
# A folder whose only entry is a folder shares its line with it
# ("150/flash0/kd/").
tree() {  # tree LISTING [EARLIER_LISTING]
  awk -F'\t' -v earlier="${2:-}" '
    function parent(p) { return sub(/\/[^\/]*$/, "", p) ? p : "" }
    function base(p) { sub(/.*\//, "", p); return p }
    function hidden(p) { return type[p] == "d" && children[p] == 1 && type[only[p]] == "d" }
    BEGIN { if (earlier != "") while ((getline line < earlier) > 0) { split(line, f, "\t"); old[f[2]] = f[3] "/" f[4] } }
    NR == FNR { type[$2] = $1; children[parent($2)]++; only[parent($2)] = $2; next }
    {
      if (hidden($2)) next
      name = base($2); depth = 0; chain = 1
      for (p = parent($2); p != ""; p = parent(p)) {
        if (hidden(p) && chain) name = base(p) "/" name
        else { chain = 0; if (!hidden(p)) depth++ }
      }
      gsub(/&/, "\\&amp;", name); gsub(/</, "\\&lt;", name); gsub(/>/, "\\&gt;", name)
      mark = " "
      if (earlier != "") mark = !($2 in old) ? "+" : (old[$2] != $3 "/" $4 ? "*" : " ")
      cls = mark == "+" ? "new" : mark == "*" ? "changed" : ""
      size = $1 == "f" ? $3 : ""
      while (size ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", size)
      line = sprintf("%s %s%s%s", mark, sprintf("%" (depth * 2) "s", ""), name, $1 == "d" ? "/" : "")
      pad = 40 - length(line); if (pad < 1) pad = 1
      text = size == "" ? line : line sprintf("%" pad "s", "") sprintf("%10s", size)
      if (cls != "") printf "<span class=\"%s\">%s</span>\n", cls, text
      else print text
    }' "$1" "$1"
}

shot=$(find stick -path '*/photo/*' -name 'screen*.bmp' | sort | head -1)
mapfile -t videos < <(find stick -path '*/photo/*' -name 'video*.gif' | sort -V)
shot_png=report/$(basename "$shot" .bmp).png
frames_of() { identify "$1" | wc -l; }
dims_of() { identify -format '%w &times; %h\n' "$1" | head -1; }
size_of() { stat -c %s "$1" | group; }
figure() { sed -n "$1p" figures.txt | cut -d' ' -f"$2"; }

capture_row() {  # capture_row N TITLE FILE IMAGE FIGURE_LINE
  local n=$1 title=$2 file=$3 image=$4 line=$5
  local instr kcalls frames most
  instr=$(figure "$line" 2) kcalls=$(figure "$line" 3) frames=$(figure "$line" 4) most=$(figure "$line" 5)
  cat <<EOF
<section class="capture">
  <h3>$title</h3>
  <img src="$image" alt="$title">
  <table>
    <tr><th>File on the stick</th><td><code>${file#stick/}</code>, $(size_of "$file") bytes, $(dims_of "$file")$( [ "${file##*.}" != gif ] || echo ", $(frames_of "$file") frames")</td></tr>
    <tr><th>Presses</th><td>$(presses "$n")</td></tr>
EOF
  if [ "${file##*.}" = gif ]; then
    cat <<EOF
    <tr><th>Instructions</th><td>$(echo "$instr" | group) for the whole video ($frames frames); the most in one frame $(echo "$most" | group)</td></tr>
    <tr><th>Least freeze at $MHZ MHz</th><td>$(ms_at "$most") per frame (the game is held while a frame is taken), $(ms_at "$instr") in all</td></tr>
EOF
  else
    cat <<EOF
    <tr><th>Instructions</th><td>$(echo "$instr" | group)</td></tr>
    <tr><th>Least freeze at $MHZ MHz</th><td>$(ms_at "$instr") (the game is held while the picture is taken)</td></tr>
EOF
  fi
  cat <<EOF
    <tr><th>Kernel calls</th><td>$(echo "$kcalls" | group)</td></tr>
  </table>
</section>
EOF
}

summary_row() {  # summary_row TITLE FILE FIGURE_LINE
  local instr most frames
  instr=$(figure "$3" 2) frames=$(figure "$3" 4) most=$(figure "$3" 5)
  if [ "${2##*.}" = gif ]; then
    echo "<tr><td>$1</td><td><code>$(basename "$2")</code>, $(dims_of "$2"), $frames frames</td><td>$(echo "$most" | group) in the longest frame</td><td>$(ms_at "$most") a frame</td></tr>"
  else
    echo "<tr><td>$1</td><td><code>$(basename "$2")</code>, $(dims_of "$2")</td><td>$(echo "$instr" | group)</td><td>$(ms_at "$instr")</td></tr>"
  fi
}

{
cat <<EOF
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Capture: the main job on a simulated PSP</title>
<style>
  body { font: 15px/1.45 sans-serif; margin: 24px auto; max-width: 1040px; padding: 0 16px; color: #222; }
  h1 { font-size: 24px; margin-bottom: 4px; }
  h2 { font-size: 19px; border-bottom: 1px solid #ccc; padding-bottom: 3px; margin-top: 28px; }
  h3 { font-size: 16px; margin: 0 0 6px; }
  .sub { color: #666; margin-top: 0; }
  .row { display: flex; gap: 18px; flex-wrap: wrap; align-items: flex-start; }
  figure { margin: 0; }
  figcaption { color: #555; font-size: 13px; margin-top: 4px; }
  pre { background: #f6f6f6; padding: 8px 10px; font-size: 12px; line-height: 1.3; overflow-x: auto; margin: 0; }
  .new { color: #0a7a0a; font-weight: bold; }
  .changed { color: #b35c00; font-weight: bold; }
  .capture { display: grid; grid-template-columns: 480px 1fr; grid-template-rows: auto 1fr; column-gap: 18px; margin: 14px 0 22px; }
  .capture h3 { grid-column: 1 / 3; }
  .capture img { image-rendering: pixelated; border: 1px solid #ccc; }
  .capture table { border-collapse: collapse; font-size: 14px; align-self: start; }
  th, td { text-align: left; vertical-align: top; padding: 3px 8px 3px 0; }
  th { white-space: nowrap; color: #555; font-weight: normal; }
  .figure { font-size: 17px; }
  .summary { border-collapse: collapse; margin-top: 14px; }
  .summary th, .summary td { border: 1px solid #ccc; padding: 4px 10px; }
  .summary th { background: #f0f0f0; color: #333; }
</style>
</head>
<body>
<h1>Capture: the main job on a simulated PSP</h1>
<p class="sub">$(date -u '+%Y-%m-%d %H:%M UTC') &middot; shipped package <code>$(echo "$package_shown" | esc)</code>, $(size_of "$package") bytes</p>

<table class="summary">
<tr><th>Capture</th><th>File</th><th>Instructions executed</th><th>Least freeze at $MHZ MHz</th></tr>
$(summary_row Screenshot "$shot" 1)
$(summary_row "Normal video" "${videos[0]}" 2)
$(summary_row "Advanced video" "${videos[1]}" 3)
<tr><td colspan="4">Deepest stack use of the capture thread: <b>$stack</b></td></tr>
</table>

<h2>The installer under Wine</h2>
<p>The shipped <code>Capture.exe</code> ran under Wine on a virtual screen, with the folder
<code>stick/</code> as the removable drive E:, a PSP with the host loader Vantrel. The driver clicked
<b>Install</b> and read the message box. Installer run: $(echo "${INSTALLER_RUN:-run now}" | esc).</p>
<div class="row">
  <figure><img src="report/installer-ready.png" alt="The installer, ready"><figcaption>A PSP with Vantrel found: the Install button shows.</figcaption></figure>
  <figure><img src="report/installer-installed.png" alt="The success message"><figcaption>After Install: the message box.</figcaption></figure>
</div>
<p>Checked: the message box "$(tr -d '\r' < report/installer-dialog.txt | sed -n 's/^text: //p' | head -1 | esc)"
(title "$(tr -d '\r' < report/installer-dialog.txt | sed -n 's/^dialog: //p' | head -1 | esc)"), the installer's exit code 0,
<code>vt/kd/capture.prx</code> byte for byte the module carried in the package, the default
<code>vt/kd/capture.ini</code>, and in every boot list the entry <code>ms0:/vt/kd/capture.prx</code>
right after the host loader's.</p>

<h2>Captures</h2>
<p>The module the installer wrote, <code>stick/vt/kd/capture.prx</code>, booted in the emulator
(<code>capture-sim --engine prx</code>) with the configuration the installer wrote, over the
built-in animated scene. Instructions are those the module executed on the emulated CPU; at
$MHZ MHz and one instruction a cycle they mean at least the freeze shown.
$(echo "$CONFIG_NOTE" | esc)</p>
EOF
capture_row 1 "Screenshot (NOTE)" "$shot" "$shot_png" 1
capture_row 2 "Normal video (RTRIGGER, then NOTE)" "${videos[0]}" "${videos[0]}" 2
capture_row 3 "Advanced video, full size (LTRIGGER + RTRIGGER, then NOTE)" "${videos[1]}" "${videos[1]}" 3
cat <<EOF
<p class="figure">Deepest stack use of the capture thread: <b>$stack</b>.</p>

<h2>The memory stick</h2>
<p>Sizes in bytes. <span class="new">+</span> new, <span class="changed">*</span> changed
(by the installer, then by the module). On the PSP's FAT memory stick "psp" and "PSP" are
one folder; in this Linux folder they are two.</p>
<div class="row">
  <figure><figcaption>Before</figcaption><pre>
$(tree stick-before.lst)</pre></figure>
  <figure><figcaption>After the installer and the captures</figcaption><pre>
$(tree stick-after.lst stick-before.lst)</pre></figure>
</div>


<h2>Configuration on the stick</h2>
<pre>$(tr -d '\r' < stick/vt/kd/capture.ini | esc)</pre>
</body>
</html>
EOF
} > index.html.part
mv index.html.part index.html
