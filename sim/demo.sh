#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The simulated device: runs the real vigild in the device sandbox, time
# accelerated, through two boots, and shows what it does.
#
#   boot 1  the hardware clock has lost its time, so vigild sets both clocks
#           from the time file that `vigilctl time save` wrote at the last
#           power-off; it starts fosk, which sends heartbeats, asks for a
#           format of the SD card image and gets "ok"; then fosk hangs (no
#           more heartbeats) and dies: the run log shows the keep-alive
#           misses and the monitor's "fosk can not find" lines, and at the
#           miss limit (the tenth by default) vigild runs "reboot", which
#           ends the device.
#   boot 2  the same device tree, now with a valid hardware clock; fosk runs
#           healthy.
#
# It prints the timeline in device seconds since each boot, checks every
# step, and exits 0 only when all of them happened as expected.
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
    -h|--help) sed -n '3,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
sed "s/@VIGIL_APP_NAME@/$VIGIL_APP_NAME/g" sim/demo/fosk_start.sh > "$device$VIGIL_APP_START"
truncate -s 64M "$device/sd.img"
echo fat > "$device/sim/sd"                            # a FAT card is mounted at the mount point
echo "ok 0 0 0 31 11 99 5 364 0" > "$device/sim/rtc"   # 31 Dec 1999: the clock lost its time
touch "$device/sim/reboot-halts"                       # "reboot" ends the device

# vigild formats block devices only: as root the card is a loop device over
# the image; without root the image file itself, whose format vigild refuses.
card_option=--image
[ "$(id -u)" = 0 ] && card_option=--loop
sandbox() {
  # A wedged device must not hang the demo: bound every boot in real time.
  timeout -s KILL $((700 / speed + 60)) \
    sim/sandbox --build "$build" --device "$device" "$card_option" "$device/sd.img" --speed "$speed" -- "$@"
}

echo "demo: the last power-off: vigilctl time save"
# The saved time is read back from the file, not taken from the clock
# around the save: a busy host makes the save itself take device seconds.
sandbox bash -c 'vigilctl() { "$VIGIL_BUILD/bin/vigilctl" "$@"; }; vigilctl time save &&
  saved=$(vigilctl time show) && date -d "${saved% reserved*}" +%s > /sim/saved-at' \
  > "$device/sim/time-save.out" 2>&1 || { cat "$device/sim/time-save.out"; echo "demo: vigilctl time save failed" >&2; exit 1; }

count() { local n; n=$(grep -c -E -e "$2" "$1" 2>/dev/null) || true; echo "${n:-0}"; }
lines() { [ -f "$1" ] && wc -l < "$1" || echo 0; }
size() { [ -f "$1" ] && stat -c %s "$1" || echo 0; }

declare -A mark
take_marks() {  # where each shared file stood before a boot
  local b=$1
  mark[$b.runlog]=$(size "$device$VIGIL_RUNLOG_PATH")
  mark[$b.reboot]=$(lines "$device/sim/reboot.log")
  mark[$b.ifconfig]=$(lines "$device/sim/ifconfig.log")
  mark[$b.settime]=$(lines "$device/sim/settimeofday.log")
  mark[$b.rtcset]=$(lines "$device/sim/rtc-set.log")
}
since() { tail -c +$((mark[$1.runlog] + 1)) "$device$VIGIL_RUNLOG_PATH" 2>/dev/null | tr -d '\r'; }
new_lines() { tail -n +$((mark[$1.$2] + 1)) "$device/sim/$3" 2>/dev/null || true; }

echo "demo: boot 1 (speed x$speed)"
take_marks 1
sandbox bash "$source_dir/sim/demo/boot.sh" 1 || true
take_marks 2
echo "demo: boot 2"
sandbox bash "$source_dir/sim/demo/boot.sh" 2 $shell || true
take_marks 3

