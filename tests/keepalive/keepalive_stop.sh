#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Heartbeats every 5 seconds, then none: the misses before the limit are
# only logged, the one at the limit logs the reboot line and runs reboot
# twice; heartbeats again keep it from rebooting, and the next miss reboots
# at once. Order and counts; the distances (a check every period, the
# reboot at the limit) are the emulated board's to measure: here only that
# no check comes early.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

readonly period=$VIGIL_KEEPALIVE_PERIOD_S limit=$VIGIL_KEEPALIVE_MISS_LIMIT

vg_case "heartbeats"
ka_boot
ka_heartbeats_start 5
sleep 100
vg_expect_eq "keep-alive lines while heartbeats come" "" "$(ka_msgs 'KEEPLIVE')"

vg_case "heartbeats stop"
ka_heartbeats_stop
vg_wait_for "$VG_RUNLOG" "KEEPLIVE fail cnt $((limit - 1)) " $(( (limit - 1) * period + 60 ))
vg_expect_eq "misses before the limit" "$(ka_miss_lines $((limit - 1)))" "$(ka_msgs 'KEEPLIVE' | head -n $((limit - 1)))"
vg_wait_count /sim/reboot.log ' reboot' 2 120
# Beat again at once; the slow reading below would otherwise let a check
# pass without a beat.
ka_heartbeats_start 5
vg_expect_eq "misses to the limit" "$(ka_reboot_lines)" "$(ka_msgs 'KEEPLIVE' | head -n $((limit + 1)))"

# Distances from vigild's own stamps (1 s resolution): a check never comes
# early; a loaded host can only make it late.
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt' | head -n "$limit")
gaps=()
for i in $(seq 1 $((limit - 1))); do gaps+=($((at[i] - at[i - 1]))); done
ka_expect_at_least "seconds between misses" $((period - 1)) "${gaps[@]}"
mapfile -t reboots < <(vg_events | ev_times - '^ran: reboot')
# Not before the miss at the limit; that it follows that check, not a later one,
# the run log's order above shows (a loaded host can delay the start of
# the command by many device seconds).
ka_expect_at_least "reboot after the miss at the limit" 0 $((reboots[0] - at[limit - 1])) $((reboots[1] - at[limit - 1]))

vg_case "heartbeats again, then one miss"
# Once vigild has taken a beat, every later check finds one; a check that
# ran before it may still log a miss, which a check's time lets land.
# Then the beats keep the device up; the first miss after them reboots at
# once.
ka_beat_taken 60
sleep $((period + 5))
ka_log_mark
rebooted=$(vg_count /sim/reboot.log ' reboot')
missed=$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail cnt')
sleep $((2 * period))
vg_expect_eq "keep-alive lines while heartbeats come" "" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots while heartbeats come" "$rebooted" "$(vg_count /sim/reboot.log ' reboot')"
ka_heartbeats_stop
vg_wait_count /sim/reboot.log ' reboot' $((rebooted + 2)) 150
vg_stop_daemon
# A slow host may log further misses before the stop; the first counts.
[ "$missed" -ge "$limit" ] && vg_ok || vg_fail "misses before the beats came back: $missed, not $limit or more"
vg_expect_eq "the next miss" "KEEPLIVE fail cnt $((missed + 1)) ...
KEEPLIVE fail reboot ..." "$(ka_msgs 'KEEPLIVE' | head -n 2)"
vg_finish
