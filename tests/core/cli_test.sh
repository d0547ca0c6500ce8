#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's command line: --help and --version print and exit 0, any other
# argument is a usage error (exit 2, the problem on standard error), and
# none of them touches the device. The device is laid out so that a daemon
# that did start would leave traces at once: a time file and a valid
# hardware clock (settimeofday), a start script that notes its run, and the
# queues it would create. First argument: the project version.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

version=${1:?usage: cli_test.sh VERSION}
usage='usage: vigild [--help | --version]'

echo "ok 9 8 7 5 2 124 2 64 0" > /sim/rtc
head -c 8 /dev/zero > /appfs/fconfigs/param/timesparam
printf '#!/bin/sh\necho started >> /tmp/app-started\n' > /appfs/sh/fosk_start.sh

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
vg_expect_file_has /tmp/out '^  --version  print the version and exit$'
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

vg_case "usage errors"
# Each row: the arguments, and the line that names the problem.
while IFS='|' read -r args problem; do
  read -r -a argv <<< "$args"
  run "${argv[@]}"
  vg_expect_eq "$args: status" 2 "$status"
  vg_expect_eq "$args: stdout" "" "$out"
  vg_expect_eq "$args: problem" "$problem" "$(head -n 1 /tmp/err)"
  vg_expect_eq "$args: usage" "$usage" "$(sed -n 2p /tmp/err)"
done <<'ROWS'
--bogus|vigild: unrecognized option '--bogus'
-h|vigild: invalid option -- 'h'
--help=yes|vigild: option '--help' doesn't allow an argument
start|vigild: unexpected argument 'start'
--version extra|vigild: unexpected argument 'extra'
ROWS
expect_untouched "usage errors"

vg_finish
