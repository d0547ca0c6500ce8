#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The simulated device: runs the real vigild in the device sandbox, time
# accelerated, through two boots, and shows what it does.
#
#   boot 1  the hardware clock has lost its time, so vigild sets both clocks
#           from the time file that `vigilctl time save` wrote at the last
#           power-off; it starts fosk, which sends heartbeats, asks for a
#           format of the SD card image and gets "ok" (and "fail" for a card
#           that is not there); then fosk hangs (no
#           more heartbeats) and dies: the run log shows the keep-alive
#           misses and the monitor's "fosk can not find" lines, and at the
#           miss limit (the tenth by default) vigild runs "reboot", which
#           ends the device.
#   boot 2  the same device tree, now with a valid hardware clock; fosk runs
#           healthy.
#
# The story is sim/demo/story.sh, the one the board's demo tells too. It
# prints the timeline in device seconds since vigild's start in each boot,
# checks every step, and exits 0 only when all of them happened as
# expected.
#
# usage: sim/demo.sh [--speed N] [--keep] [--shell] [--no-build] [--build DIR]
#        sim/demo.sh --board [--keep] [--no-build] [--build DIR]
#   --board      tell the same story on the emulated board (sim/board/demo):
#                the armhf build on a real ARM kernel under qemu-system-arm;
#                --build then names the armhf build tree
#   --speed N    device seconds per real second (default 10)
#   --keep       keep the device tree for inspection (its path is printed)
#   --shell      end with a shell inside the running device of boot 2
#   --no-build   use the build tree as it is (no package install, no build)
#   --build DIR  the build tree (default build/)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
source_dir=$PWD
speed=10
keep=0
shell=""
build_it=1
build=$source_dir/build

for arg in "$@"; do
  if [ "$arg" = --board ]; then
    rest=()
    for a in "$@"; do [ "$a" = --board ] || rest+=("$a"); done
    exec sim/board/demo "${rest[@]}"
  fi
done
while [ $# -gt 0 ]; do
  case "$1" in
    --speed) speed=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    --shell) shell=--shell; shift ;;
    --no-build) build_it=0; shift ;;
    --build) build=$2; shift 2 ;;
    -h|--help) sed -n '3,31p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo: unknown option '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ "$speed" =~ ^[0-9]+$ ]] && [ "$speed" -ge 1 ] && [ "$speed" -le 50 ] ||
  { echo "demo: --speed takes a whole number from 1 to 50" >&2; exit 2; }

if [ "$build_it" = 1 ]; then
  tests/install-deps.sh --demo
  # Only what the demo runs: vigild, vigilctl, fosk and the sandbox's
  # stand-ins; the tests build into the same tree when the suite runs.
  echo "demo: building (cmake --build --preset demo)"
  cmake --preset default -G Ninja >/dev/null
  cmake --build --preset demo -j "$(nproc)" >/dev/null
fi
build=$(cd "$build" && pwd)

