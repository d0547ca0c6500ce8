# SPDX-License-Identifier: MIT
# No command for nobody (device sandbox): with vigild stopped and its
# queues left, a client sends nothing, also when vigild's old pid has been
# taken by another process; a reboot queued before vigild started is
# dropped with a line, while a heartbeat queued then still counts; right
# after a start the channel serves.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/msg/channel_lib.sh"

ctl=$VG_BIN/vigilctl
quiet_fosk
not_running="vigilctl: vigild is not running: its command queue does not exist or nobody takes commands from it: start vigild first; nothing was sent"
reboots() { vg_count /sim/reboot.log ' reboot'; }

vg_start_daemon
vg_wait_for "$VIGIL_RUNTIME_DIR/channel" "^$VG_DAEMON_PID\$" 30
"$ctl" heartbeat; vg_expect_eq "heartbeat to a running vigild" 0 $?
queued() { queue_tool show "$VIGIL_QUEUE_KEY_CMD" | cut -d' ' -f5; }
until [ "$(queued)" = 0 ]; do sleep 0.1; done  # taken before the stop
old=$VG_DAEMON_PID
vg_stop_daemon

vg_case "vigild stopped, its queues left empty"
err=$("$ctl" reboot 2>&1); status=$?
vg_expect_eq "reboot: status and message" "1 $not_running" "$status $err"
vg_expect_eq "messages queued" 0 "$(queued)"

vg_case "vigild's old pid taken by another process"
# The next pid the sandbox's pid namespace hands out is the old vigild's.
if echo $((old - 1)) 2>/dev/null > /proc/sys/kernel/ns_last_pid; then
  sleep 1000000 & other=$!
  if [ "$other" = "$old" ]; then
    err=$("$ctl" reboot 2>&1); status=$?
    vg_expect_eq "reboot: status and message" "1 $not_running" "$status $err"
    vg_expect_eq "messages queued" 0 "$(queued)"
  else
    echo "NOTE: pid $old not reused (got $other): case not checked"
  fi
  kill "$other"; wait "$other" 2>/dev/null
else
  echo "NOTE: ns_last_pid cannot be written here: case not checked"
fi

vg_case "commands queued before the start: the reboot dropped, the heartbeat counts"
queue_tool put "$VIGIL_QUEUE_KEY_CMD" 1 && queue_tool put "$VIGIL_QUEUE_KEY_CMD" 2 || vg_fail "cannot queue the commands"
vg_start_daemon
vg_wait_for "$VG_RUNLOG" 'REBOOT queued before start, dropped' 30
# The heartbeat began the keep-alive count: with nothing after it the
# misses come, an interval apart, from the first check on.
vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail cnt 1 ' $((3 * VIGIL_KEEPALIVE_PERIOD_S))
vg_expect_eq "dropped lines" 1 "$(vg_count "$VG_RUNLOG" 'queued before start')"
vg_expect_eq "reboots run" 0 "$(reboots)"

vg_case "a reboot asked of the running vigild is carried out"
"$ctl" reboot; vg_expect_eq "reboot: status" 0 $?
vg_wait_count /sim/reboot.log ' reboot' 1 30

vg_finish
