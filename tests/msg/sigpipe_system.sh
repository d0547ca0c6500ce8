#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild whose standard output is a pipe nobody reads any more: its writes
# fail, and it goes on serving the queues. The commands it starts (the
# start script, "reboot") still begin with SIGPIPE at its default.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VIGIL_BUILD/bin/vigilctl
# Bit 13 - 1 of the SigIgn and SigCgt masks in /proc/PID/status.
readonly kSigpipeBit=$(( 1 << 12 ))
wrap=/tmp/msg-bin
mkdir -p "$wrap"
cat > "$wrap/reboot" <<'SH'
#!/bin/sh
grep -E '^Sig(Ign|Cgt)' /proc/$$/status > /sim/reboot.signals
exec /usr/local/sbin/reboot "$@"
SH
chmod +x "$wrap/reboot"
vg_silent_app "grep -E '^Sig(Ign|Cgt)' /proc/\$\$/status > /sim/start.signals"

vg_case "standard output's reader gone"
# The reader, true, ends at once; vigild's first diagnostic meets no reader.
{ PATH=$wrap:$PATH "$VG_BIN/vigild" 2>>/sim/vigild.err & echo $! > /sim/vigild.pid; } | true
VG_DAEMON_PID=$(cat /sim/vigild.pid)
vg_wait_count "$VG_RUNLOG" '\] queue :[0-9]+ ' 2 30
# The channel is up once vigild has claimed its queues (it is then their
# last receiver, which clients require) and named itself in this file.
vg_wait_for "$VIGIL_RUNTIME_DIR/channel" "^$VG_DAEMON_PID\$" 30
"$ctl" reboot || vg_fail "vigilctl reboot failed"
vg_wait_for /sim/reboot.log ' reboot' 30
kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "vigild is gone"

vg_case "commands start with SIGPIPE at its default"
vg_wait_for /sim/start.signals 'SigCgt' 30
for what in start reboot; do
  while read -r name mask; do
    (( 0x$mask & kSigpipeBit )) && vg_fail "$what: SIGPIPE in $name" || vg_ok
  done < /sim/$what.signals
done
vg_finish
