#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Who watches vigild, in the sandbox: the stand-in /dev/watchdog records
# open, ioctls, writes and close (/sim/watchdog.log), /sim/stall stalls one
# thread of vigild, a small listener plays the notify socket. The cases
# assert what happens, in which order and how often; how soon is the
# emulated board's to measure. One case per run: watchdog_test.sh CASE.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"

case_name=${1:?usage: watchdog_test.sh CASE}
readonly kWdLog=/sim/watchdog.log
readonly kArm=(--watchdog=/dev/watchdog --watchdog-timeout=20)
readonly kListen=$VIGIL_BUILD/tests/notify_listen

# The start script: a process named fosk that sends nothing, after what a
# case adds in front.
start_script_head=""

# Starts vigild with the arguments.
start() {
  vg_silent_app "$start_script_head"
  vg_boot_mark
  PATH=$KA_FAKEBIN:$PATH "$VG_BIN/vigild" "$@" >>/sim/vigild.out 2>>/sim/vigild.err &
  VG_DAEMON_PID=$!
  ka_wait_threads 30
}

# Ends vigild with the signal and checks its exit status.
stop_with() {
  kill -s "$1" "$VG_DAEMON_PID"
  wait "$VG_DAEMON_PID"
  vg_expect_eq "status after SIG$1" "$2" "$?"
  VG_DAEMON_PID=""
}

calls() { sed -E 's/^[0-9.]+ [0-9]+ //' "$kWdLog" 2>/dev/null; }
feeds() { vg_count "$kWdLog" ' KEEPALIVE$'; }
runlog_has() { vg_wait_for "$VG_RUNLOG" "$1" "${2:-60}"; }

# Waits until the device has been fed more than N times.
wait_feeds_above() {
  local n=$1 deadline
  deadline=$(vg_deadline 60)
  until [ "$(feeds)" -gt "$n" ]; do
    # shellcheck disable=SC2086
    if vg_expired $deadline; then
      vg_fail "no feed after the ${n}th within 60 device seconds"
      return 1
    fi
    sleep 1
  done
  vg_ok
}

# No feed for a stretch of device time that spans several feeding periods.
expect_no_feeds_for() {
  local before
  before=$(feeds)
  sleep "$1"
  vg_expect_eq "$2: feeds over $1 device seconds" "$before" "$(feeds)"
}

case "$case_name" in
feed)
  vg_case "armed right after the run log, fed, disarmed by SIGTERM"
  echo ok > /sim/watchdog
  start "${kArm[@]}"
  wait_feeds_above 5
  vg_expect_eq "set-up calls" "open GETSUPPORT SETTIMEOUT 20 GETTIMEOUT 20 KEEPALIVE" \
    "$(calls | head -n 5 | tr '\n' ' ' | sed 's/ $//')"
  vg_expect_file_has /sim/vigild.out '^vigild: watchdog /dev/watchdog armed, timeout 20 s \(asked 20 s\)$'
  # Opened before the clock set-up and the channel: its line comes first.
  vg_expect_eq "first run-log line" "watchdog /dev/watchdog armed, timeout 20 s (asked 20 s)" \
    "$(ka_runlog_events | head -n 1 | sed -E 's/^.*\[run, [0-9]+\] //')"
  vg_expect_no "$VG_RUNLOG" 'watchdog not fed'
  stop_with TERM 0
  vg_expect_eq "last calls" "KEEPALIVE write V close" "$(calls | tail -n 3 | tr '\n' ' ' | sed 's/ $//')"
  vg_expect_eq "one open, one close" "1 1" "$(vg_count "$kWdLog" ' open$') $(vg_count "$kWdLog" ' close$')"
  ;;

stalls)
  echo ok > /sim/watchdog
  start "${kArm[@]}"
  wait_feeds_above 2
  # The worker threads: the main thread sees the stall and says so.
  resumed=0
  for thread in DataDeal_T CheckProcess_T; do
    vg_case "$thread stalled"
    echo "$thread" > /sim/stall
    runlog_has "watchdog not fed: $thread stalled"
    expect_no_feeds_for 30 "$thread stalled"
    n=$(feeds)
    rm /sim/stall
    resumed=$((resumed + 1))
    vg_wait_count "$VG_RUNLOG" 'watchdog fed again' "$resumed" 60
    wait_feeds_above "$n"
  done
  # The main thread is the feeder: stalled, it feeds no more, and says
  # nothing. A sleep already begun ends first, with one more feed; the
  # stand-in says when the stall has begun.
  vg_case "main thread stalled"
  echo vigild > /sim/stall
  vg_wait_for /sim/stalled '^vigild$' 60
  expect_no_feeds_for 30 "main thread stalled"
  n=$(feeds)
  rm /sim/stall
  wait_feeds_above "$n"
  vg_expect_eq "not-fed lines" 2 "$(vg_count "$VG_RUNLOG" 'watchdog not fed')"
  ;;

