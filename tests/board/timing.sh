#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's periods on the board, each to within one device second, in the
# board's own time (the run-log lines and "ifconfig" are stamped inside the
# board; a busy host slows the board but does not move these):
#   - the two-minute start-up pause: the monitor's first check at +120 s
#     after vigild's start, "ifconfig" at +125 s;
#   - the monitor's count 1..13 every 5 s, and 1 again at the 14th miss;
#   - the keep-alive: misses on one 20-s grid, the first in the first
#     interval without a heartbeat, "reboot" at the tenth.
# usage: timing.sh ARMHF_BUILD WORK_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"
log=$work/console.log
rc=0
"$board/run" --build "$build" --disks "$work" --log "$log" --rtc 2026-12-15T05:10:00 --timeout 1200 \
  --before "$board/stories/watch-runlog.sh" --story "$here/timing_story.sh" || rc=$?

# vigild's start-up pause begins when its command channel is up: the run-log
# line of the reply queue's opening is the last thing MSG_Init does before
# the threads start
start=$(ev_time "$log" 'runlog: \[msg, [0-9]+\] queue :1')
t() { ev_time "$log" "$@"; }
show() { printf '  %-44s %s\n' "$1" "$2"; }
echo "device seconds after vigild's command channel came up ($start s of uptime):"
show "monitor: first miss" "$(ev_diff "$(t 'runlog: .*fosk can not find \.\.\.\.\.\. 1$')" "$start")"
show "ifconfig" "$(ev_diff "$(t 'ran: ifconfig')" "$start")"
for n in 13; do show "monitor: miss $n" "$(ev_diff "$(t "fosk can not find \.\.\.\.\.\. $n\$")" "$start")"; done
show "monitor: 14th miss (count 1 again)" "$(ev_diff "$(t 'fosk can not find \.\.\.\.\.\. 1$' 2)" "$start")"
show "fosk's last heartbeat (5 s before its exit)" "$(ev_diff "$(t 'fosk: fosk: exit')" "$(awk -v s="$start" 'BEGIN { print s + 5 }')")"
for k in 1 10; do show "keep-alive: miss $k" "$(ev_diff "$(t "KEEPLIVE fail cnt $k \.\.\.")" "$start")"; done
show "reboot (init's shutdown)" "$(ev_diff "$(t 'init: shutdown$')" "$start")"

# events matching ERE with COUNT replaced by 1..N, each PERIOD device
# seconds after the one before (the monitor's period grows by its scan time,
# so each step is held to the second, not the sum)
on_grid() {  # ERE, N, PERIOD
  local n before at
  before=$(t "${1//COUNT/1}")
  for n in $(seq 2 "$2"); do
    at=$(t "${1//COUNT/$n}")
    ev_near "$at" "$before" "$3" 1 || { echo "count $n at $at"; return 1; }
    before=$at
  done
}
monitor_grid() {  # misses 1..13 every 5 s from +120, then 1 again at the 14th
  local first
  first=$(t 'fosk can not find \.\.\.\.\.\. 1$')
  ev_near "$first" "$start" 120 1 && on_grid 'fosk can not find \.\.\.\.\.\. COUNT$' 13 5 &&
    ev_near "$(t 'fosk can not find \.\.\.\.\.\. 1$' 2)" "$(t 'fosk can not find \.\.\.\.\.\. 13$')" 5 1 &&
    ev_near "$(t 'PROGRAM ERROR While Running!' 2)" "$(t 'fosk can not find \.\.\.\.\.\. 13$')" 5 1 &&
    [ "$(ev_count "$log" 'PROGRAM ERROR While Running!')" -ge 2 ]
}
keepalive_grid() {
  local last first phase
  last=$(awk -v e="$(t 'fosk: fosk: exit')" 'BEGIN { print e - 5 }')
  first=$(t 'KEEPLIVE fail cnt 1 \.\.\.')
  # the checks run every 20 s from the keep-alive thread's start (right
  # after the command channel came up) or 5 s later, when it first saw a
  # heartbeat
  phase=$(awk -v f="$first" -v s="$start" 'BEGIN { p = (f - s) % 20; print p }')
  awk -v p="$phase" 'BEGIN { exit !(p <= 1 || p >= 19 || (p >= 4 && p <= 6)) }' || { echo "phase $phase"; return 1; }
  # the first miss is the first check whose whole interval had no heartbeat
  awk -v f="$first" -v l="$last" 'BEGIN { exit !(f - l > 20 && f - l <= 41) }' || { echo "first $first last $last"; return 1; }
  on_grid 'KEEPLIVE fail cnt COUNT \.\.\.' 10 20 &&
    ev_near "$(t 'KEEPLIVE fail reboot')" "$first" 180 1 &&
    ev_near "$(t 'init: shutdown$')" "$first" 180 1 &&
    [ "$rc" = 0 ] && grep -q 'reboot: Restarting system' "$log"
}
echo "checks:"
board_step "start-up pause: first check at +120 s, \"ifconfig\" at +125 s" \
  eval 'ev_near "$(t "fosk can not find \.\.\.\.\.\. 1$")" "$start" 120 1 && ev_near "$(t "ran: ifconfig")" "$start" 125 1 && [ "$(ev_count "$log" "ran: ifconfig")" = 1 ]'
board_step "monitor: count 1..13 every 5 s, 1 again at the 14th miss" monitor_grid
board_step "keep-alive: misses every 20 s, reboot at the tenth" keepalive_grid
echo "console log: $log"
[ ${#board_failed[@]} -eq 0 ]
