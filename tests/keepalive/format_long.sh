#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A format that outlasts several keep-alive intervals: heartbeats wait in the
# queue behind it, so each whole interval inside the format counts a miss,
# and a command queued during the format runs after its reply.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

format_s=70
ka_need_card
ka_fake_mkdosfs "sleep $format_s"
ka_boot
ka_heartbeats_start 5
sleep 45

vg_case "format of $format_s seconds"
ka_log_mark
ka_send 3 /dev/mmcblk0
sleep 5
ka_send 99
vg_expect_eq "reply" "3 ok" "$(ka_reply $((format_s + 30)))"
vg_wait_for "$VG_RUNLOG" 'can not find cmd' 10
sleep 45
ka_heartbeats_stop
misses=$(ka_msgs "KEEPLIVE fail cnt" | wc -l)
# Intervals wholly inside the format, give or take the one it starts in.
ka_expect_between "misses" $((format_s / 20 - 1)) $((format_s / 20 + 1)) "$misses"
messages=$(ka_msgs '\[msg' | grep -v KEEPLIVE)
vg_expect_eq "order" "FORMAT 
format sd scuess 0 
can not find cmd " "$messages"
mapfile -t begin < <(ka_stamps 'FORMAT')
mapfile -t end < <(ka_stamps 'format sd scuess')
mapfile -t after < <(ka_stamps 'can not find cmd')
mapfile -t at < <(ka_stamps 'KEEPLIVE fail cnt')
ka_expect_between "misses during the format" "${begin[0]}" "$((end[0] + 1))" "${at[@]}"
ka_expect_between "queued command after the reply" "${end[0]}" "$((end[0] + 2))" "${after[0]}"
vg_finish
