#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's command line: --help and --version print and exit 0 and touch
# nothing; any other argument gets one warning on standard error and vigild
# starts all the same (an init system that passes "start" must not leave the
# device unsupervised); a malformed watchdog option also means no watchdog. The device is laid out so that a daemon
# that did start would leave traces at once: a time file and a valid
# hardware clock (settimeofday), a start script that notes its run, and the
# queues it would create. First argument: the project version.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

version=${1:?usage: cli_test.sh VERSION}
usage='usage: vigild [--help | --version] [--syslog] [--watchdog=DEVICE [--watchdog-timeout=S]]'

echo "ok 9 8 7 5 2 124 2 64 0" > /sim/rtc
head -c 8 /dev/zero > "$VIGIL_TIME_FILE"
printf '#!/bin/sh\necho started >> /tmp/app-started\n' > "$VIGIL_APP_START"

# Runs vigild with the arguments; sets status, out and err. A vigild that
# started the daemon would not end: timeout stops it (status 124).
run() {
  timeout 60 "$VG_BIN/vigild" "$@" >/tmp/out 2>/tmp/err
  status=$?
  out=$(cat /tmp/out)
  err=$(cat /tmp/err)
}

expect_untouched() {
  local what=$1
  vg_expect_eq "$what: start script" "" "$(cat /tmp/app-started 2>/dev/null)"
  vg_expect_eq "$what: queues" 0 "$(ipcs -q | grep -c '^0x')"
  vg_expect_eq "$what: system clock" "" "$(cat /sim/settimeofday.log 2>/dev/null)"
  vg_expect_eq "$what: run log" "absent" "$([ -e "$VG_RUNLOG" ] && echo present || echo absent)"
}

vg_case "--help"
run --help
vg_expect_eq "status" 0 "$status"
vg_expect_eq "first line" "$usage" "$(head -n 1 /tmp/out)"
vg_expect_file_has /tmp/out '^  --version +print the version and exit$'
vg_expect_file_has /tmp/out '^  --watchdog=DEVICE +'
vg_expect_file_has /tmp/out '^  --syslog +also send every run-log line to syslog$'
vg_expect_eq "stderr" "" "$err"
expect_untouched "--help"

vg_case "--version"
for form in --version --vers; do
  run "$form"
  vg_expect_eq "$form status" 0 "$status"
  vg_expect_eq "$form says" "vigild $version" "$out"
  vg_expect_eq "$form stderr" "" "$err"
done
expect_untouched "--version"

vg_case "other arguments: a warning each, and vigild starts"
# The stand-in watchdog records any open: a malformed option must leave it
# unopened.
echo ok > /sim/watchdog
# Each row: the arguments, and the warning lines on standard error.
while IFS='|' read -r args warning; do
  read -r -a argv <<< "$args"
  rm -f /sim/watchdog.log
  # Emptied here, not by the redirection: the child's may come after the wait begins.
  : >/tmp/out
  : >/tmp/err
  "$VG_BIN/vigild" "${argv[@]}" >>/tmp/out 2>>/tmp/err &
  pid=$!
  vg_wait_for /tmp/out '^MSG_Init\.\.\.\.\.$' 30
  kill -0 "$pid" 2>/dev/null && vg_ok || vg_fail "$args: vigild did not keep running"
  kill -TERM "$pid"
  wait "$pid"
  vg_expect_eq "$args: status after SIGTERM" 0 "$?"
  vg_expect_eq "$args: warnings" "$(printf '%b' "$warning")" "$(cat /tmp/err)"
  vg_expect_eq "$args: watchdog" "" "$(cat /sim/watchdog.log 2>/dev/null)"
  ipcrm -a 2>/dev/null || true
done <<'ROWS'
start|vigild: warning: ignoring argument 'start'
--bogus|vigild: warning: ignoring argument '--bogus'
-h|vigild: warning: ignoring argument '-h'
-xh|vigild: warning: ignoring argument '-xh'
--help=yes|vigild: warning: ignoring argument '--help=yes'
--syslog=yes|vigild: warning: ignoring argument '--syslog=yes'
-- --version|vigild: warning: ignoring argument '--version'
--watchdog=|vigild: warning: no watchdog: bad option '--watchdog='
--watchdog=/dev/watchdog --watchdog-timeout=0|vigild: warning: no watchdog: bad option '--watchdog-timeout=0'
--watchdog=/dev/watchdog --watchdog-timeout=-5|vigild: warning: no watchdog: bad option '--watchdog-timeout=-5'
--watchdog=/dev/watchdog --watchdog-timeout=86401|vigild: warning: no watchdog: bad option '--watchdog-timeout=86401'
--watchdog=/dev/watchdog --watchdog-timeout=20s|vigild: warning: no watchdog: bad option '--watchdog-timeout=20s'
--watchdog-timeout=20|vigild: warning: ignoring argument '--watchdog-timeout=20'
--watchdog=/dev/watchdog extra --watchdog-timeout|vigild: warning: no watchdog: bad option '--watchdog-timeout'\nvigild: warning: ignoring argument 'extra'
ROWS

vg_finish
