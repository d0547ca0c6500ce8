#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The run log on a full file system (the sandbox's --flog-size tmpfs): a
# line that does not fit is absent, never half written, and lines resume
# once there is room again.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"
source "$VIGIL_SOURCE/tests/fault/faultlib.sh"

# One unknown command is one run-log line; waits until vigild wrote them all.
log_lines() {
  for i in $(seq "$1"); do ka_send 99; done
  receiver_idle 60
}

fault_boot
vg_wait_for "$VG_RUNLOG" 'queue :' 10

vg_case "file system full"
# Takes every free block; the run log can only grow within its last one.
dd if=/dev/zero of="$VG_RUNLOG_DIR"/filler bs=1024 > /dev/null 2>&1
log_lines 120
before=$(vg_count "$VG_RUNLOG" 'can not find cmd')
[ "$before" -lt 120 ] && vg_ok || vg_fail "all 120 lines fitted: the file system was not full"
vg_expect_eq "torn lines" "" "$(runlog_torn_lines)"

vg_case "room again"
rm "$VG_RUNLOG_DIR"/filler
log_lines 5
vg_expect_eq "lines after the room came back" $((before + 5)) "$(vg_count "$VG_RUNLOG" 'can not find cmd')"
vg_expect_eq "torn lines" "" "$(runlog_torn_lines)"
vg_finish
