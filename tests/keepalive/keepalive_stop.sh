#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Heartbeats every 5 seconds, then none: nine misses are only logged, the
# tenth logs the reboot line and runs reboot twice; heartbeats again keep
# it from rebooting, and the next miss reboots at once. Order and counts;
# the distances (a check every 20 s, the reboot at the tenth) are the
# emulated board's to measure: here only that no check comes early.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

count_lines() { local n=$1 i; for i in $(seq 1 "$n"); do echo "KEEPLIVE fail cnt $i ..."; done; }

vg_case "heartbeats"
ka_boot
ka_heartbeats_start 5
sleep 100
vg_expect_eq "keep-alive lines while heartbeats come" "" "$(ka_msgs 'KEEPLIVE')"

vg_case "heartbeats stop"
ka_heartbeats_stop
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 9 ' 240
vg_expect_eq "after nine misses" "$(count_lines 9)" "$(ka_msgs 'KEEPLIVE' | head -n 9)"
vg_wait_count /sim/reboot.log ' reboot' 2 120
# Beat again at once; the slow reading below would otherwise let a check
# pass without a beat.
ka_heartbeats_start 5
vg_expect_eq "after ten misses" "$(count_lines 10)
KEEPLIVE fail reboot ..." "$(ka_msgs 'KEEPLIVE' | head -n 11)"

# Distances from vigild's own stamps (1 s resolution): a check never comes
# early; a loaded host can only make it late.
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt' | head -n 10)
gaps=()
for i in $(seq 1 9); do gaps+=($((at[i] - at[i - 1]))); done
ka_expect_at_least "seconds between misses" 19 "${gaps[@]}"
mapfile -t reboots < <(cut -d' ' -f1 /sim/reboot.log)
# Not before the tenth miss; that it follows that check, not a later one,
# the run log's order above shows (a loaded host can delay the start of
# the command by many device seconds).
ka_expect_at_least "reboot after the tenth miss" 0 $((reboots[0] - at[9])) $((reboots[1] - at[9]))

vg_case "heartbeats again, then one miss"
# Once vigild has taken a beat, every later check finds one; a check that
# ran before it may still log a miss, which a check's time lets land.
# Then the beats keep the device up; the first miss after them reboots at
# once.
ka_beat_taken 60
sleep 25
ka_log_mark
rebooted=$(vg_count /sim/reboot.log ' reboot')
missed=$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail cnt')
sleep 40
vg_expect_eq "keep-alive lines while heartbeats come" "" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots while heartbeats come" "$rebooted" "$(vg_count /sim/reboot.log ' reboot')"
ka_heartbeats_stop
vg_wait_count /sim/reboot.log ' reboot' $((rebooted + 2)) 150
vg_stop_daemon
# A slow host may log further misses before the stop; the first counts.
[ "$missed" -ge 10 ] && vg_ok || vg_fail "misses before the beats came back: $missed, not 10 or more"
vg_expect_eq "the next miss" "KEEPLIVE fail cnt $((missed + 1)) ...
KEEPLIVE fail reboot ..." "$(ka_msgs 'KEEPLIVE' | head -n 2)"
vg_finish
