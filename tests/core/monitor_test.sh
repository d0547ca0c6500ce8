#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The application monitor, end to end: vigild in the sandbox with time
# accelerated, the application played by a copy of sleep under the name the
# case needs. One case per run, named by the first argument:
#   startup     the order of the start-up steps, as far as it shows
#   running     the application runs throughout
#   absent      the application never starts
#   marker      the application never starts, the upgrade marker exists
#   unmarked    the marker goes away while the count is past the normal limit
#   lookalike   only a name that merely contains the application's runs
#   comeback    the application dies, comes back, dies again
#   noproc      the device has no /proc (sandbox --no-proc); a second
#               argument "asan" skips it (exit 77): an AddressSanitizer
#               build aborts at load without /proc/self/maps
# Times are device seconds. The checks are on order and counts; the one
# distance in time, from the start-up pause to "ifconfig", is measured
# between two stamps the device itself wrote, with a margin a loaded host
# keeps. Waits only bound how long a failure takes to show: they are
# generous, since a loaded host stretches every step of vigild's in device
# time by the acceleration.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

case_name=${1:?usage: monitor_test.sh CASE}
marker="$VIGIL_UPGRADE_MARKER"
startup_s=$VIGIL_STARTUP_PAUSE_S
period_s=$VIGIL_MONITOR_PERIOD_S
limit=$VIGIL_MONITOR_MISS_LIMIT
upgrade_limit=$VIGIL_MONITOR_MISS_LIMIT_UPGRADING
app=$VIGIL_APP_NAME
miss_line="$app can not find \.{6} [0-9]+$"
error_line='PROGRAM ERROR While Running!$'

# The start script vigild runs: it puts the named program (a copy of sleep,
# so its command name is that name) in the background and returns at once.
lay_app() {
  local name=$1
  cp /bin/sleep "/tmp/$name"
  cat > "$VIGIL_APP_START" <<SCRIPT
#!/bin/sh
/tmp/$name infinity >/dev/null 2>&1 &
echo \$! > /tmp/app.pid
SCRIPT
}

lay_no_app() {
  printf '#!/bin/sh\nexit 0\n' > "$VIGIL_APP_START"
}

# The monitor's lines in order: a miss as its count, "E" for the error line.
monitor_tokens() {
  tr -d '\r' < "$VG_RUNLOG" | grep -oE "($miss_line|$error_line)" |
    sed -E "s/^$app can not find \.{6} //; s/^PROGRAM ERROR.*/E/" | tr '\n' ' '
}

# "1 E 2 3 ... N" for the counts from..to; the first count 1 brings the E.
expected_run() {
  local from=$1 to=$2 n out=""
  for ((n = from; n <= to; n++)); do
    out+="$n "
    [ "$n" = 1 ] && out+="E "
  done
  printf '%s' "$out"
}

first_tokens() { monitor_tokens | cut -d' ' -f"1-$1"; }

# Timeouts are twice the device time a case needs, and at least a minute:
# a loaded machine stretches each check's real time, and the acceleration
# stretches that. Usage: within "EXPR" (quoted, so that * is not a file
# pattern).
within() {
  local s=$((2 * ($1)))
  echo $((s < 60 ? 60 : s))
}

# Seconds of the run-log lines matching ERE, from their own stamps, one a
# line in the order of the log.
log_stamps() { vg_events | ev_times - "^runlog: .*$1"; }

# The thread count of PID once it is WANT, or its last count after SECONDS.
wait_threads() {
  local pid=$1 want=$2 deadline n
  deadline=$(vg_deadline "$3")
  while :; do
    n=$(awk '/^Threads:/ { print $2 }' "/proc/$pid/status" 2>/dev/null)
    # shellcheck disable=SC2086
    if [ "$n" = "$want" ] || vg_expired $deadline; then break; fi
    sleep 1
  done
  echo "$n"
}

wait_until() {  # seconds since vigild's start
  while [ "$(vg_uptime)" -lt "$1" ]; do sleep 1; done
}

