#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An application that never sends a heartbeat is never counted against:
# minutes of silence log nothing and reboot nothing. Its first heartbeat
# starts the count: the first miss, never sooner than one keep-alive
# interval after it. How soon is the emulated board's to measure (a busy host only
# makes it later here).
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

readonly period=$VIGIL_KEEPALIVE_PERIOD_S

vg_case "no heartbeat ever"
ka_boot
sleep $((15 * period))
vg_expect_eq "keep-alive lines" "" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"

vg_case "first heartbeat, then none"
beat=$(vg_uptime)
ka_send 2
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 1 ' $((3 * period))
first=$(ka_stamps 'KEEPLIVE fail cnt 1 ')
# Noticed at a later poll, then one whole interval: at least that long
# after the send (the test's clock is read before it).
ka_expect_at_least "first miss after the heartbeat" "$period" $((first - beat))
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"
vg_finish
