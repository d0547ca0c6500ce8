#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Misses count from start-up, not in a row: ten single misses, each between
# a minute of heartbeats, still reboot at the tenth.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

vg_case "ten scattered misses"
ka_boot
ka_send 2
for n in $(seq 1 10); do
  vg_wait_for "$VG_RUNLOG" "KEEPLIVE fail cnt $n " 60 || break
  if [ "$n" -lt 10 ]; then
    vg_expect_eq "reboots after miss $n" 0 "$(vg_count /sim/reboot.log ' reboot')"
    ka_heartbeats_start 5
    sleep 60
    ka_heartbeats_stop
  fi
done
vg_wait_count /sim/reboot.log ' reboot' 2 60
vg_expect_eq "misses" 10 "$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail cnt')"
vg_expect_eq "reboot lines" 1 "$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail reboot')"
# The heartbeats came between the misses, not around them: at least one
# interval with beats between each two misses (vigild's own stamps).
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt')
gaps=()
for i in $(seq 1 9); do gaps+=($((at[i] - at[i - 1]))); done
ka_expect_between "seconds between misses" 40 200 "${gaps[@]}"
vg_finish