# ---- the timeline --------------------------------------------------------
runlog_events() {  # boot: run-log lines of that boot as "EPOCH run log: text"
  local b=$1 next=$(($1 + 1))
  tail -c +$((mark[$b.runlog] + 1)) "$device$VIGIL_RUNLOG_PATH" 2>/dev/null |
    head -c $((mark[$next.runlog] - mark[$b.runlog])) |
    sed 's#</br>#\n#g' | tr -d '\r' | grep -E '^[0-9]{4}/' |
    while IFS= read -r l; do
      d=${l:0:10}
      printf '%s run log: %s\n' "$(date -d "${d//\//-} ${l:11:8}" +%s 2>/dev/null || echo 0)" "${l:28}"
    done
}
boot_events() {
  local b=$1 next=$(($1 + 1))
  awk -v b="$b" '$2 == "boot" { on = ($3 == b) } on' "$device/sim/timeline" 2>/dev/null
  # vigild's own diagnostics, with what each clock line means; the system
  # clock is set right after the last clock line (the recorder keeps the
  # value set, not the moment).
  local settimes
  settimes=$(tail -n +$((mark[$b.settime] + 1)) "$device/sim/settimeofday.log" 2>/dev/null |
    head -n $((mark[$next.settime] - mark[$b.settime])) |
    while read -r s us; do echo "device: system clock set to $(date -u -d "@$s" '+%Y-%m-%d %H:%M:%S UTC')"; done)
  sed -e 's/^\([0-9]*\) /\1 vigild: /' \
      -e 's/Get RTC Unsuccessful *$/& <- hardware clock not valid: the time file is used/' \
      -e 's/Get RTC Successful *$/& <- hardware clock valid: the system clock is set from it/' \
      -e 's/vigild: time [0-9/:-]*$/& <- the record read from the time file/' \
      "$device/sim/vigild-boot$b.out" 2>/dev/null |
    awk -v set="$settimes" '
      { line[NR] = $0; if ($0 ~ /Get RTC Successful|Set RTC date\/time/) last = NR }
      END {
        for (i = 1; i <= NR; i++) {
          print line[i]
          if (i == last && set != "") { split(line[i], w, " "); n = split(set, s, "\n"); for (j = 1; j <= n; j++) print w[1] " " s[j] }
        }
      }'
  sed 's/^\([0-9]*\) fosk: /\1 fosk: /' "$device/sim/fosk-boot$b.out" 2>/dev/null || true
  runlog_events "$b"
  tail -n +$((mark[$b.ifconfig] + 1)) "$device/sim/ifconfig.log" 2>/dev/null | head -n $((mark[$next.ifconfig] - mark[$b.ifconfig])) |
    awk '{ print $1 " device: \"ifconfig\" ran (after the monitor'"'"'s first check)" }'
  tail -n +$((mark[$b.reboot] + 1)) "$device/sim/reboot.log" 2>/dev/null | head -n $((mark[$next.reboot] - mark[$b.reboot])) |
    awk '{ $2 = ""; print $1 " device: \"" substr($0, index($0, $3)) "\" ran" }'
}
print_boot() {
  local b=$1 start
  start=$(awk -v b="$b" '$2 == "boot" && $3 == b { print $1; exit }' "$device/sim/timeline")
  echo
  echo "==== boot $b"
  boot_events "$b" | sort -s -n -k1,1 | while IFS= read -r line; do
    printf '  +%4ss  %s\n' $(( ${line%% *} - start )) "${line#* }"
  done
}
saved=$(cat "$device/sim/saved-at" 2>/dev/null || echo 0)
echo
echo "The device: hardware clock at 31 Dec 1999 (lost its time), the time file saved"
echo "at the last power-off for $(date -u -d "@$saved" '+%Y-%m-%d %H:%M:%S UTC'), a FAT card at $VIGIL_SD_MOUNT"
echo "(image $device/sd.img at $VIGIL_SD_DEVICE). Times are device seconds since each boot."
print_boot 1
print_boot 2

# ---- the verdict ---------------------------------------------------------
failed=()
step() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@" >/dev/null 2>&1; then echo "  ok    $name"; else echo "  FAIL  $name"; failed+=("$name"); fi
}
out1=$device/sim/vigild-boot1.out out2=$device/sim/vigild-boot2.out
fosk1=$device/sim/fosk-boot1.out fosk2=$device/sim/fosk-boot2.out
set1=$(new_lines 1 settime settimeofday.log | head -n 1 | cut -d' ' -f1)
clock_from_file() {
  grep -q 'Get RTC Unsuccessful' "$out1" && grep -q 'Set RTC date/time' "$out1" &&
    [ -n "$set1" ] && [ $((set1 - saved)) -ge -1 ] && [ $((set1 - saved)) -le 1 ] &&
    [ -n "$(new_lines 1 rtcset rtc-set.log)" ]
}
fat32_image() {
  fsck.fat -n "$device/sd.img" && [ "$(dd if="$device/sd.img" bs=1 skip=82 count=5 2>/dev/null)" = FAT32 ]
}
formatted() { grep -q "format $VIGIL_SD_DEVICE: ok" "$fosk1" && fat32_image; }
misses_to_limit() {
  local b1 n; b1=$(since 1 | head -c $((mark[2.runlog] - mark[1.runlog])))
  for n in $(seq 1 "$VIGIL_KEEPALIVE_MISS_LIMIT"); do grep -q "KEEPLIVE fail cnt $n \.\.\." <<< "$b1" || return 1; done
  grep -q 'KEEPLIVE fail reboot' <<< "$b1"
}
monitor_saw_death() {
  local b1; b1=$(since 1 | head -c $((mark[2.runlog] - mark[1.runlog])))
  grep -q "$VIGIL_APP_NAME can not find \.\.\.\.\.\. 1\$" <<< "$b1" && grep -q 'PROGRAM ERROR While Running!' <<< "$b1"
}
rebooted_once() { [ "$((mark[2.reboot] - mark[1.reboot]))" -ge 1 ]; }
clock_from_rtc() { grep -q 'Get RTC Successful' "$out2" && [ "$((mark[3.settime] - mark[2.settime]))" -ge 1 ]; }
healthy() {
  grep -q 'first heartbeat sent' "$fosk2" && [ "$((mark[3.reboot] - mark[2.reboot]))" = 0 ] &&
    ! since 2 | grep -q -E "$VIGIL_APP_NAME can not find|KEEPLIVE fail"
}

echo
echo "==== steps"
step "boot 1: clocks set from the saved time file" clock_from_file
step "boot 1: fosk launched, heartbeats sent" grep -q 'first heartbeat sent' "$fosk1"
step "boot 1: format answered \"ok\", image is FAT32" formatted
step "boot 1: hung fosk: keep-alive misses 1 to $VIGIL_KEEPALIVE_MISS_LIMIT" misses_to_limit
step "boot 1: dead fosk: the monitor logs it" monitor_saw_death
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