stop)
  echo ok > /sim/watchdog
  vg_case "SIGINT disarms as SIGTERM does"
  start "${kArm[@]}"
  wait_feeds_above 1
  stop_with INT 0
  vg_expect_eq "last calls" "write V close" "$(calls | tail -n 2 | tr '\n' ' ' | sed 's/ $//')"

  vg_case "SIGKILL never disarms"
  rm -f "$kWdLog"
  start "${kArm[@]}"
  wait_feeds_above 1
  stop_with KILL 137
  vg_expect_no "$kWdLog" ' write '

  vg_case "a decided reboot: no more feeding, and a stop does not disarm"
  rm -f "$kWdLog"
  start "${kArm[@]}"
  wait_feeds_above 1
  ka_send 1
  vg_wait_for /sim/reboot.log ' reboot' 30
  runlog_has 'watchdog not fed: reboot decided'
  expect_no_feeds_for 30 "reboot decided"
  stop_with TERM 0
  vg_expect_no "$kWdLog" ' write '
  vg_expect_eq "last call" "close" "$(calls | tail -n 1)"
  ;;

devices)
  vg_case "devices and drivers that do not serve: one line each, vigild runs on"
  : > /tmp/plain-file
  # Each row: /sim/watchdog (- for none) | device | the line, in the run log and on stdout.
  while IFS='|' read -r state device line; do
    rm -f /sim/watchdog "$kWdLog" /sim/vigild.out
    [ "$state" = - ] || echo "$state" > /sim/watchdog
    start "--watchdog=$device" --watchdog-timeout=20
    runlog_has "\] $line\$" 30
    vg_expect_file_has /sim/vigild.out "^vigild: $line\$"
    kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "$state: vigild is gone"
    stop_with TERM 0
  done <<'ROWS'
-|/dev/watchdog|watchdog /dev/watchdog not used: open failed, errno 2
refused|/dev/watchdog|watchdog /dev/watchdog not used: open failed, errno 13
-|/tmp/plain-file|watchdog /tmp/plain-file not used: not a character device, errno 0
-|/dev/null|watchdog /dev/null not used: WDIOC_GETSUPPORT failed, errno 25
ok no-timeout|/dev/watchdog|watchdog /dev/watchdog not used: WDIOC_GETTIMEOUT failed, errno 95
ok no-keepalive|/dev/watchdog|watchdog /dev/watchdog not used: WDIOC_KEEPALIVE failed, errno 95
ok no-settimeout|/dev/watchdog|watchdog /dev/watchdog armed, timeout 60 s \(asked 20 s\)
ok round=30|/dev/watchdog|watchdog /dev/watchdog armed, timeout 30 s \(asked 20 s\)
ok no-magic|/dev/watchdog|watchdog /dev/watchdog: no magic close
ROWS
  # A device given up at start is disarmed (magic close) and never fed.
  echo "ok no-timeout" > /sim/watchdog
  rm -f "$kWdLog"
  start --watchdog=/dev/watchdog
  runlog_has 'not used: WDIOC_GETTIMEOUT failed'
  vg_expect_eq "no-timeout calls" "open GETSUPPORT SETTIMEOUT 60 GETTIMEOUT refused write V close" \
    "$(calls | tr '\n' ' ' | sed 's/ $//')"
  stop_with TERM 0
  # Without magic close there is nothing to write before the close.
  echo "ok no-magic" > /sim/watchdog
  rm -f "$kWdLog"
  start "${kArm[@]}"
  wait_feeds_above 1
  stop_with TERM 0
  vg_expect_no "$kWdLog" ' write '
  ;;

