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
# The client has opened its queues once its first beat is on the command
# queue: its last sender is then the client. A busy host may start the
# client after the removal below otherwise, and it would rightly say that
# vigild is not there yet.
cmd_queue_sender() {
  local id
  id=$(ipcs -q | awk -v key="$(vg_ipcs_key "$VIGIL_QUEUE_KEY_CMD")" '$1 == key { print $2 }')
  ipcs -q -p | awk -v id="$id" '$1 == id { print $3 }'
}
deadline=$(vg_deadline 30)
# shellcheck disable=SC2086
until [ "$(cmd_queue_sender)" = "$beater" ] || vg_expired $deadline; do sleep 0.1; done
vg_expect_eq "the client's first beat sent" "$beater" "$(cmd_queue_sender)"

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
