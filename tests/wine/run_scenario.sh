#!/usr/bin/env bash
# run_scenario.sh SCENARIO PACKAGE MODULE DRIVER TEMPLATE WORKDIR
#
# Runs the shipped installer under Wine on an X server (start it under
# xvfb-run) with a folder as the removable drive E:, drives its window with
# the driver program and checks what it shows and what it leaves on the drive.
# Each scenario works in its own copy of the template prefix, so scenarios
# can run side by side. Exit 0 on success, 77 when the scenario cannot run
# here (skipped), anything else on failure.
#
# STICK=DIR (scenario demo): a memory stick prepared by the caller, used as
# drive E: instead of a fresh one in WORKDIR; it is left as the installer
# leaves it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine_env.sh"
scenario=$1 package=$2 module=$3 driver=$4 template=$5 work=$6

# Slow where 32-bit programs run under emulation: a start takes about a minute.
START_TIMEOUT=300
DIALOG_TIMEOUT=180

fail() { echo "FAIL [$scenario]: $*" >&2; exit 1; }
note() { echo "[$scenario] $*"; }

# --- the world of the scenario ----------------------------------------------
prefix=$work/prefix stick=${STICK:-$work/stick} app=$work/app out=$work/out
if mountpoint -q "$stick" 2>/dev/null; then umount "$stick"; fi
# A run that was interrupted can leave its server behind, tied to a display
# that is gone: end it before its prefix is replaced.
if [ -d "$prefix" ]; then WINEPREFIX=$prefix timeout 60 "$WINESERVER" -k 2>/dev/null || true; fi
rm -rf "$work"
mkdir -p "$work" "$stick" "$app" "$out"
# A prefix of our own: hard links to the template's files, private registry
# files (the server replaces them by renaming, never in place).
cp -al "$template" "$prefix"
for reg in "$prefix"/*.reg; do cp --remove-destination "$template/$(basename "$reg")" "$reg"; done
ln -sfn "$stick" "$prefix/dosdevices/e:"
export WINEPREFIX=$prefix

cp "$package" "$app/Capture.exe"
# One server for the whole scenario, so that no program meets a server that is
# just shutting down after the previous one ended.
"$WINESERVER" -p
installer_pid=""
cleanup() {
  [ -n "$installer_pid" ] && kill "$installer_pid" 2>/dev/null || true
  timeout 60 "$WINESERVER" -k 2>/dev/null || true
  if mountpoint -q "$stick" 2>/dev/null; then umount "$stick" || true; fi
}
trap cleanup EXIT

lf_file() { printf '%s\n' "${@:2}" > "$1"; }
crlf_file() { local f=$1; shift; : > "$f"; for line in "$@"; do printf '%s\r\n' "$line" >> "$f"; done; }
tree_digest() { (cd "$1" && find . -printf '%y %p\n' | sort && find . -type f -print0 | sort -z | xargs -0 -r sha256sum); }

start_installer() {
  timeout 900 "$WINE64" "$app/Capture.exe" > "$out/installer.log" 2>&1 &
  installer_pid=$!
}

# Runs one driver command; its output is kept in $out/<name>.txt and shown.
drive() {
  local name=$1; shift
  local rc=0
  timeout 600 "$WINE64" "$driver" "$@" > "$out/$name.txt" 2>&1 || rc=$?
  sed "s/^/[$scenario] $name: /" "$out/$name.txt"
  return $rc
}
expect() {  # expect NAME LINE: the driver's output NAME holds exactly this line
  grep -qxF -- "$2" <(tr -d '\r' < "$out/$1.txt") || fail "$1: expected the line '$2'"
}
expect_match() {  # expect_match NAME REGEX
  grep -qE -- "$2" <(tr -d '\r' < "$out/$1.txt") || fail "$1: expected a line matching '$2'"
}
expect_exit_0() {  # expect_exit_0 WHEN: the installer ends with exit code 0
  local rc=0
  wait "$installer_pid" || rc=$?
  installer_pid=""
  [ "$rc" = 0 ] || fail "exit code $rc $1"
  note "exit code 0 $1"
}
# Waits for the Install button, clicks it and waits for the dialog the click
# opens; WHAT names that dialog in the failure message.
click_install() {  # click_install WHAT
  drive wait-shown wait-shown Install 60 || fail "the Install button did not show"
  drive click click Install || fail "cannot click Install"
  drive dialog dialog "$DIALOG_TIMEOUT" || fail "no $1"
}

screenshot() { import -window root "$out/$1.png" && note "screenshot $out/$1.png"; }

default_ini() {  # the configuration the installer writes where there is none
  crlf_file "$1" "ScreenShot = PSP_CTRL_NOTE" "VideoStartNormal = PSP_CTRL_NOTE + PSP_CTRL_RTRIGGER" \
    "VideoStartAdvanced = PSP_CTRL_NOTE + PSP_CTRL_LTRIGGER + PSP_CTRL_RTRIGGER" "VideoStop = PSP_CTRL_NOTE" \
    "VideoAdvancedMode = FULL_SIZE" "Delay = 100" "Overwrite = YES"
  [ "$(stat -c %s "$1")" = 246 ] || fail "the expected configuration is not 246 bytes"
}

# Waits for the installer's window. Now and then Wine never brings a
# program's first window up (its log stays empty, nothing has run yet): that
# start is ended and the installer started once more before the scenario fails.
wait_window() {
  drive window window "$START_TIMEOUT" && return 0
  note "no window after $START_TIMEOUT s: the installer is started once more"
  kill "$installer_pid" 2>/dev/null || true
  wait "$installer_pid" 2>/dev/null || true
  start_installer
  drive window window "$START_TIMEOUT"
}

check_window() {
  wait_window || fail "the window did not appear"
  expect window 'caption: Vantrel: Screen\Video Capture Module by Orvana'
  expect window 'client: 345x125'
  expect window 'taskbar: Capture'
  expect window 'owned by it: yes'
  expect window 'centred: yes'
  expect window 'resizable: no'
  expect window 'minimize box: no'
  expect window 'maximize box: no'
}

psp_stick() {  # the marker folder of a PSP, and its game folder
  mkdir -p "$stick/PSP/SAVEDATA" "$stick/PSP/GAME"
}

vantrel_stick() {
  psp_stick
  mkdir -p "$stick/vt/kd"
  for fw in 150 150F 200 250 260 271 280 281; do mkdir -p "$stick/vt/$fw/flash0/kd"; done
  lf_file "$stick/vt/150/flash0/kd/pspbtcnf.txt" "ms0:/kd/systemctrl.prx" "ms0:/vt/kd/vantrel.prx" "ms0:/kd/last.prx"
  crlf_file "$stick/vt/271/flash0/kd/pspbtcnf_game.txt" "ms0:/vt/kd/vantrel.prx" "ms0:/vt/kd/screenshotbmp.prx" \
    "ms0:/capture.prx" "" "ms0:/kd/other.prx"
}

case "$scenario" in
  # No PSP: a removable drive without the PSP's folders. The prompt shows and
  # the button stays hidden over several polls; no dialog; the close box ends
  # the program at once.
  nopsp)
    drive icon icon "Z:$(echo "$app/Capture.exe" | tr / '\\')" || fail "no application icon"
    for size in 128 96 72 64 48 32 24 16; do expect icon "icon: $size 32"; done
    start_installer
    check_window
    drive no-dialog no-dialog 4 || fail "a dialog appeared without a PSP"
    drive controls controls || fail "cannot list the controls"
    expect_match controls '^control: static shown 59,73 [0-9]+x1[0-9] Connect your PSP to your Computer$'
    expect_match controls '^control: button hidden 136,71 81x25 Install$'
    expect_match controls '^control: static shown 8,8 330x52 This will install the Screen\\Video Capture Module for Vantrel onto your PSP\. For more information on how to use this module and best practice please view the readme\.txt file provided\.\.\.$'
    screenshot waiting
    drive close close || fail "cannot close the window"
    expect_exit_0 "after the close box"
    ;;

  # A PSP with the host loader: the button replaces the prompt after the first poll.
  ready)
    vantrel_stick
    start_installer
    check_window
    drive wait-shown wait-shown Install 60 || fail "the Install button did not show"
    ms=$(sed -n 's/^shown: yes after \([0-9]*\) ms.*/\1/p' "$out/wait-shown.txt" | tr -d '\r')
    note "Install button shown ${ms} ms after the window appeared"
    [ "$ms" -le 5000 ] || fail "the Install button took ${ms} ms"
    drive controls controls
    expect_match controls '^control: static hidden 59,73 [0-9]+x1[0-9] Connect your PSP to your Computer$'
    expect_match controls '^control: button shown 136,71 81x25 Install$'
    screenshot ready
    drive close close
    expect_exit_0 "after the close box"
    ;;

  # Install: every file written, the success message, exit code 0.
  install)
    vantrel_stick
    head -c 40000 /dev/urandom > "$stick/vt/kd/capture.prx"  # an older, longer module
    mkdir -p "$app/__SCE__Quindarel/data/empty" "$app/%__SCE__Quindarel"
    printf 'EBOOT' > "$app/__SCE__Quindarel/EBOOT.PBP"
    printf 'level' > "$app/__SCE__Quindarel/data/level1.bin"
    printf 'secret' > "$app/__SCE__Quindarel/data/.hidden"
    printf 'KXPLOIT' > "$app/%__SCE__Quindarel/EBOOT.PBP"
    before=$(cd "$stick" && find . -name '*.txt' | sort)
    start_installer
    check_window
    click_install "success dialog"
    expect dialog 'dialog: Information'
    expect dialog 'centred: yes'
    expect dialog 'text: Installed Successfuly'
    expect dialog 'icon: yes'
    expect_exit_0 "after the success dialog"

    cmp "$module" "$stick/vt/kd/capture.prx" || fail "the module on the stick differs from the appended module"
    default_ini "$out/capture.ini"
    cmp "$out/capture.ini" "$stick/vt/kd/capture.ini" || fail "the configuration file differs"
    diff -r "$app/__SCE__Quindarel" "$stick/PSP/GAME/__SCE__Quindarel" || fail "player folder not copied"
    diff -r "$app/%__SCE__Quindarel" "$stick/PSP/GAME/%__SCE__Quindarel" || fail "second player folder not copied"
    [ -d "$stick/PSP/GAME/__SCE__Quindarel/data/empty" ] || fail "empty subfolder not copied"
    crlf_file "$out/150.txt" "ms0:/kd/systemctrl.prx" "ms0:/vt/kd/vantrel.prx" "ms0:/vt/kd/capture.prx" "ms0:/kd/last.prx"
    crlf_file "$out/271.txt" "ms0:/vt/kd/vantrel.prx" "ms0:/vt/kd/capture.prx" "" "ms0:/kd/other.prx"
    cmp "$out/150.txt" "$stick/vt/150/flash0/kd/pspbtcnf.txt" || fail "boot list 150 not patched as expected"
    cmp "$out/271.txt" "$stick/vt/271/flash0/kd/pspbtcnf_game.txt" || fail "boot list 271 game not patched as expected"
    after=$(cd "$stick" && find . -name '*.txt' | sort)
    [ "$before" = "$after" ] || fail "boot lists were created: $after"
    leftovers=$(cd "$stick" && find . -name '*.new')
    [ -z "$leftovers" ] || fail "temporary files left: $leftovers"
    ;;

  # A PSP without the host loader: one warning, then the program ends.
  novt)
    psp_stick
    start_installer
    check_window
    drive dialog dialog "$DIALOG_TIMEOUT" || fail "no warning"
    expect dialog 'dialog: Warning'
    expect dialog 'centred: yes'
    expect dialog 'text: Vantrel was not found on your PSP. You must download and install Vantrel to use this module.'
    expect dialog 'button: OK'
    expect_exit_0 "after the warning"
    ;;

  # "vt\kd" missing: the error box names the module file; nothing is written;
  # the window stays with its button.
  nokd)
    psp_stick
    mkdir -p "$stick/vt/150/flash0/kd"
    lf_file "$stick/vt/150/flash0/kd/pspbtcnf.txt" "ms0:/vt/kd/vantrel.prx"
    before=$(tree_digest "$stick")
    start_installer
    check_window
    click_install "error box"
    expect dialog 'dialog: Capture'
    expect dialog 'text: Cannot create file E:\vt\kd\capture.prx.'
    drive after-error wait-shown Install 10 || fail "the window or its button went away after the error"
    [ "$before" = "$(tree_digest "$stick")" ] || fail "the stick changed"
    drive close close
    expect_exit_0 "after the close box"
    ;;

  # The memory stick fills up while the module is copied: the error box shows
  # and every file that was there before is unchanged.
  full)
    if [ "$(id -u)" != 0 ]; then echo "[$scenario] skipped: mounting a small memory stick needs root"; exit 77; fi
    mount -t tmpfs -o size=256k,mode=0755 tmpfs "$stick" || { echo "[$scenario] skipped: cannot mount tmpfs"; exit 77; }
    vantrel_stick
    printf 'old module' > "$stick/vt/kd/capture.prx"
    printf 'Delay = 50\r\n' > "$stick/vt/kd/capture.ini"
    dd if=/dev/zero of="$stick/filler" bs=1k 2>/dev/null || true  # until the stick is full
    before=$(tree_digest "$stick")
    start_installer
    check_window
    click_install "error box"
    expect dialog 'dialog: Capture'
    expect dialog 'text: Stream write error.'
    [ "$before" = "$(tree_digest "$stick")" ] || fail "files on the full stick changed"
    drive close close
    expect_exit_0 "after the close box"
    ;;

  # A write-protected stick, then a read-only boot list: each time the error
  # box names the file that cannot be written, nothing is lost and the window
  # stays; once the list can be written, the next click installs, passing
  # over a boot list that is a folder.
  badstick)
    if [ "$(id -u)" != 0 ]; then echo "[$scenario] skipped: mounting a memory stick needs root"; exit 77; fi
    mount -t tmpfs -o size=2m,mode=0755 tmpfs "$stick" || { echo "[$scenario] skipped: cannot mount tmpfs"; exit 77; }
    vantrel_stick
    printf 'old module' > "$stick/vt/kd/capture.prx"
    list="$stick/vt/271/flash0/kd/pspbtcnf_game.txt"
    cp "$list" "$out/271-before.txt"
    chmod a-w "$list"
    mkdir -p "$stick/vt/200/flash0/kd/pspbtcnf.txt"
    printf 'kept' > "$stick/vt/200/flash0/kd/pspbtcnf.txt/inside"
    before=$(tree_digest "$stick")
    mount -o remount,ro "$stick"
    start_installer
    wait_window || fail "the window did not appear"
    click_install "error box for the write-protected stick"
    expect dialog 'text: Cannot create file E:\vt\kd\capture.prx.'
    [ "$before" = "$(tree_digest "$stick")" ] || fail "the write-protected stick changed"

    mount -o remount,rw "$stick"
    click_install "error box for the read-only boot list"
    expect dialog 'text: Cannot create file E:\vt\271\flash0\kd\pspbtcnf_game.txt.'
    cmp "$module" "$stick/vt/kd/capture.prx" || fail "the second click did not install the module"
    cmp "$out/271-before.txt" "$list" || fail "the read-only boot list changed"
    leftovers=$(cd "$stick" && find . -name '*.new')
    [ -z "$leftovers" ] || fail "temporary files left: $leftovers"

    chmod u+w "$list"
    click_install "success dialog"
    expect dialog 'text: Installed Successfuly'
    expect_exit_0 "after the success dialog"
    crlf_file "$out/271.txt" "ms0:/vt/kd/vantrel.prx" "ms0:/vt/kd/capture.prx" "" "ms0:/kd/other.prx"
    cmp "$out/271.txt" "$list" || fail "boot list 271 game not patched by the last click"
    [ "$(cat "$stick/vt/200/flash0/kd/pspbtcnf.txt/inside")" = kept ] || fail "the boot list folder changed"
    ;;

  # The main job's install onto the memory stick it prepared (STICK): the
  # window when ready and the success message are kept as screenshots; the
  # module, the configuration and the boot lists are checked on the stick.
  demo)
    [ -n "${STICK:-}" ] && [ -d "$stick/vt/kd" ] || fail "STICK must name a prepared memory stick with vt/kd"
    had_ini=no
    [ -e "$stick/vt/kd/capture.ini" ] && had_ini=yes
    lists=$(cd "$stick" && grep -lxF -r 'ms0:/vt/kd/vantrel.prx' --include='pspbtcnf*.txt' vt | sort || true)
    [ -n "$lists" ] || fail "no boot list on the stick names the host loader"
    start_installer
    check_window
    drive wait-shown wait-shown Install 60 || fail "the Install button did not show"
    screenshot ready
    drive click click Install || fail "cannot click Install"
    drive dialog-shown dialog-shown "$DIALOG_TIMEOUT" || fail "no success dialog"
    screenshot installed
    drive dialog dialog 30 || fail "cannot read or dismiss the dialog"
    expect dialog 'dialog: Information'
    expect dialog 'text: Installed Successfuly'
    expect_exit_0 "after the success dialog"

    cmp "$module" "$stick/vt/kd/capture.prx" || fail "the module on the stick differs from the appended module"
    if [ "$had_ini" = no ]; then
      default_ini "$out/capture.ini"
      cmp "$out/capture.ini" "$stick/vt/kd/capture.ini" || fail "the configuration file differs from the default"
    fi
    [ -d "$stick/PSP/GAME/__SCE__Quindarel" ] && [ -d "$stick/PSP/GAME/%__SCE__Quindarel" ] \
      || fail "player folders not created"
    for list in $lists; do
      # CR LF after every line; the capture entry right after the host loader's.
      [ "$(tr -d '\r' < "$stick/$list" | wc -l)" = "$(grep -c $'\r$' "$stick/$list")" ] \
        || fail "$list: not every line ends with CR LF"
      next=$(tr -d '\r' < "$stick/$list" | grep -A1 -m1 -xF 'ms0:/vt/kd/vantrel.prx' | sed -n 2p)
      [ "$next" = "ms0:/vt/kd/capture.prx" ] || fail "$list: no capture entry after the host loader's"
      note "$list: capture entry after the host loader's"
    done
    ;;

  *)
    fail "no such scenario"
    ;;
esac
note "passed"