# Returns once a whole check of the monitor has run since the call, however
# late a busy host runs it. The stand-in stalls vigild's main thread at its
# next sleep and says in which call: nanosleep is the pause after a check
# (which a stall lets run out), usleep a pause inside a scan. The check
# between two such pauses began after the first.
wait_whole_check() {
  local pauses=0 stalls=0
  while [ "$pauses" -lt 2 ]; do
    if [ $((stalls += 1)) -gt 100 ]; then
      vg_fail "no two pauses after a check in 100 stalls of vigild's main thread"
      break
    fi
    echo vigild > /sim/stall
    vg_wait_for /sim/stalled '^vigild$' 60 || break
    grep -qx nanosleep /sim/stalled && pauses=$((pauses + 1))
    rm /sim/stall
    while [ -e /sim/stalled ]; do sleep 0.1; done
  done
  rm -f /sim/stall
}

expect_ifconfig_once() {
  vg_expect_eq "ifconfig runs" 1 "$(vg_count /sim/ifconfig.log ' ifconfig $')"
}

expect_no_monitor_line() {
  vg_expect_no "$VG_RUNLOG" '\[run, '
}

# The counts of the first run of misses, checked to be 1, 2, ... with the
# error line after the 1; prints the last count before the next 1.
first_run_end() {
  local tokens last=0 t
  tokens=$(monitor_tokens)
  for t in $tokens; do
    [ "$t" = E ] && continue
    if [ "$t" -eq 1 ] && [ "$last" -gt 0 ]; then break; fi
    if [ "$t" -ne $((last + 1)) ]; then vg_fail "count $t after $last in: $tokens"; break; fi
    last=$t
  done
  echo "$last"
}

vg_case "$case_name"
case "$case_name" in
startup)
  # A valid hardware clock and a parameter file that opens: the clock step
  # sets the system clock from the hardware clock.
  echo "ok 0 0 12 15 11 126 2 348 0" > /sim/rtc
  head -c 8 /dev/zero > "$VIGIL_TIME_FILE"
  # The start script notes whether the clock was already set at its launch.
  printf '#!/bin/sh\nwc -l < /sim/settimeofday.log > /tmp/clock-at-launch\n' > "$VIGIL_APP_START"
  vg_start_daemon
  vg_wait_for /sim/vigild.out '^MSG_Init\.{5}$' "$startup_s"
  vg_wait_for /tmp/clock-at-launch . "$startup_s"
  vg_expect_eq "clock set before the application's launch" 1 "$(tr -d ' ' < /tmp/clock-at-launch)"
  vg_expect_eq "stdout: clock step, then the command channel" \
    "Get RTC Successful |MSG_Init....." "$(grep -E '^(Get RTC|MSG_Init)' /sim/vigild.out | paste -sd'|')"
  # "MSG_Init" is printed before the queues open and the threads start:
  # wait for both queues' lines, then for the threads to be there.
  vg_wait_count "$VG_RUNLOG" '\] queue :[0-9]+ ' 2 "$startup_s"
  vg_expect_eq "queues" 2 "$(ipcs -q | grep -c '^0x')"
  vg_expect_eq "threads" 3 "$(wait_threads "$VG_DAEMON_PID" 3 "$startup_s")"
  ;;
running|lookalike)
  name=$app; [ "$case_name" = lookalike ] && name=x${app}x
  lay_app "$name"
  vg_start_daemon
  vg_wait_for /sim/ifconfig.log ' ifconfig $' "$(within "startup_s + 2 * period_s")"
  t1=$(vg_events | ev_time - '^ran: ifconfig')
  # From vigild's last line before the pause (the second queue opened) to
  # the stand-in's stamp: the pause, the first check and its own pause, so
  # at least 125 s (less one for whole-second stamps). Above that come the
  # three processes that run "ifconfig", which a loaded host delays by as
  # much as it likes: how soon is measured on the emulated board.
  queues=$(log_stamps '\] queue :' | tail -n 1)
  after=$((t1 - queues))
  echo "ifconfig ran $after s after the queues opened"
  if [ "$after" -ge $((startup_s + period_s - 1)) ]; then
    vg_ok
  else
    vg_fail "ifconfig ran $after s after the queues opened (run-log stamps), before $((startup_s + period_s))"
  fi
  wait_until $((t1 + 6 * period_s))
  expect_ifconfig_once
  expect_no_monitor_line
  if kill -0 "$(cat /tmp/app.pid)" 2>/dev/null; then vg_ok; else vg_fail "$name is not running"; fi
  ;;
