#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A format that outlasts more keep-alive intervals than the miss limit while fosk beats: the
# heartbeats wait in the queue behind it, but an interval in which the
# format held them back is no miss, so the device is not rebooted; a command
# queued during the format runs after its reply. When fosk then stops
# beating, the reboot still comes at the miss limit's real miss.
#
# Only order and counts are asserted, and the daemon is stopped before the
# run log is read, so a slow host changes nothing.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

# Keep-alive: a check every period, reboot at the miss limit.
readonly kIntervalS=$VIGIL_KEEPALIVE_PERIOD_S kMissesToReboot=$VIGIL_KEEPALIVE_MISS_LIMIT
readonly format_s=$(( (kMissesToReboot + 2) * kIntervalS + 10 ))

ka_need_card
ka_fake_mkdosfs "sleep $format_s"
ka_boot
ka_heartbeats_start 5
# The first heartbeat starts the watch; then two checks that see beats.
sleep $(( 2 * kIntervalS + 5 ))

vg_case "format of $format_s seconds while fosk beats"
ka_log_mark
ka_send 3 "$VIGIL_SD_DEVICE"
sleep 5
ka_send 99
vg_expect_eq "reply" "3 ok" "$(ka_reply $((format_s + 60)))"
vg_wait_for "$VG_RUNLOG" 'can not find cmd' 30
# Two more checks that see the beats again.
sleep $(( 2 * kIntervalS + 5 ))
vg_expect_eq "keep-alive lines" "" "$(ka_msgs 'KEEPLIVE')"
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"

vg_case "fosk stops beating after the format"
ka_heartbeats_stop
vg_wait_count /sim/reboot.log ' reboot' 2 $(( (kMissesToReboot + 3) * kIntervalS ))
vg_stop_daemon
# On a slow host a further miss may follow before the stop; it is not
# looked at.
expected="FORMAT 
format sd scuess 0 
can not find cmd 
$(ka_reboot_lines)"
vg_expect_eq "run log" "$expected" "$(ka_msgs '\[msg' | head -n "$(wc -l <<<"$expected")")"
vg_finish
