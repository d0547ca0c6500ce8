#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's standard output is a pipe whose reader has gone. A format still
# works: mkdosfs, which prints to the same descriptor, must not die of
# SIGPIPE. The card is a loop device at /dev/mmcblk0 (--loop).
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

ka_need_card
vg_silent_app

vg_case "format after the reader of standard output has gone"
# The reader, true, ends at once; vigild's first line meets no reader.
{ "$VG_BIN/vigild" 2>>/sim/vigild.err & echo $! > /sim/vigild.pid; } | true
VG_DAEMON_PID=$(cat /sim/vigild.pid)
ka_wait_threads 30
ka_log_mark
ka_send 3 "$VIGIL_SD_DEVICE"
vg_expect_eq "reply" "3 ok" "$(ka_reply 60)"
vg_expect_eq "log" "FORMAT 
format sd scuess 0 " "$(ka_msgs '\[msg')"
fsck.fat -n "$VIGIL_SD_DEVICE" >/tmp/fsck.out 2>&1 && vg_ok || vg_fail "no FAT on the card: $(cat /tmp/fsck.out)"
vg_expect_eq "vigild's standard output" /dev/null "$(readlink /proc/"$VG_DAEMON_PID"/fd/1)"
vg_expect_eq "vigild's standard error" /sim/vigild.err "$(readlink /proc/"$VG_DAEMON_PID"/fd/2)"
kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "vigild is gone"
vg_finish
