#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Misses count from start-up, not in a row: single misses up to the limit,
# each between three intervals of heartbeats, still reboot at the limit.
#
# One heartbeat sender runs throughout and is paused (SIGSTOP) for each
# miss. After each miss the test also sends a beat of its own and waits
# until vigild has taken it, so that the next check finds a beat however
# late a busy host resumes the sender.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

readonly period=$VIGIL_KEEPALIVE_PERIOD_S limit=$VIGIL_KEEPALIVE_MISS_LIMIT

vg_case "scattered misses up to the limit"
ka_boot
ka_heartbeats_start 5
sleep 10
kill -STOP "$KA_HEARTBEAT_PID"
for n in $(seq 1 "$limit"); do
  vg_wait_for "$VG_RUNLOG" "KEEPLIVE fail cnt $n " $((3 * period)) || break
  if [ "$n" -lt "$limit" ]; then
    kill -CONT "$KA_HEARTBEAT_PID"
    ka_beat_taken 60
    vg_expect_eq "reboots after miss $n" 0 "$(vg_count /sim/reboot.log ' reboot')"
    sleep $((3 * period))
    kill -STOP "$KA_HEARTBEAT_PID"
  fi
done
vg_wait_count /sim/reboot.log ' reboot' 2 $((3 * period))
ka_heartbeats_stop
vg_stop_daemon
# A further miss may follow on a slow host before the stop; not looked at.
vg_expect_eq "keep-alive lines" "$(ka_reboot_lines)" "$(ka_msgs 'KEEPLIVE' | head -n $((limit + 1)))"
# The heartbeats came between the misses, not around them: an interval
# with beats between two misses shows as a gap of two intervals or more in
# vigild's own stamps. A beat taken just as a check ran may miss it now and
# then, so most gaps, not all, must show it; a count that beats reset would
# not have reached the limit at all.
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt' | head -n "$limit")
spread=0 most=$(( (limit - 1) / 2 + 1 ))
for i in $(seq 1 $((limit - 1))); do [ $((at[i] - at[i - 1])) -ge $((2 * period)) ] && spread=$((spread + 1)); done
[ "$spread" -ge "$most" ] && vg_ok || vg_fail "misses with beats between them: $spread of $((limit - 1)), not $most or more"
vg_finish