notify)
  vg_case "READY=1 once the channel is up, then WATCHDOG=1 while vigild makes progress"
  stalls=0
  for address in /tmp/notify.sock @vigil-notify-test; do
    rm -f /tmp/notify.sock /tmp/notify.log /sim/start.env
    "$kListen" "$address" /tmp/notify.log > /tmp/listen.out &
    listener=$!
    vg_wait_for /tmp/listen.out '^listening$' 10
    NOTIFY_SOCKET=$address WATCHDOG_USEC=6000000 start
    vg_wait_count /tmp/notify.log ' WATCHDOG=1$' 3 60
    vg_expect_eq "$address: first message" "READY=1" "$(head -n 1 /tmp/notify.log | cut -d' ' -f2)"
    vg_expect_eq "$address: READY=1 messages" 1 "$(vg_count /tmp/notify.log ' READY=1$')"
    echo CheckProcess_T > /sim/stall
    stalls=$((stalls + 1))
    vg_wait_count "$VG_RUNLOG" "watchdog not fed: CheckProcess_T stalled" "$stalls" 60
    n=$(vg_count /tmp/notify.log ' WATCHDOG=1$')
    sleep 20
    vg_expect_eq "$address: WATCHDOG=1 while stalled" "$n" "$(vg_count /tmp/notify.log ' WATCHDOG=1$')"
    rm /sim/stall
    stop_with TERM 0
    kill "$listener"; wait "$listener" 2>/dev/null
    ipcrm -a
  done

  vg_case "without WATCHDOG_USEC only READY=1; the start script does not see the socket"
  rm -f /tmp/notify.sock /tmp/notify.log
  "$kListen" /tmp/notify.sock /tmp/notify.log > /tmp/listen.out &
  listener=$!
  vg_wait_for /tmp/listen.out '^listening$' 10
  start_script_head='env > /sim/start.env'
  NOTIFY_SOCKET=/tmp/notify.sock start
  start_script_head=""
  vg_wait_for /tmp/notify.log ' READY=1$' 30
  vg_wait_for /sim/start.env '^PATH=' 30
  sleep 30
  vg_expect_eq "messages" "READY=1" "$(cut -d' ' -f2 /tmp/notify.log | tr '\n' ' ' | sed 's/ $//')"
  vg_expect_no /sim/start.env '^(NOTIFY_SOCKET|WATCHDOG_USEC)='
  stop_with TERM 0
  kill "$listener"; wait "$listener" 2>/dev/null
  ipcrm -a

  vg_case "a socket that is not there, or not a socket: one line, vigild runs on"
  : > /tmp/not-a-socket
  # Each row: NOTIFY_SOCKET | WATCHDOG_USEC | the line.
  while IFS='|' read -r address usec line; do
    rm -f /sim/vigild.out
    NOTIFY_SOCKET=$address WATCHDOG_USEC=$usec start
    runlog_has "\] $line\$" 30
    sleep 10
    vg_expect_eq "$address: lines" 1 "$(vg_count "$VG_RUNLOG" "\] $line\$")"
    vg_expect_file_has /sim/vigild.out "^vigild: $line\$"
    stop_with TERM 0
    ipcrm -a
    : > "$VG_RUNLOG"
  done <<'ROWS'
/tmp/no-such-socket|3000000|NOTIFY_SOCKET /tmp/no-such-socket: READY=1 not sent, errno 2
/tmp/not-a-socket|3000000|NOTIFY_SOCKET /tmp/not-a-socket: READY=1 not sent, errno 111
relative.sock|3000000|NOTIFY_SOCKET relative.sock not used: not usable, errno 0
@vigil-nobody-listens|3000000|NOTIFY_SOCKET @vigil-nobody-listens: READY=1 not sent, errno 111
ROWS
  ;;

signals)
  vg_case "stray signals: vigild lives on, the commands it starts get the defaults"
  # SIGHUP SIGINT SIGUSR1 SIGUSR2 SIGALRM SIGTERM SIGVTALRM SIGPROF SIGIO:
  # bits 1 2 10 12 14 15 26 27 29 of the masks in /proc/PID/status.
  readonly kCaughtBits=$(( (1<<0) | (1<<1) | (1<<9) | (1<<11) | (1<<13) | (1<<14) | (1<<25) | (1<<26) | (1<<28) ))
  # The start script runs in the background ("&"), which a shell starts
  # with SIGINT ignored whatever vigild does: that bit is the shell's.
  readonly kSigintBit=$(( 1 << 1 ))
  # A program run by the commands, not the shells themselves (which
  # catch signals of their own), shows what was handed down.
  readonly kShowSignals="grep -E '^Sig(Ign|Cgt|Blk)' /proc/self/status"
  mkdir -p "$KA_FAKEBIN"
  printf '#!/bin/sh\n%s > /sim/reboot.signals\nexec /usr/local/sbin/reboot "$@"\n' "$kShowSignals" \
    > "$KA_FAKEBIN/reboot"
  chmod +x "$KA_FAKEBIN/reboot"
  echo ok > /sim/watchdog
  start_script_head="$kShowSignals > /sim/start.signals"
  start "${kArm[@]}"
  for sig in HUP USR1 USR2 ALRM VTALRM PROF IO; do
    kill -s "$sig" "$VG_DAEMON_PID"
    sleep 1
    kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "SIG$sig ended vigild"
  done
  vg_expect_no "$kWdLog" ' write '
  ka_send 1
  vg_wait_for /sim/reboot.signals 'SigCgt' 30
  grep -E '^Sig(Ign|Cgt|Blk)' /proc/"$VG_DAEMON_PID"/status > /sim/vigild.signals
  vg_expect_eq "vigild catches" "$kCaughtBits" \
    "$(( 0x$(awk '/^SigCgt/ {print $2}' /sim/vigild.signals) & kCaughtBits ))"
  while read -r name mask; do
    vg_expect_eq "start: $name" 0 "$(( 0x$mask & kCaughtBits & ~kSigintBit ))"
  done < /sim/start.signals
  while read -r name mask; do
    vg_expect_eq "reboot: $name" 0 "$(( 0x$mask & kCaughtBits ))"
  done < /sim/reboot.signals
  ;;

