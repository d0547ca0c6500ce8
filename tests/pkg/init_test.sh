#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The init script with Debian's and with BusyBox's start-stop-daemon, inside
# the device sandbox (it starts the real vigild). The copy under test is
# configured with the build tree's vigild, the recording vigilctl of
# tests/pkg/initbin, settings in /tmp/etc/default/vigild and the pidfile
# in /tmp/run.
#
# usage (inside the sandbox): init_test.sh INIT_SCRIPT
set -uo pipefail
source "$VIGIL_SOURCE/sim/testlib.sh"
init=${1:?usage: init_test.sh INIT_SCRIPT}
daemon=$VIGIL_BUILD/bin/vigild
pidfile=/tmp/run/vigild.pid
timefile="$VIGIL_TIME_FILE"

# The vigild processes of the device, by executable. A child that vigild
# has forked for a command is vigild too until it runs the shell: one whose
# parent is vigild is not counted.
daemons() {
  local p parent
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$daemon" ] || continue
    parent=$(awk '/^PPid:/ { print $2 }' "$p/status" 2>/dev/null)
    [ "$(readlink "/proc/$parent/exe" 2>/dev/null)" = "$daemon" ] && continue
    echo "${p#/proc/}"
  done
}
count() { daemons | wc -l; }

sigign() { awk '/^SigIgn:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# 0 once SIGINT and SIGQUIT are seen not ignored, 1 if they stay ignored
# for 100 device seconds.
ignores_int_quit() {
  local tries=0 mask
  while [ "$tries" -lt 1000 ]; do
    mask=$(sigign "$1")
    [ -n "$mask" ] && [ $(( 0x$mask & 0x6 )) -eq 0 ] && { echo 0; return; }
    sleep 0.1
    tries=$((tries + 1))
  done
  echo 1
}

mkdir -p /tmp/etc/default
printf 'VIGILD_OUT=/sim/vigild.out\nSTOP_TIMEOUT=30\n' >/tmp/etc/default/vigild
mkdir -p /tmp/bin-busybox
ln -sf "$(command -v busybox)" /tmp/bin-busybox/start-stop-daemon

for ssd in debian busybox; do
  vg_case "$ssd start-stop-daemon"
  path=$PATH
  [ "$ssd" = busybox ] && path=/tmp/bin-busybox:$PATH
  run() { PATH=$path "$init" "$@"; }
  rm -f "$timefile" /sim/init-vigilctl.log

  run start >/dev/null; vg_expect_eq "start: exit status" 0 $?
  run start >/dev/null; vg_expect_eq "second start: exit status" 0 $?
  vg_expect_eq "vigild processes after two starts" 1 "$(count)"
  pid=$(daemons)
  vg_expect_eq "pidfile" "$pid" "$(cat "$pidfile" 2>/dev/null)"
  out=$(run status); vg_expect_eq "status while running: exit status" 0 $?
  vg_expect_file_has <(echo "$out") "running \\(pid $pid\\)"

  # Default dispositions: SIGINT (bit 1) and SIGQUIT (bit 2) not ignored
  # for good. vigild's own system() calls (the start script at start-up,
  # the first check's command) ignore both while their shell runs, so a
  # single look may land in one of them: look until they are clear.
  vg_expect_eq "SIGINT and SIGQUIT ignored for good (SigIgn $(sigign "$pid"))" 0 "$(ignores_int_quit "$pid")"

  run stop >/dev/null; vg_expect_eq "stop: exit status" 0 $?
  vg_expect_eq "vigild processes after stop" 0 "$(count)"
  vg_expect_file_has /sim/init-vigilctl.log '^vigilctl time save \(vigild running\)$'
  vg_expect_eq "time file after stop (bytes)" 8 "$(stat -c %s "$timefile" 2>/dev/null)"
  [ -e "$pidfile" ]; vg_expect_eq "pidfile left after stop" 1 $?
  run status >/dev/null; vg_expect_eq "status when stopped: exit status" 3 $?
  run stop >/dev/null; vg_expect_eq "stop when stopped: exit status" 0 $?

  run restart >/dev/null; vg_expect_eq "restart when stopped: exit status" 0 $?
  first=$(daemons)
  run restart >/dev/null; vg_expect_eq "restart: exit status" 0 $?
  # "start" returns once vigild serves its channel: a command right after
  # it reaches the new vigild.
  "$VIGIL_BUILD/bin/vigilctl" heartbeat; vg_expect_eq "heartbeat right after restart: exit status" 0 $?
  vg_expect_eq "vigild processes after restart" 1 "$(count)"
  [ "$(daemons)" != "$first" ]; vg_expect_eq "restart made a new vigild" 0 $?
  run stop >/dev/null
  vg_expect_eq "vigild processes at the end" 0 "$(count)"

  # After a power cut the pidfile may name whatever process got its pid
  # now, a shell even (the program start-stop-daemon starts vigild with).
  vg_case "$ssd start-stop-daemon, a pidfile naming another process"
  sh -c 'sleep 100000; :' &
  other=$!
  run start >/dev/null
  pid=$(daemons)
  echo "$other" >"$pidfile"
  out=$(run status); vg_expect_eq "status: exit status" 0 $?
  vg_expect_file_has <(echo "$out") "running \\(pid $pid\\)"
  run start >/dev/null; vg_expect_eq "second start: exit status" 0 $?
  vg_expect_eq "vigild processes after a second start" 1 "$(count)"
  run stop >/dev/null; vg_expect_eq "stop: exit status" 0 $?
  vg_expect_eq "vigild processes after the stop" 0 "$(count)"
  kill -0 "$other" 2>/dev/null; vg_expect_eq "the other process lives on" 0 $?
  echo "$other" >"$pidfile"
  run start >/dev/null; vg_expect_eq "start with no vigild: exit status" 0 $?
  vg_expect_eq "vigild processes after that start" 1 "$(count)"
  run stop >/dev/null
  kill "$other"; wait "$other" 2>/dev/null
done

# An upgrade replaces vigild's file while it runs: the running one is still
# the one that status reports and stop ends (start-stop-daemon is not
# asked which process it is, so either one serves).
vg_case "vigild's file replaced while it runs"
mkdir -p /tmp/sbin
cp "$daemon" /tmp/sbin/vigild
sed "s|^DAEMON=.*|DAEMON=/tmp/sbin/vigild|" "$init" > /tmp/init-replaced
chmod +x /tmp/init-replaced
/tmp/init-replaced start >/dev/null; vg_expect_eq "start: exit status" 0 $?
rm /tmp/sbin/vigild && cp "$daemon" /tmp/sbin/vigild
/tmp/init-replaced status >/dev/null; vg_expect_eq "status: exit status" 0 $?
/tmp/init-replaced start >/dev/null
/tmp/init-replaced stop >/dev/null; vg_expect_eq "stop: exit status" 0 $?
left=$(for p in /proc/[0-9]*; do readlink "$p/exe"; done 2>/dev/null | grep -c '^/tmp/sbin/vigild')
vg_expect_eq "vigild processes after the stop" 0 "$left"

vg_case "the watchdog and syslog settings reach vigild; stop disarms"
echo ok > /sim/watchdog
# Each row: the settings, vigild's arguments, the timeout it asked for.
while IFS='|' read -r settings args timeout; do
  printf 'VIGILD_OUT=/sim/vigild.out\nSTOP_TIMEOUT=30\n%b' "$settings" >/tmp/etc/default/vigild
  rm -f /sim/watchdog.log
  "$init" start >/dev/null; vg_expect_eq "$args: start" 0 $?
  pid=$(daemons)
  vg_expect_eq "$args: vigild's arguments" "$args" "$(tr '\0' ' ' < "/proc/$pid/cmdline" | cut -d' ' -f2- | sed 's/ $//')"
  vg_wait_for /sim/watchdog.log ' KEEPALIVE$' 30
  vg_expect_file_has /sim/watchdog.log " SETTIMEOUT $timeout\$"
  "$init" stop >/dev/null; vg_expect_eq "$args: stop" 0 $?
  vg_expect_eq "$args: last calls" "write V|close" "$(tail -n 2 /sim/watchdog.log | cut -d' ' -f3- | paste -sd'|')"
done <<'ROWS'
VIGILD_SYSLOG=no\nVIGILD_WATCHDOG=/dev/watchdog\nVIGILD_WATCHDOG_TIMEOUT=20\n|--watchdog=/dev/watchdog --watchdog-timeout=20|20
VIGILD_SYSLOG=yes\nVIGILD_WATCHDOG=/dev/watchdog\n|--syslog --watchdog=/dev/watchdog|60
ROWS

vg_case "usage"
"$init" reload >/dev/null 2>&1; vg_expect_eq "unknown action: exit status" 2 $?
vg_finish
