#!/usr/bin/env bash
# check_page.sh PAGE [SCREENSHOT.png]
#
# Opens the page in headless Chromium and checks that every image on it
# loads: after the page's load event each <img> must be complete with a size. The
# page's images are listed with their sizes ("image: SRC WIDTHxHEIGHT").
# With SCREENSHOT, also saves a picture of the page there.
# Exit 0 when every image loaded, 1 otherwise.
set -euo pipefail
page=$(realpath "$1")
shot=${2:-}
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || { echo "check_page: chromium is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
flags=(--headless --no-sandbox --disable-gpu --disable-quic --no-first-run --disable-background-networking
       --disable-component-update --disable-sync --hide-scrollbars)

# A copy of the page beside it (so that its relative links hold) with a
# script at the end that waits for every image and writes what it found into
# the page; the browser then prints the page as it stands.
probe="$(dirname "$page")/.check-page-$$.html"
trap 'rm -rf "$tmp" "$probe"' EXIT
{
  cat "$page"
  cat <<'SCRIPT'
<script>
window.addEventListener("load", function () {
  // After the load event every image has either loaded or failed.
  var lines = Array.prototype.map.call(document.images, function (img) {
    return img.complete && img.naturalWidth > 0
      ? "image: " + img.getAttribute("src") + " " + img.naturalWidth + "x" + img.naturalHeight
      : "broken: " + img.getAttribute("src");
  });
  var out = document.createElement("pre");
  out.id = "check-page-result";
  out.textContent = "images: " + document.images.length + "\n" + lines.join("\n") + "\nend of check\n";
  document.body.appendChild(out);
});
</script>
SCRIPT
} > "$probe"

timeout 120 "$browser" "${flags[@]}" --user-data-dir="$tmp/profile" --virtual-time-budget=10000 \
  --dump-dom "file://$probe" > "$tmp/dom.html" 2> "$tmp/browser.log" \
  || { tail -5 "$tmp/browser.log" >&2; echo "check_page: chromium failed on $page" >&2; exit 1; }
result=$(sed -n '/<pre id="check-page-result">/,/end of check/p' "$tmp/dom.html" | sed 's/<pre id="check-page-result">//')
if ! grep -q 'end of check' <<< "$result"; then
  echo "check_page: the page did not finish loading its images in the browser" >&2
  exit 1
fi
grep -E '^(images|image|broken):' <<< "$result"
declared=$(grep -o '<img ' "$page" | wc -l)
loaded=$(grep -c '^image: ' <<< "$result" || true)
status=0
if grep -q '^broken: ' <<< "$result"; then echo "check_page: some images did not load" >&2; status=1; fi
if [ "$loaded" != "$declared" ]; then
  echo "check_page: $declared images in the page, $loaded loaded" >&2
  status=1
fi

if [ -n "$shot" ]; then
  timeout 120 "$browser" "${flags[@]}" --user-data-dir="$tmp/profile2" --window-size=1100,1400 \
    --screenshot="$(realpath -m "$shot")" "file://$page" 2>> "$tmp/browser.log" >/dev/null \
    || { echo "check_page: cannot take a screenshot of the page" >&2; exit 1; }
fi
exit $status