device=$(mktemp -d "${TMPDIR:-/tmp}/vigil-demo.XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$device"' EXIT; fi
# shellcheck source=/dev/null
. "$build/vigil-settings.sh"   # the device's paths and names of this build
sim/devtree "$device" "$build/vigil-settings.sh"
truncate -s 64M "$device/sd.img"
echo fat > "$device/sim/sd"                            # a FAT card is mounted at the mount point
echo "ok 0 0 0 31 11 99 5 364 0" > "$device/sim/rtc"   # 31 Dec 1999: the clock lost its time
touch "$device/sim/reboot-halts"                       # "reboot" ends the device

# vigild formats block devices only: as root the card is a loop device over
# the image; without root the image file itself, whose format vigild refuses.
card_option=--image
[ "$(id -u)" = 0 ] && card_option=--loop
# shellcheck source=sim/events.sh
. sim/events.sh
# shellcheck source=sim/demo/story.sh
. sim/demo/story.sh
# One boot of the story (sim/demo/story.sh); its events and recordings are
# then put aside under the boot's number, as a power-off clears the device's
# memory.
boot() {
  local b=$1 f out=$device/sim/boot$1.out; shift
  [ "${1:-}" != --shell ] || out=/dev/tty
  # A wedged device must not hang the demo: bound every boot in real time.
  timeout -s KILL $((700 / speed + 60)) \
    sim/sandbox --build "$build" --device "$device" "$card_option" "$device/sd.img" --speed "$speed" -- \
    bash "$source_dir/sim/demo/sandbox.sh" "$b" "$@" > "$out" 2>&1 || true
  ev_sandbox "$device" > "$device/sim/events-boot$b"
  for f in events reboot.log ifconfig.log settimeofday.log rtc-set.log; do
    [ ! -f "$device/sim/$f" ] || mv "$device/sim/$f" "$device/sim/boot$b.$f"
  done
}

echo "demo: the last power-off: vigilctl time save"
boot 0
saved=$(ev_events "$device/sim/events-boot0" '^story: vigilctl time save: exit 0 at [0-9]' | sed 's/.* at \([0-9]*\).*/\1/')
[ -n "$saved" ] || { cat "$device/sim/boot0.out" "$device/tmp/time-save.out" 2>/dev/null; echo "demo: vigilctl time save failed" >&2; exit 1; }
echo "demo: boot 1 (speed x$speed)"
boot 1
echo "demo: boot 2"
boot 2 $shell

# ---- the timeline --------------------------------------------------------
# vigild's lines with what each clock line means; the system clock is set
# right after the last clock line (the recorder keeps the value set, not
# the moment).
boot_events() {
  local b=$1 settimes
  settimes=$(while read -r s _; do echo "device: system clock set to $(date -u -d "@$s" '+%Y-%m-%d %H:%M:%S UTC')"; done \
    < "$device/sim/boot$b.settimeofday.log" 2>/dev/null)
  sed -e 's/ vigild: Get RTC Unsuccessful *$/& <- hardware clock not valid: the time file is used/' \
      -e 's/ vigild: Get RTC Successful *$/& <- hardware clock valid: the system clock is set from it/' \
      -e 's/ vigild: time [0-9/:-]*$/& <- the record read from the time file/' \
      "$device/sim/events-boot$b" |
    awk -v set="$settimes" '
      { line[NR] = $0; if ($0 ~ / vigild: (Get RTC Successful|Set RTC date\/time)/) last = NR }
      END {
        for (i = 1; i <= NR; i++) {
          print line[i]
          if (i == last && set != "") { split(line[i], w, " "); n = split(set, s, "\n"); for (j = 1; j <= n; j++) print w[1] " " s[j] }
        }
      }'
}
print_boot() {
  echo
  echo "==== boot $1"
  boot_events "$1" | while IFS= read -r line; do printf '  +%4ss  %s\n' "${line%% *}" "${line#* }"; done
}
echo
echo "The device: hardware clock at 31 Dec 1999 (lost its time), the time file saved"
echo "at the last power-off for $(date -u -d "@$saved" '+%Y-%m-%d %H:%M:%S UTC'), a FAT card at $VIGIL_SD_MOUNT"
echo "(image $device/sd.img at $VIGIL_SD_DEVICE). Times are device seconds since vigild's start in each boot."
print_boot 1
print_boot 2

# ---- the verdict ---------------------------------------------------------
failed=()
step() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@" >/dev/null 2>&1; then echo "  ok    $name"; else echo "  FAIL  $name"; failed+=("$name"); fi
}
ev1=$device/sim/events-boot1 ev2=$device/sim/events-boot2
clock_from_file() {
  local set1
  set1=$(head -n 1 "$device/sim/boot1.settimeofday.log" 2>/dev/null | cut -d' ' -f1)
  [ "$(ev_count "$ev1" '^vigild: Get RTC Unsuccessful')" -ge 1 ] && [ "$(ev_count "$ev1" '^vigild: Set RTC date/time')" -ge 1 ] &&
    [ -n "$set1" ] && [ $((set1 - saved)) -ge -1 ] && [ $((set1 - saved)) -le 1 ] &&
    [ -s "$device/sim/boot1.rtc-set.log" ]
}
formatted() { story_formatted "$ev1" && fsck.fat -n "$device/sd.img"; }
rebooted_once() { [ "$(ev_count "$ev1" '^ran: reboot')" -ge 1 ]; }
clock_from_rtc() { [ "$(ev_count "$ev2" '^vigild: Get RTC Successful')" -ge 1 ] && [ -s "$device/sim/boot2.settimeofday.log" ]; }
healthy() { story_healthy "$ev2" && [ "$(ev_count "$ev2" '^ran: reboot')" = 0 ]; }

echo
echo "==== steps"
step "boot 1: clocks set from the saved time file" clock_from_file
step "boot 1: fosk launched, heartbeats sent" story_heartbeats "$ev1"
step "boot 1: format answered \"ok\", image is FAT32; a missing card \"fail\"" formatted
step "boot 1: hung fosk: keep-alive misses 1 to $VIGIL_KEEPALIVE_MISS_LIMIT" story_misses_to_limit "$ev1"
step "boot 1: dead fosk: the monitor logs it" story_monitor_saw_death "$ev1"
step "boot 1: vigild ran reboot at miss $VIGIL_KEEPALIVE_MISS_LIMIT" rebooted_once
step "boot 2: clock set from the valid hardware clock" clock_from_rtc
step "boot 2: fosk healthy, nothing missed" healthy

echo
echo "run log: $device$VIGIL_RUNLOG_PATH$([ "$keep" = 1 ] || echo ' (removed at exit; --keep keeps it)')"
if [ ${#failed[@]} -eq 0 ]; then
  echo "verdict: PASS - vigil set the clock, served fosk, noticed it hang and die, rebooted, and came back healthy"
  exit 0
fi
echo "verdict: FAIL - ${#failed[@]} step(s) did not happen as expected: ${failed[*]}"
exit 1
