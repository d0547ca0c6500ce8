#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two boots of the emulated board with the faults of a device in the field.
# Boot A:
#   - the hardware clock restarted at 2000-01-01 00:00 (its battery died),
#     which passes for a valid clock;
#   - the main time file is damaged (eight 0xFF bytes: month 15, minute 54
#     with the default key); the backup holds the last power-off's save,
#     15 Dec 2026 05:10:00;
#   - the image keeps the run log in a RAM folder: /appfs/flog/runlog is
#     root's symlink to /tmp/ramlog/runlog.
# vigild must set both clocks from the backup, and its lines must reach the
# RAM folder. Then, with the clock put back to 2000 as a reset clock would
# leave it, "vigilctl time save" and the power-off's (the init script's
# stop) must keep the saved time.
# Boot B: the hardware clock has lost its time (1999), the main file is
# still damaged: the backup sets both clocks, not the damaged record (which
# used to set them to 2044, past what a 32-bit userland's tools handle).
# usage: clock_faults.sh ARMHF_BUILD WORK_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"

saved_text="2026-12-15 05:10:00"
saved=$(date -u -d "$saved_text" +%s)

cat > "$work/before.sh" <<STORY
# The time the last power-off saved, written as the device writes it.
date -u -s "$saved_text" >/dev/null
vigilctl time save > /tmp/before-save.out 2>&1
board-event "before: save exit \$?: \$(cat /tmp/before-save.out)"
hwclock -s -u
printf '\377\377\377\377\377\377\377\377' > /appfs/fconfigs/param/timesparam
sync
# The run log's folder holds only a link into RAM.
mkdir -p /tmp/ramlog
mount -t tmpfs -o size=64k tmpfs /appfs/flog
ln -s /tmp/ramlog/runlog /appfs/flog/runlog
board-event "before: clock \$(date -u +%s), link \$(readlink /appfs/flog/runlog)"
STORY

cat > "$work/story.sh" <<'STORY'
vigild_up
event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch)"
event "ramlog: $(grep -c '\] queue :' /tmp/ramlog/runlog 2>/dev/null) queue lines; link $(readlink /appfs/flog/runlog)"
# A clock that lost its time, then the power-off's save.
date -u -s "2000-01-01 00:05:00" >/dev/null
vigilctl time save > /tmp/save-2000.out 2>&1
event "save at 2000: exit $?: $(cat /tmp/save-2000.out)"
event "show: $(vigilctl time show 2>&1) / backup $(vigilctl time show /appfs/fconfigs/param/.timesparam-bak 2>&1)"
# The device's power-off path: the init script's stop saves the time first.
/etc/init.d/S50vigild stop > /tmp/stop.out 2>&1
event "init stop: exit $?: $(tr '\n' ' ' < /tmp/stop.out)"
power_off
STORY

cat > "$work/story-b.sh" <<'STORY'
vigild_up
event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch)"
power_off
STORY

boot() {  # name, boot options
  local name=$1; shift
  "$board/run" --build "$build" --disks "$work" --log "$work/$name.log" --timeout 900 "$@" || true
}
boot A --rtc 2000-01-01T00:00:00 --before "$work/before.sh" --story "$work/story.sh"
boot B --rtc 1999-06-01T00:00:00 --story "$work/story-b.sh"

ev_events "$work/A.log" '^(before|clock|ramlog|save at 2000|show|init stop):'
ev_events "$work/B.log" '^clock:'
clock_of() { ev_events "$work/$1.log" '^clock: system ' | sed "s/.* $2 \([0-9]*\).*/\1/"; }
clock=$(clock_of A system) hardware=$(clock_of A hardware)
clock_b=$(clock_of B system) hardware_b=$(clock_of B hardware)
console() { tr -d '\r' < "$work/${1:-A}.log"; }
# within the minute after the saved time
after_saved() { [ -n "$1" ] && [ "$1" -ge "$saved" ] && [ "$1" -le $((saved + 60)) ]; }
echo "checks:"
board_step "before: the backup saved, the clock back at 2000" \
  eval 'ev_count "$work/A.log" "^before: save exit 0: saved ${saved_text%?}[0-9] " | grep -qx 1 &&
        ev_count "$work/A.log" "^before: clock 9466[0-9][0-9][0-9][0-9][0-9], link /tmp/ramlog/runlog" | grep -qx 1'
board_step "the reset clock gave way: the record's lines" \
  eval 'board_console_has "$work/A.log" "RTC date/time: 1/1/2000 00:[0-5][0-9]:[0-5][0-9]" -x &&
        board_console_has "$work/A.log" "Get RTC Unsuccessful " -x && board_console_has "$work/A.log" "time 26/12/15-5:10:0" -x &&
        board_console_has "$work/A.log" "Set RTC date/time: 15/12/2026 05:10:0[0-9]" -x'
board_step "the damaged main file set no clock" eval '! board_console_has "$work/A.log" "^time 44/"'
board_step "system clock from the backup" after_saved "$clock"
board_step "hardware clock from the backup" after_saved "$hardware"
board_step "vigild's lines in the RAM folder" eval 'ev_count "$work/A.log" "^ramlog: 2 queue lines; link /tmp/ramlog/runlog$" | grep -qx 1'
board_step "a save at 2000 keeps the saved time" \
  eval 'ev_count "$work/A.log" "^save at 2000: exit 1: vigilctl: the time file holds ${saved_text%?}[0-9], later than" | grep -qx 1 &&
        ev_count "$work/A.log" "^show: .* / backup ${saved_text%?}[0-9] reserved 0x00000000$" | grep -qx 1'
board_step "the init script's stop did not save 2000" \
  eval 'ev_count "$work/A.log" "^init stop: exit 0: .*the time file holds ${saved_text%?}[0-9], later than .*vigild: the time file was not saved" | grep -qx 1'
# The damaged record's line, then the backup's.
board_step "boot B: the damaged main passed over for the backup" \
  eval 'console B | grep -A3 -x "Get RTC Unsuccessful " | grep -v "^--" | sed -n "2p;3p;4p" | tr "\n" "|" |
        grep -Eqx "time [0-9]+/[0-9]+/[0-9]+-[0-9]+:[0-9]+:[0-9]+\|Get RTC Unsuccessful \|time 26/12/15-5:10:0\|"'
board_step "boot B: both clocks from the backup, kept through boot A's power-off" \
  eval 'after_saved "$clock_b" && after_saved "$hardware_b"'
echo "console logs: $work/{A,B}.log"
[ ${#board_failed[@]} -eq 0 ]