threads)
  vg_case "a worker that cannot be created is created again; no feeding until then"
  echo ok > /sim/watchdog
  # DataDeal_T's first creation and retry fail, CheckProcess_T's first.
  SIM_FAULTS='pthread_create:1-3:EAGAIN' start "${kArm[@]}"
  vg_expect_eq "failures injected" 3 "$(vg_count /sim/faults.log '^pthread_create ')"
  vg_expect_eq "logged once per thread" 2 "$(vg_count "$VG_RUNLOG" 'pthread_create fail')"
  runlog_has 'watchdog fed again'
  vg_expect_eq "the feeding's lines" \
    "$(printf '%s\n' 'watchdog /dev/watchdog armed, timeout 20 s (asked 20 s)' 'watchdog not fed: a worker missing' 'watchdog fed again')" \
    "$(ka_runlog_events | grep -E '\] watchdog ' | sed -E 's/^.*\[run, [0-9]+\] //')"
  stop_with TERM 0
  ;;

stack)
  vg_case "a huge inherited stack limit: the workers start with their own small stacks"
  if ldd "$VG_BIN/vigild" | grep -q -E 'lib(asan|tsan)'; then
    echo "SKIP: a sanitizer's runtime needs far more address space than the limit leaves"
    exit 77
  fi
  # The default thread stack follows RLIMIT_STACK: 4 GB do not fit in 1 GB.
  (ulimit -s 4000000 && ulimit -v 1000000 && exec "$VG_BIN/vigild" >>/sim/vigild.out 2>>/sim/vigild.err) &
  VG_DAEMON_PID=$!
  ka_wait_threads 30
  vg_expect_eq "creation failures" 0 "$(vg_count "$VG_RUNLOG" 'pthread_create fail')"
  ;;

format)
  ka_need_card
  ka_fake_mkdosfs 'exec sleep 100000'
  echo ok > /sim/watchdog
  start "${kArm[@]}"
  ka_heartbeats_start 5
  sleep 30
  vg_case "a format under the bound: fed, no miss"
  ka_log_mark
  ka_send 3 "$VIGIL_SD_DEVICE"
  runlog_has '\] FORMAT' 30
  n=$(feeds)
  sleep $((VIGIL_FORMAT_MAX_S / 2))
  vg_expect_eq "misses during the format" "" "$(ka_msgs 'KEEPLIVE fail')"
  # The receiver is held by mkdosfs, within the bound: no stall of its.
  # (The keep-alive's own margin is in device time, which a busy host
  # stretches by the speed: a late round of it is no matter of the format.)
  vg_expect_no "$VG_RUNLOG" 'watchdog not fed: DataDeal_T'
  [ "$(feeds)" -gt "$n" ] && vg_ok || vg_fail "no feed during the format"

  vg_case "past the bound: not fed, and the keep-alive counts to the reboot"
  runlog_has 'watchdog not fed: DataDeal_T stalled' "$VIGIL_FORMAT_MAX_S"
  vg_wait_for /sim/reboot.log ' reboot' "$KA_REBOOT_WAIT_S"
  format_at=$(ka_stamps '\] FORMAT' | head -n 1)
  held_at=$(ka_stamps 'watchdog not fed: DataDeal_T stalled' | head -n 1)
  first_miss=$(ka_stamps 'KEEPLIVE fail cnt 1 ' | head -n 1)
  # Not before the bound; how soon after it is the emulated board's to measure.
  ka_expect_at_least "not fed, seconds after the format began" "$VIGIL_FORMAT_MAX_S" $(( held_at - format_at ))
  ka_expect_at_least "first miss, seconds after the format began" "$VIGIL_FORMAT_MAX_S" $(( first_miss - format_at ))
  vg_expect_eq "misses up to the reboot" "$(ka_reboot_lines)" \
    "$(ka_msgs 'KEEPLIVE fail' | head -n $((VIGIL_KEEPALIVE_MISS_LIMIT + 1)))"
  ka_heartbeats_stop
  stop_with TERM 0
  vg_expect_no "$kWdLog" ' write '
  ;;
*)
  echo "watchdog_test.sh: unknown case '$case_name'" >&2
  exit 2
  ;;
esac
vg_finish
