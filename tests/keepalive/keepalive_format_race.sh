#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A keep-alive reboot and a format at the same time: "reboot" (slow here)
# runs on CheckProcess_T while DataDeal_T waits for mkdosfs and heartbeats
# pile up. Run under ThreadSanitizer, any data race ends vigild.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

ka_need_card
ka_fake_mkdosfs 'sleep 20; exec /usr/sbin/mkdosfs "$@"'
printf '#!/bin/sh\nsleep 40\nexec /usr/local/sbin/reboot "$@"\n' > "$KA_FAKEBIN/reboot"
chmod 755 "$KA_FAKEBIN/reboot"
ka_boot
ka_send 2
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail reboot' "$KA_REBOOT_WAIT_S"

vg_case "format during a reboot"
dd if=/dev/zero of="$VIGIL_SD_DEVICE" bs=1M count=1 conv=notrunc status=none
ka_send 3 "$VIGIL_SD_DEVICE"
ka_heartbeats_start 5
vg_expect_eq "reply" "3 ok" "$(ka_reply 120)"
vg_wait_count /sim/reboot.log ' reboot' 2 120
ka_heartbeats_stop
kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "vigild is gone"
vg_expect_no /sim/vigild.err 'ThreadSanitizer|AddressSanitizer|runtime error'
vg_finish
