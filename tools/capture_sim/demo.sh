#!/usr/bin/env bash
# Runs capture-sim on a temporary memory stick: a screenshot, then a short
# normal video, and shows what the module wrote.
#   tools/capture_sim/demo.sh [BUILD_DIR [capture-sim options...]]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-${BUILD:-build}}
shift || true
SIM="$BUILD/tools/capture_sim/capture-sim"
[ -x "$SIM" ] || { echo "demo: $SIM is not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ms"
cat > "$work/buttons.txt" <<'TIMELINE'
# time (ms)  buttons held from then on
200  NOTE
300  0
500  NOTE+RTRIGGER
600  0
1500 NOTE
1600 0
TIMELINE

"$SIM" --ms "$work/ms" --buttons "$work/buttons.txt" --until 2000 "$@"
echo "memory stick:"
(cd "$work/ms" && find . -type f | sort | while read -r f; do
  printf '  %s %s bytes\n' "${f#./}" "$(stat -c %s "$f")"
done)
