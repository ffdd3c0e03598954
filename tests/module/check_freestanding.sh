#!/usr/bin/env bash
# Compiles the module's logic as the handheld build does and checks that
# every symbol it needs from outside is a kernel import or module code.
set -euo pipefail
gxx=$1 nm=$2 root=$3 out=$4
mkdir -p "$out"
sources=(core/capture_settings core/capture_file imaging/frame_buffer imaging/exposure imaging/screenshot imaging/capture_buffer
         video/palette video/palette_table video/palette_memory video/palette_search video/palette_lists_at_once
         video/code_packer video/gif_writer)
flags=(-march=mips2 -mabi=eabi -mno-abicalls -fno-pic -G0 -msoft-float
       -mno-check-zero-division -ffreestanding -fno-exceptions -fno-rtti -nostdlib -O2
       -Wall -Wextra -Werror "-I$root")
objects=()
for s in "${sources[@]}"; do
  o="$out/$(basename "$s").o"
  "$gxx" "${flags[@]}" -c "$root/module/$s.cpp" -o "$o"
  objects+=("$o")
done
imports=$(sed -n 's/^KERNEL_FUNCTION([^,]*, *[^,]*, *\([A-Za-z0-9_]*\)).*/\1/p' "$root/platform/psp_kernel_imports.def")
defined=$("$nm" --defined-only "${objects[@]}" | awk 'NF==3 {print $3}' | sort -u)
status=0
for sym in $("$nm" --undefined-only "${objects[@]}" | awk '{print $2}' | sort -u); do
  if ! grep -qx "$sym" <<<"$imports" && ! grep -qx "$sym" <<<"$defined"; then
    echo "not a kernel import: $sym"
    status=1
  fi
done
if "$nm" "${objects[@]}" | grep -q '_GLOBAL__sub_I'; then
  echo "static constructors are not run on the handheld"
  status=1
fi
exit $status
