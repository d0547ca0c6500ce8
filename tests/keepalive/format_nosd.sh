#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A device without a /sd folder: statfs fails, nothing is unmounted, and
# the format of the card, a loop device at /dev/mmcblk0, still runs.
#   on the host:        format_nosd.sh SOURCE_DIR BUILD_DIR
#   inside the sandbox: format_nosd.sh --inside
set -u
if [ "${1:-}" != --inside ]; then
  source_dir=$1 build=$2
  device=$(mktemp -d "${TMPDIR:-/tmp}/vigil-nosd.XXXXXX")
  trap 'rm -rf "$device"' EXIT
  "$source_dir/sim/devtree" "$device" "$build/vigil-settings.sh"
  rmdir "$device/sd"
  "$source_dir/sim/sandbox" --build "$build" --device "$device" --speed 10 \
    --loop "$device/card.img" -- \
    bash "$source_dir/tests/keepalive/format_nosd.sh" --inside
  exit
fi

source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

ka_need_card
vg_case "no $VIGIL_SD_MOUNT"
[ ! -e "$VIGIL_SD_MOUNT" ] && vg_ok || vg_fail "$VIGIL_SD_MOUNT exists"
ka_boot
ka_log_mark
ka_send 3 "$VIGIL_SD_DEVICE"
vg_expect_eq "reply" "3 ok" "$(ka_reply 60)"
vg_expect_eq "log" "FORMAT 
sd statfs() error
format sd scuess 0 " "$(ka_msgs '\[msg')"
vg_expect_eq "unmounts" 0 "$(vg_count /sim/umount.log umount)"
vg_finish
