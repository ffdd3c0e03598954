#!/usr/bin/env bash
# check_package.sh PACKAGE MODULE OFFSET
# The shipped file as built: a PE32 GUI program for Intel 386 that needs no
# DLL beyond Windows' own, exactly OFFSET bytes of executable image with no
# checksum, then the module file unchanged.
set -euo pipefail
package=$1 module=$2 offset=$3
fail() { echo "FAIL: $*" >&2; exit 1; }

description=$(file -b "$package")
echo "file: $description"
case "$description" in "PE32 executable (GUI) Intel 80386"*) ;; *) fail "not a PE32 GUI program for Intel 386" ;; esac

size=$(stat -c %s "$package") module_size=$(stat -c %s "$module")
echo "size: $size = $offset + $module_size"
[ "$size" = $((offset + module_size)) ] || fail "the package is not the offset plus the module"
cmp <(tail -c +$((offset + 1)) "$package") "$module" || fail "the module is not appended unchanged at $offset"

headers=$(i686-w64-mingw32-objdump -p "$package")
grep -qE '^CheckSum[[:space:]]+00000000$' <<<"$headers" || fail "the checksum field is not 0"
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
echo "dlls: $dlls"
for dll in $dlls; do
  case "$dll" in kernel32.dll | user32.dll | gdi32.dll | msvcrt.dll | advapi32.dll | comctl32.dll) ;;
    *) fail "needs $dll, which Windows does not bring" ;; esac
done
# The last section's data ends where the module begins.
last_end=0
while read -r _ _ size _ _ offset_hex _; do
  end=$((16#$size + 16#$offset_hex))
  [ "$end" -gt "$last_end" ] && last_end=$end
done < <(i686-w64-mingw32-objdump -h "$package" | grep -E '^ +[0-9]+ ')
echo "image ends at: $last_end"
[ "$last_end" = "$offset" ] || fail "the image ends at $last_end, not at $offset"
echo "package: ok"
