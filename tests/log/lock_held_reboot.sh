#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A peer takes the run log's byte-0 lock before fosk's only heartbeat and
# never lets go (a hung writer, a stopped vigilctl). Every run-log line then
# waits about a second and goes in unlocked, and the keep-alive still
# reboots at the miss limit.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

holder_pid=""
stop_holder() { [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null; wait "$holder_pid" 2>/dev/null; holder_pid=""; }
trap 'stop_holder; ka_heartbeats_stop; vg_stop_daemon' EXIT

# "reboot" notes the signal dispositions it started with, and what the run
# log held when it first ran (the lock is advisory: reading needs none).
mkdir -p "$KA_FAKEBIN"
cat > "$KA_FAKEBIN/reboot" <<SH
#!/bin/sh
grep -E '^Sig(Ign|Cgt)' /proc/\$\$/status > /sim/reboot.signals
[ -e /sim/runlog-at-reboot ] || cp '$VG_RUNLOG' /sim/runlog-at-reboot
exec /usr/local/sbin/reboot "\$@"
SH
chmod 755 "$KA_FAKEBIN/reboot"

vg_case "peer holds the lock from before the first miss"
ka_boot
# The same request every writer on the device makes: a write lock on byte 0.
python3 -c '
import fcntl, os, sys, time
fd = os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0, os.SEEK_SET)
open("/tmp/lock-held", "w").close()
time.sleep(1e9)
' "$VG_RUNLOG" &
holder_pid=$!
until [ -e /tmp/lock-held ]; do sleep 1; done
"$VG_BIN/vigilctl" heartbeat

vg_wait_count /sim/reboot.log ' reboot' 2 "$KA_REBOOT_WAIT_S"
vg_expect_eq "keep-alive lines" "$(ka_reboot_lines)" "$(ka_msgs 'KEEPLIVE' | head -n $((VIGIL_KEEPALIVE_MISS_LIMIT + 1)))"
# The reboot line came from the check at the limit, not a later one: the
# lines above show no further miss before it. Then reboot ran, once the line was
# in the run log (how soon is up to the host's load: only the order is
# checked).
vg_expect_file_has /sim/runlog-at-reboot 'KEEPLIVE fail reboot'
reboot_line=$(ka_stamps 'KEEPLIVE fail reboot' | head -n 1)
mapfile -t reboots < <(vg_events | ev_times - '^ran: reboot')
ka_expect_at_least "reboot not before the reboot line" 0 $((reboots[0] - reboot_line))
if kill -0 "$holder_pid" 2>/dev/null && grep -q " $holder_pid " /proc/locks; then vg_ok
else vg_fail "the peer did not hold the lock to the end"; fi

vg_case "the lock wait's signal: caught by vigild, at its default in what it starts"
# The timer that ends the wait signals with the first real-time signal;
# vigild catches it, and exec puts it back to its default for "reboot".
rtmin_bit=$(( 1 << ($(kill -l RTMIN) - 1) ))
cgt=$(awk '/^SigCgt:/ { print $2 }' /proc/"$VG_DAEMON_PID"/status)
(( 0x$cgt & rtmin_bit )) && vg_ok || vg_fail "vigild does not catch the wait's signal (SigCgt $cgt)"
vg_wait_for /sim/reboot.signals 'SigCgt' 30
while read -r name mask; do
  (( 0x$mask & rtmin_bit )) && vg_fail "reboot: the wait's signal in $name $mask" || vg_ok
done < /sim/reboot.signals
vg_finish
