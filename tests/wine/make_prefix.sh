#!/usr/bin/env bash
# make_prefix.sh DIR
# Creates the Wine prefix that every scenario starts from (once per build
# tree: it takes minutes where 32-bit programs run under emulation): drive E:
# is a removable drive ("floppy"), its folder is given by each scenario; Wine
# draws the window frames itself, since the virtual X server has no window
# manager, so screenshots show the title bar.
set -euo pipefail
here=$(dirname "$0")
. "$here/wine_env.sh"
dir=$1
stamp="$dir/.capture-tests-ready"
version="$("$WINE64" --version) $(sha256sum "$0" | cut -c1-16)"  # remade when Wine or this script changes
if [ -e "$stamp" ] && [ "$(cat "$stamp")" = "$version" ]; then
  echo "prefix: $dir ($version), made earlier"
  exit 0
fi
rm -rf "$dir" "$dir.part"
mkdir -p "$(dirname "$dir")"
export WINEPREFIX="$dir.part"
start=$SECONDS
timeout 1200 "$WINE64" wineboot.exe --init
timeout 600 "$WINE64" reg.exe add 'HKLM\Software\Wine\Drives' /v e: /d floppy /f
timeout 600 "$WINE64" reg.exe add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
timeout 300 "$WINESERVER" -w
mv "$dir.part" "$dir"
echo "$version" > "$stamp"
echo "prefix: $dir ($version) made in $((SECONDS - start)) s"
