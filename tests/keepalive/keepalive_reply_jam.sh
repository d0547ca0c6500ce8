#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# An application that never reads its replies: each reply is tried for a
# few seconds and dropped with a line, and the receiver goes on. Held up on
# the replies, it takes no heartbeats, and since this is no format the
# keep-alive counts the misses.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

# Each refused format is answered "fail"; with the reply queue full, each
# answer holds the receiver about 5 s, while the heartbeats wait behind.
# A busy host stretches each hold in device time (its 50 short retries each
# wake late, by the acceleration): 12 s a hold has been seen. So the waits
# below are for the lines themselves, and generous. Enough formats to hold
# the receiver four keep-alive intervals.
readonly kJammedFormats=$(( 4 * VIGIL_KEEPALIVE_PERIOD_S / 5 ))

ka_boot
ka_heartbeats_start 5
sleep 30
ka_jam_replies

vg_case "replies nobody reads"
ka_log_mark
# All at once, so that the heartbeats queue up behind them.
ka_send 3 /dev/refused "$kJammedFormats"
ka_send 1
vg_wait_count "$VG_RUNLOG" 'reply dropped' "$kJammedFormats" $(( kJammedFormats * 30 ))
vg_wait_for "$VG_RUNLOG" '\] REBOOT $' 120
vg_wait_for /sim/reboot.log ' reboot' 120
ka_heartbeats_stop
vg_stop_daemon
vg_expect_eq "replies dropped" "$kJammedFormats" "$(ka_msgs 'reply dropped' | wc -l)"
vg_expect_eq "REBOOT after the last dropped reply" "REBOOT " "$(ka_msgs 'reply dropped|REBOOT' | tail -n 1)"
# The held replies span four intervals or more without a beat taken, so at
# least one whole interval: counted, since this is no format.
[ "$(ka_msgs 'KEEPLIVE fail cnt' | wc -l)" -ge 1 ] && vg_ok ||
  vg_fail "misses while the replies held the receiver: none"
vg_finish
