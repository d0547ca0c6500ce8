#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An application that never sends a heartbeat is never counted against:
# minutes of silence log nothing and reboot nothing. Its first heartbeat is
# noticed within the 5-second wait, and the first miss follows one 20-second
# interval later.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

vg_case "no heartbeat ever"
ka_boot
sleep 300
vg_expect_eq "keep-alive lines" "" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"

vg_case "first heartbeat, then none"
beat=$(vg_now)
ka_send 2
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 1 ' 60
first=$(ka_stamps 'KEEPLIVE fail cnt 1 ')
# Noticed at the next 5-second poll, then one whole 20-second interval: at
# least 20 s after the send (the test's clock is read before it), at most
# 25 s after it plus what a loaded host adds, and well before a second
# interval would have ended.
ka_expect_between "first miss after the heartbeat" 20 40 $((first - beat))
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"
vg_finish
