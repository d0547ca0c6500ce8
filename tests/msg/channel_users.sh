# SPDX-License-Identifier: MIT
# The channel against another local user (uid 65534) in the device sandbox:
# queues that user made before vigild started are made afresh, so that it
# can neither take them back nor starve the replies, and a reboot it queued
# is not carried out; the client's locks are out of its reach.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/msg/channel_lib.sh"

ctl=$VG_BIN/vigilctl
quiet_fosk

vg_case "queues squatted before vigild starts"
# The squatter makes both queues open to all, queues a heartbeat and a
# reboot, and shrinks the reply queue's limit to nothing.
nobody_queue_tool make "$VIGIL_QUEUE_KEY_CMD" 0666 && nobody_queue_tool make "$VIGIL_QUEUE_KEY_ACK" 0666 &&
  nobody_queue_tool put "$VIGIL_QUEUE_KEY_CMD" 2 && nobody_queue_tool put "$VIGIL_QUEUE_KEY_CMD" 1 &&
  nobody_queue_tool limit "$VIGIL_QUEUE_KEY_ACK" 0 || vg_fail "the squatter could not set up its queues"
squatted=$(queue_tool show "$VIGIL_QUEUE_KEY_CMD" | cut -d' ' -f1)
vg_start_daemon
vg_wait_count "$VG_RUNLOG" 'made by uid 65534, made afresh' 2 30
vg_expect_file_has "$VG_RUNLOG" "queue :$squatted made by uid 65534, made afresh :[0-9]+, 2 of 2 messages moved"
# Neither queue is the squatter's any more: root made both, root owns them,
# the build's bits, and the reply queue has room again.
for key in "$VIGIL_QUEUE_KEY_CMD" "$VIGIL_QUEUE_KEY_ACK"; do
  read -r id cuid uid mode qnum qbytes lrpid <<<"$(queue_tool show $key)"
  vg_expect_eq "$key: creator, owner, bits" "0 0 660" "$cuid $uid $mode"
  if [ "$qbytes" -ge 440 ]; then vg_ok; else vg_fail "$key: limit $qbytes bytes"; fi
  if nobody_queue_tool retake $key 65534 2>/dev/null; then vg_fail "$key: the squatter made itself owner again"; else vg_ok; fi
  if nobody_queue_tool put $key 1 2>/dev/null; then vg_fail "$key: the squatter can still send"; else vg_ok; fi
done
vg_case "the squatter's reboot is dropped, the replies flow"
vg_wait_for "$VG_RUNLOG" 'REBOOT queued before start, dropped' 30
# A path vigild refuses is answered "fail" without touching anything.
out=$("$ctl" format /tmp/no-card --timeout 60 2>/dev/null); status=$?
vg_expect_eq "format answer" "1 fail" "$status $out"
vg_expect_eq "reboots run" 0 "$(vg_count /sim/reboot.log ' reboot')"

vg_case "the locks are out of another user's reach"
vg_expect_eq "runtime folder" "directory 750 root root" "$(stat -c '%F %a %U %G' "$VIGIL_RUNTIME_DIR")"
if as_nobody flock -n "$VIGIL_RUNTIME_DIR/format.lock" true 2>/dev/null; then
  vg_fail "another user took the format lock"
else
  vg_ok
fi
# The old lock's place is anybody's: whatever is planted there stops nothing.
as_nobody mkfifo /tmp/.vigil-format.lock
out=$("$ctl" format /tmp/no-card --timeout 60 2>/dev/null); status=$?
vg_expect_eq "format answer with a FIFO at the old lock" "1 fail" "$status $out"
# A reader of the time files' folder holds it for good: a save still goes.
chmod 755 "$VG_TIME_DIR"
as_nobody flock "$VG_TIME_DIR" sleep 1000000 & holder=$!
until ! flock -n "$VG_TIME_DIR" true; do sleep 0.1; done
out=$("$ctl" time save 2>&1); status=$?
vg_expect_eq "time save while another user holds the folder" 0 "$status"
kill "$holder"; wait "$holder" 2>/dev/null

vg_finish
