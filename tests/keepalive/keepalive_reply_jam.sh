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
readonly kJammedFormats=12

ka_boot
ka_heartbeats_start 5
sleep 30
ka_jam_replies

vg_case "replies nobody reads"
ka_log_mark
for _ in $(seq 1 "$kJammedFormats"); do ka_send 3 /dev/refused; done
ka_send 1
vg_wait_for /sim/reboot.log ' reboot' $(( kJammedFormats * 5 + 120 ))
ka_heartbeats_stop
vg_stop_daemon
vg_expect_eq "replies dropped" "$kJammedFormats" "$(ka_msgs 'reply dropped' | wc -l)"
vg_expect_eq "REBOOT after the last dropped reply" "REBOOT " "$(ka_msgs 'reply dropped|REBOOT' | tail -n 1)"
# Twelve held replies span at least two whole intervals without a beat.
[ "$(ka_msgs 'KEEPLIVE fail cnt' | wc -l)" -ge 2 ] && vg_ok ||
  vg_fail "misses while the replies held the receiver: $(ka_msgs 'KEEPLIVE fail cnt' | wc -l), not 2 or more"
vg_finish
