#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Format commands sent over the command queue to a running vigild, with a
# loop device bound at /dev/mmcblk0: each is answered once on the reply
# queue, and only a plain path naming a block device reaches mkdosfs; a
# refused one leaves the card mounted.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

ka_need_card
ka_boot

vg_case "FAT card at $VIGIL_SD_MOUNT"
dd if=/dev/zero of="$VIGIL_SD_DEVICE" bs=1M count=1 conv=notrunc status=none
echo fat > /sim/sd
ka_log_mark
ka_send 3 "$VIGIL_SD_DEVICE"
vg_expect_eq "reply" "3 ok" "$(ka_reply 60)"
vg_expect_eq "log" "FORMAT 
umount sd card ok
format sd scuess 0 " "$(ka_msgs '\[msg')"
vg_expect_eq "diagnostic" 1 "$(vg_count /sim/vigild.out "^$VIGIL_FORMAT_ECHO $VIGIL_SD_DEVICE\$")"
vg_expect_eq "card state" other "$(cat /sim/sd)"
fsck.fat -n -v "$VIGIL_SD_DEVICE" > /tmp/fsck.out 2>&1
vg_expect_eq "fsck.fat status" 0 "$?"
vg_expect_file_has /tmp/fsck.out '2 FATs, 32 bit entries'

vg_case "card busy"
echo "exfat busy" > /sim/sd
: > /sim/umount.log
ka_log_mark
ka_send 3 "$VIGIL_SD_DEVICE"
vg_expect_eq "reply" "3 ok" "$(ka_reply 60)"
vg_expect_eq "log" "FORMAT 
umount sd card fail,umount again
format sd scuess 0 " "$(ka_msgs '\[msg')"
vg_expect_eq "lazy unmount" 1 "$(vg_count /sim/umount.log " umount -lf $VIGIL_SD_MOUNT\$")"

# Refused before the card is touched: it stays mounted.
refused() {
  vg_case "$1"
  echo fat > /sim/sd
  : > /sim/umount.log
  ka_log_mark
  ka_send 3 "$2"
  vg_expect_eq "reply" "3 fail" "$(ka_reply 60)"
  vg_expect_eq "log" "FORMAT 
format sd refused: $3" "$(ka_msgs '\[msg')"
  vg_expect_eq "card state" fat "$(cat /sim/sd)"
  vg_expect_eq "unmounts" 0 "$(vg_count /sim/umount.log umount)"
}
refused "path with a command in it" "$VIGIL_SD_DEVICE;reboot" "bad characters"
vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log reboot)"
refused "no such device" /dev/mmcblk9 "no such device /dev/mmcblk9"
refused "the run log" "$VIGIL_RUNLOG_PATH" "not a block device $VIGIL_RUNLOG_PATH"
vg_expect_file_has "$VG_RUNLOG" 'FORMAT'
vg_expect_eq "diagnostics" 2 "$(vg_count /sim/vigild.out "^$VIGIL_FORMAT_ECHO ")"

vg_expect_eq "replies left over" 0 "$("$KA_CLIENT" replies)"
vg_finish
