#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Misses count from start-up, not in a row: ten single misses, each between
# a minute of heartbeats, still reboot at the tenth.
#
# One heartbeat sender runs throughout and is paused (SIGSTOP) for each
# miss. After each miss the test also sends a beat of its own and waits
# until vigild has taken it, so that the next check finds a beat however
# late a busy host resumes the sender.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

vg_case "ten scattered misses"
ka_boot
ka_heartbeats_start 5
sleep 10
kill -STOP "$KA_HEARTBEAT_PID"
for n in $(seq 1 10); do
  vg_wait_for "$VG_RUNLOG" "KEEPLIVE fail cnt $n " 60 || break
  if [ "$n" -lt 10 ]; then
    kill -CONT "$KA_HEARTBEAT_PID"
    ka_beat_taken 60
    vg_expect_eq "reboots after miss $n" 0 "$(vg_count /sim/reboot.log ' reboot')"
    sleep 60
    kill -STOP "$KA_HEARTBEAT_PID"
  fi
done
vg_wait_count /sim/reboot.log ' reboot' 2 60
ka_heartbeats_stop
vg_stop_daemon
# An eleventh miss may follow on a slow host before the stop; not looked at.
expected=$(for i in $(seq 1 10); do echo "KEEPLIVE fail cnt $i ..."; done; echo "KEEPLIVE fail reboot ...")
vg_expect_eq "keep-alive lines" "$expected" "$(ka_msgs 'KEEPLIVE' | head -n 11)"
# The heartbeats came between the misses, not around them: an interval
# with beats between two misses shows as a gap of 40 s or more in vigild's
# own stamps. A beat taken just as a check ran may miss it now and then, so
# most gaps, not all, must show it; a count that beats reset would not have
# reached ten at all.
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt' | head -n 10)
spread=0
for i in $(seq 1 9); do [ $((at[i] - at[i - 1])) -ge 40 ] && spread=$((spread + 1)); done
[ "$spread" -ge 5 ] && vg_ok || vg_fail "misses with beats between them: $spread of 9, not 5 or more"
vg_finish
