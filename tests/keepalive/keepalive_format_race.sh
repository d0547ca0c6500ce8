#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Heartbeats, a format and a keep-alive reboot at the same time: the reboot
# runs on CheckProcess_T while DataDeal_T waits for mkdosfs and heartbeats
# pile up. Run under ThreadSanitizer, any data race ends vigild.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

ka_need_card
ka_fake_mkdosfs 'sleep 60; exec /usr/sbin/mkdosfs "$@"'
ka_boot
ka_send 2
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 8 ' 240

vg_case "reboot during a format"
dd if=/dev/zero of=/dev/mmcblk0 bs=1M count=1 conv=notrunc status=none
ka_send 3 /dev/mmcblk0
ka_heartbeats_start 5
vg_wait_count /sim/reboot.log ' reboot' 2 70
vg_expect_eq "reply" "3 ok" "$(ka_reply 60)"
sleep 10
ka_heartbeats_stop
kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "vigild is gone"
vg_expect_no /sim/vigild.err 'ThreadSanitizer|AddressSanitizer|runtime error'
vg_finish
