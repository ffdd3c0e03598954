#!/usr/bin/env bash
# prepare_stick.sh DIR
# Lays out a PSP memory stick in DIR (emptied first) as a PSP with the host
# loader Vantrel has it: the PSP's own folders, the host loader's module in
# "vt/kd" and its firmware folders, some of them with boot lists that name
# the host loader's module among the firmware's own.
set -euo pipefail
stick=$1
if mountpoint -q "$stick" 2>/dev/null; then echo "prepare_stick: $stick is a mount point" >&2; exit 1; fi
rm -rf "$stick"
mkdir -p "$stick/PSP/SAVEDATA" "$stick/PSP/GAME" "$stick/vt/kd"

# The host loader's own module: a stand-in; nothing loads it here.
{ printf 'Stand-in for the host loader module; nothing loads it here.\n'; head -c 12000 /dev/zero; } > "$stick/vt/kd/vantrel.prx"

for fw in 150 150F 200 250 260 271 280 281; do mkdir -p "$stick/vt/$fw/flash0/kd"; done
boot_list() {  # boot_list FILE LINE...: LF line breaks, as the host loader writes them
  local file=$1; shift
  printf '%s\n' "$@" > "$stick/$file"
}
boot_list vt/150/flash0/kd/pspbtcnf.txt \
  /kd/sysmem.prx /kd/loadcore.prx /kd/exceptionman.prx ms0:/vt/kd/vantrel.prx /kd/interruptman.prx \
  /kd/threadman.prx /kd/systimer.prx /kd/iofilemgr.prx /kd/modulemgr.prx /kd/init.prx
boot_list vt/150/flash0/kd/pspbtcnf_game.txt \
  /kd/sysmem.prx /kd/loadcore.prx ms0:/vt/kd/vantrel.prx /kd/threadman.prx /kd/iofilemgr.prx \
  /kd/modulemgr.prx /kd/ctrl.prx /kd/display.prx /kd/init.prx
boot_list vt/271/flash0/kd/pspbtcnf.txt \
  /kd/sysmem.prx /kd/loadcore.prx /kd/exceptionman.prx ms0:/vt/kd/vantrel.prx /kd/interruptman.prx \
  /kd/threadman.prx /kd/iofilemgr.prx /kd/modulemgr.prx /kd/init.prx
boot_list vt/271/flash0/kd/pspbtcnf_game.txt \
  /kd/sysmem.prx /kd/loadcore.prx ms0:/vt/kd/vantrel.prx /kd/threadman.prx /kd/iofilemgr.prx \
  /kd/ctrl.prx /kd/display.prx /kd/init.prx
boot_list vt/280/flash0/kd/pspbtcnf.txt \
  /kd/sysmem.prx /kd/loadcore.prx ms0:/vt/kd/vantrel.prx /kd/threadman.prx /kd/iofilemgr.prx /kd/init.prx
