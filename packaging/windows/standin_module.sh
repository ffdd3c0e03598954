#!/bin/sh
# Writes a small file shaped like the handheld module (ELF32, little-endian,
# version 1, MIPS, type 0xFFA0), for packages built without the handheld
# toolchain: the ELF identification, filler and the module's name.
set -e
out=$1
printf '\177ELF\001\001\001\000\000\000\000\000\000\000\000\000\240\377\010\000' > "$out.part"
head -c 3000 /dev/urandom >> "$out.part"
printf 'Capture' >> "$out.part"
mv "$out.part" "$out"
