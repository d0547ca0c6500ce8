# SPDX-License-Identifier: MIT
# Queues removed under a running vigild and a long-running client (device
# sandbox): vigild makes each again, the client opens it again by key and
# goes on, and heartbeats and reboots need no reply queue.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/msg/channel_lib.sh"

ctl=$VG_BIN/vigilctl
quiet_fosk
made() { vg_count "$VG_RUNLOG" 'Creat queue id:[0-9]'; }

vg_start_daemon
vg_wait_count "$VG_RUNLOG" '\] queue :[0-9]+ ' 2 30
# The channel is up once vigild has claimed its queues (it is then their
# last receiver, which clients require) and named itself in this file.
vg_wait_for "$VIGIL_RUNTIME_DIR/channel" "^$VG_DAEMON_PID\$" 30
"$ctl" heartbeat --every 5 2>/tmp/beats.err & beater=$!

vg_case "the command queue removed under a beating client"
before=$(made)
ipcrm -Q "$VIGIL_QUEUE_KEY_CMD"
vg_wait_count "$VG_RUNLOG" 'Creat queue id:[0-9]' $((before + 1)) 30
# Five keep-alive intervals: a client that lost the queue would have
# missed every one of them.
sleep 100
vg_expect_eq "the client's failures" "" "$(cat /tmp/beats.err)"
vg_expect_eq "keep-alive misses" 0 "$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail')"
vg_expect_eq "client still beating" 0 "$(kill -0 "$beater" 2>/dev/null; echo $?)"

vg_case "the reply queue removed: made again without a reply, not needed for beats"
before=$(made)
ipcrm -Q "$VIGIL_QUEUE_KEY_ACK"
"$ctl" heartbeat; vg_expect_eq "heartbeat without a reply queue" 0 $?
vg_wait_count "$VG_RUNLOG" 'Creat queue id:[0-9]' $((before + 1)) 30
vg_expect_eq "replies sent meanwhile" 0 "$(vg_count "$VG_RUNLOG" 'FORMAT')"
out=$("$ctl" format /tmp/no-card --timeout 60 2>/dev/null); status=$?
vg_expect_eq "format answer on the new reply queue" "1 fail" "$status $out"
sleep 60
vg_expect_eq "the client's failures" "" "$(cat /tmp/beats.err)"
vg_expect_eq "keep-alive misses" 0 "$(vg_count "$VG_RUNLOG" 'KEEPLIVE fail')"

kill "$beater"; wait "$beater" 2>/dev/null
vg_finish
