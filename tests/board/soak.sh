#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A soak in device time: fosk beats every 5 s, the card is formatted once a
# simulated day (at 01:30 of each day, after the first hour's footprint, so
# the leak check spans a format), a peer writes a run-log line every 10
# minutes into a run log that starts just under its cap. At the end vigild's
# open descriptors, resident memory and threads equal those after the first
# hour; nothing was missed, nothing rebooted, and the run log never
# passed 24576 bytes. vigild runs with the board's watchdog (20-s timeout)
# throughout, and holds off its reset for the whole soak; at the end the
# init script stops vigild, and the disarmed watchdog stays quiet for three
# of its timeouts until the power-off.
# The suite soaks for two device hours: the footprint after the first hour
# and at the end still enclose the format (minute 90) and the run log's
# emptying at its cap (in the second hour). A longer soak, for slow leaks:
# VIGIL_BOARD_SOAK_HOURS=8 ctest --preset board -R board_soak (CTest's
# timeout follows the CMake setting of that name: for a day or more, set
# that instead)
# usage: soak.sh ARMHF_BUILD WORK_DIR HOURS
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"
hours=${VIGIL_BOARD_SOAK_HOURS:-$3}
log=$work/console.log
cat > "$work/before.sh" <<'STORY'
# a run log just under its cap (300 lines of 79 bytes), filled by a peer
# before vigild starts
i=0
while [ $i -lt 300 ]; do
  printf '2026/12/15 05:00:00 [LRUN]: [peer, 1] an earlier line of the run log %04d\n</br>' $i >> /appfs/flog/runlog
  i=$((i + 1))
done
sync
STORY
{ echo "hours=$hours"; cat <<'STORY'
t0=$(uptime_s)
wait_for 'first heartbeat sent' /tmp/fosk.out 60
max=0 emptied=0 last=0
note_size() {
  local s; s=$(stat -c %s /appfs/flog/runlog)
  [ "$s" -gt "$max" ] && max=$s
  [ "$s" -lt "$last" ] && emptied=$((emptied + 1))
  last=$s
}
format_card() {
  local n; n=$(grep -c 'format /dev/mmcblk0: ' /tmp/fosk.out)
  tell_fosk "format /dev/mmcblk0"
  while [ "$(grep -c 'format /dev/mmcblk0: ' /tmp/fosk.out)" -le "$n" ]; do sleep 1; done
  mount -t vfat /dev/mmcblk0 /sd || event "soak: card not mounted after the format"
}
note_size
m=10
while [ $m -le $((hours * 60)) ]; do
  at $((t0 + m * 60))
  [ $((m % 1440)) -eq 90 ] && format_card
  vigilctl log "[peer, 2] soak minute $m"
  note_size
  [ $m -eq 60 ] && event "soak: after the first hour: $(vigild_footprint)"
  [ $((m % 60)) -eq 0 ] && event "soak: hour $((m / 60)): run log $last bytes"
  m=$((m + 10))
done
event "soak: at the end: $(vigild_footprint)"
event "soak: run log at most $max bytes, emptied $emptied time(s)"
event "soak: vigild holds the watchdog $(vigild_watchdog_fds) time(s)"
/etc/init.d/S50vigild stop > /tmp/stop.out 2>&1
event "soak: init script stop: exit $?, vigild $(vigild_pid || echo gone)"
at $(($(uptime_s) + 60))
power_off
STORY
} > "$work/story.sh"

begin=$(date +%s)
rc=0
"$board/run" --build "$build" --disks "$work" --log "$log" --rtc 2026-12-15T05:10:00 \
  --timeout $((600 + hours * 600)) --before "$work/before.sh" --story "$work/story.sh" \
  --setting VIGILD_WATCHDOG=/dev/watchdog --setting VIGILD_WATCHDOG_TIMEOUT=20 || rc=$?
real=$(($(date +%s) - begin))
first=$(ev_events "$log" 'soak: after the first hour: ' | sed 's/.*hour: //')
end=$(ev_events "$log" 'soak: at the end: ' | sed 's/.*end: //')
sizes=$(ev_events "$log" 'soak: run log at most ' | sed 's/.*at most //')
formats=$(ev_count "$log" 'fosk: fosk: format /dev/mmcblk0: ok$')
echo "soak of $hours device hours in $real real seconds"
echo "  vigild after the first hour: ${first:-?}"
echo "  vigild at the end:           ${end:-?}"
echo "  run log: ${sizes:-?}; formats answered ok: $formats"
echo "checks:"
quiet() {  # nothing missed; the board ended by the story's power-off, not a reboot
  [ "$(ev_count "$log" 'KEEPLIVE|fosk can not find')" = 0 ] && [ "$rc" = 0 ] &&
    ! board_console_has "$log" 'reboot: Restarting' && board_console_has "$log" 'reboot: Power down'
}
board_step "no keep-alive miss, fosk always found, no reboot" quiet
board_step "vigild held the watchdog to the end; no reset in the 60 s after the init script's stop" \
  eval '[ "$(ev_count "$log" "soak: vigild holds the watchdog 1 time")" = 1 ] &&
        [ "$(ev_count "$log" "soak: init script stop: exit 0, vigild gone")" = 1 ] && [ -z "$(board_reset_time "$log")" ]'
board_step "the story ran to its end" eval 'ev_count "$log" "story: power off" | grep -qx 1'
board_step "vigild's descriptors, memory and threads as after the first hour" eval '[ -n "$first" ] && [ "$first" = "$end" ]'
board_step "the run log emptied at its cap, never past 24576 bytes" \
  eval 'max=${sizes%% *}; [ -n "$max" ] && [ "$max" -le 24576 ] && [ "${sizes##*emptied }" != "0 time(s)" ]'
# One format at minute 90 of each simulated day the soak reaches.
days_formatted=0
[ $((hours * 60)) -lt 90 ] || days_formatted=$(( (hours * 60 - 90) / 1440 + 1 ))
board_step "every simulated day's format answered ok" eval '[ "$formats" -eq "$days_formatted" ]'
echo "console log: $log"
[ ${#board_failed[@]} -eq 0 ]