absent)
  lay_no_app
  vg_start_daemon
  vg_wait_count "$VG_RUNLOG" "$error_line" 2 "$(within "startup_s + (limit + 2) * period_s")"
  vg_expect_eq "misses 1 to $((limit + 2))" "$(expected_run 1 $((limit + 1)))1 E" "$(first_tokens $((limit + 4)))"
  # "ifconfig" follows the first check and its pause (device stamps of both).
  first_miss=$(log_stamps "$app can not find \.{6} 1$" | head -n 1)
  ifconfig_at=$(vg_events | ev_time - '^ran: ifconfig')
  if [ $((ifconfig_at - first_miss)) -ge $((period_s - 1)) ]; then vg_ok; else
    vg_fail "ifconfig ran $((ifconfig_at - first_miss)) s after the first miss, before the pause had passed"
  fi
  vg_expect_file_has "$VG_RUNLOG" \
    "^(</br>)?[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \\[LRUN\\]: \\[run, [0-9]+\\] $app can not find \\.{6} $((limit + 1))\$"
  vg_expect_file_has "$VG_RUNLOG" \
    '^(</br>)?[0-9/]{10} [0-9:]{8} \[LRUN\]: \[run, [0-9]+\] PROGRAM ERROR While Running!$'
  expect_ifconfig_once
  ;;
marker)
  lay_no_app
  mkdir -p "$(dirname "$marker")" && touch "$marker"
  vg_start_daemon
  vg_wait_count "$VG_RUNLOG" "$error_line" 2 "$(within "startup_s + (upgrade_limit + 2) * period_s")"
  vg_expect_eq "misses 1 to $((upgrade_limit + 2))" "$(expected_run 1 $((upgrade_limit + 1)))1 E" "$(first_tokens $((upgrade_limit + 4)))"
  ;;
unmarked)
  lay_no_app
  mkdir -p "$(dirname "$marker")" && touch "$marker"
  vg_start_daemon
  vg_wait_for "$VG_RUNLOG" "$app can not find \.{6} $((limit + 8))\$" "$(within "startup_s + (limit + 8) * period_s")"
  rm "$marker"
  vg_wait_count "$VG_RUNLOG" "$error_line" 2 "$(within "2 * period_s")"
  # The miss after the removal logs its count (limit + 9, or more if a miss came
  # before the removal) under the lowered limit and resets at once.
  end=$(first_run_end)
  if [ "$end" -ge $((limit + 9)) ]; then vg_ok; else vg_fail "the run of misses ended at $end, before the removal"; fi
  ;;
comeback)
  lay_app "$app"
  vg_start_daemon
  vg_wait_for /sim/ifconfig.log ' ifconfig $' "$(within "startup_s + 2 * period_s")"
  kill "$(cat /tmp/app.pid)"
  vg_wait_for "$VG_RUNLOG" "$app can not find \.{6} 3\$" "$(within "4 * period_s")"
  sh "$VIGIL_APP_START"
  # From the moment the copy runs under its name, one whole check, which
  # finds it.
  pid=$(cat /tmp/app.pid)
  until [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = "$app" ]; do sleep 0.1; done
  wait_whole_check
  kill "$pid"
  vg_wait_count "$VG_RUNLOG" "$error_line" 2 "$(within "2 * period_s")"
  # One check that found the application ended the run of misses: well before the limit.
  end=$(first_run_end)
  if [ "$end" -ge 3 ] && [ "$end" -le "$limit" ]; then vg_ok; else vg_fail "the run of misses ended at $end"; fi
  ;;
noproc)
  if [ "${2:-}" = asan ]; then
    echo "SKIP: an AddressSanitizer build of vigild cannot start without /proc"
    exit 77
  fi
  lay_no_app
  vg_start_daemon
  vg_wait_count /sim/vigild.out "^Can't open /proc $" 3 "$(within "startup_s + 3 * period_s")"
  expect_no_monitor_line
  expect_ifconfig_once
  ;;
*)
  vg_fail "no such case '$case_name'"
  ;;
esac
vg_finish
