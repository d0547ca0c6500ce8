#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Heartbeats every 5 seconds, then none: nine misses are only logged, the
# tenth logs the reboot line and runs reboot twice; heartbeats again keep
# it from rebooting, and the next miss reboots at once.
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
stop=$(vg_now)
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 9 ' 240
vg_expect_eq "after nine misses" "$(count_lines 9)" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots after nine misses" 0 "$(vg_count /sim/reboot.log ' reboot')"
vg_wait_count /sim/reboot.log ' reboot' 2 30
vg_expect_eq "after ten misses" "$(count_lines 10)
KEEPLIVE fail reboot ..." "$(ka_msgs 'KEEPLIVE')"

mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt')
ka_expect_between "first miss after the last heartbeat" 15 41 $((at[0] - stop))
gaps=()
for i in $(seq 1 9); do gaps+=($((at[i] - at[i - 1]))); done
ka_expect_between "seconds between misses" 17 23 "${gaps[@]}"
mapfile -t reboots < <(cut -d' ' -f1 /sim/reboot.log)
ka_expect_between "reboot after the tenth miss" 0 2 $((reboots[0] - at[9])) $((reboots[1] - at[9]))

vg_case "heartbeats again, then one miss"
ka_heartbeats_start 5
sleep 60
ka_heartbeats_stop
vg_expect_eq "reboots while heartbeats come" 2 "$(vg_count /sim/reboot.log ' reboot')"
vg_wait_count /sim/reboot.log ' reboot' 4 60
vg_expect_eq "after the eleventh miss" "$(count_lines 10)
KEEPLIVE fail reboot ...
KEEPLIVE fail cnt 11 ...
KEEPLIVE fail reboot ..." "$(ka_msgs 'KEEPLIVE')"
vg_finish
