# SPDX-License-Identifier: MIT
# Shell helpers for system tests. Source this from a script that runs inside
# the device sandbox (sim/sandbox ... -- bash tests/<area>/foo.sh). Times are
# device seconds: the sandbox accelerates sleep and the clock alike.
#
#   vg_start_daemon [BIN]          start vigild (or BIN) in the background:
#                                  stdout -> /sim/vigild.out, stderr -> /sim/vigild.err
#   vg_stop_daemon                 end it (by its pid)
#   vg_wait_for FILE ERE SECONDS   wait until a line of FILE matches ERE; fail on timeout
#   vg_wait_count FILE ERE N SECONDS  wait until N lines match
#   vg_deadline SECONDS / vg_expired DEADLINE
#                                  a wait's end, for loops of a test's own
#                                  (see "Waits" below)
#   vg_count FILE ERE              number of matching lines (0 for a missing file)
#   vg_expect_eq WHAT EXPECTED ACTUAL / vg_expect_file_has FILE ERE / vg_expect_no FILE ERE
#                                  (vg_expect_no fails when FILE is missing)
#   vg_now                         device time in seconds
#   vg_events                      the device's event lines since vigild's start
#                                  (sim/events.sh: "SECONDS SOURCE: TEXT"), for
#                                  the ev_ queries ("-" reads them from a pipe)
#   vg_uptime [DEVICE_SECONDS]     that time (default now) in seconds since vigild's start
#   vg_silent_app [COMMANDS]       the start script launches an application that
#                                  never beats, after the shell COMMANDS
#   vg_finish                      print the verdict; exit 1 when any check failed
#   vg_case NAME                   start a named case (named in each failure)
#
# Waits: each wait ends as soon as what it waits for is there; its seconds
# bound only how long a failure takes to show, never how soon a thing must
# happen (the emulated board measures that). A busy host stretches every
# step of the device in device time by the acceleration, so a wait gives up
# only once its device seconds have passed and also VG_HOST_WAIT_S seconds
# of the host's own time (default 30).
#
# Files: $VG_RUNLOG the run log; /sim/vigild.out the daemon's standard output;
# /sim/reboot.log, /sim/ifconfig.log, /sim/umount.log, /sim/settimeofday.log,
# /sim/rtc-set.log the recordings of the stand-ins.

# The device's paths, names, keys and periods of the build under test.
# shellcheck source=/dev/null
. "${VIGIL_BUILD:?run inside the sandbox}/vigil-settings.sh"
VG_RUNLOG=$VIGIL_RUNLOG_PATH
VG_RUNLOG_DIR=$(dirname "$VIGIL_RUNLOG_PATH")
VG_TIME_DIR=$(dirname "$VIGIL_TIME_FILE")
VG_TIME_NAME=${VIGIL_TIME_FILE##*/}
VG_TIME_BACKUP_NAME=${VIGIL_TIME_FILE_BACKUP##*/}
# The time folder's listing (ls -A) when it holds the two time files alone.
VG_TIME_LISTING=$(printf '%s\n' "$VG_TIME_NAME" "$VG_TIME_BACKUP_NAME" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
VG_BIN=$VIGIL_BUILD/bin
# shellcheck source=sim/events.sh
. "$VIGIL_SOURCE/sim/events.sh"
VG_FAILURES=0
VG_CHECKS=0
VG_CASE=""
VG_DAEMON_PID=""

vg_case() { VG_CASE=$1; echo "--- $VG_CASE"; }

# Makes the start script launch a process that only bears the application's
# name: the monitor finds it, and it sends nothing. A test's own shell
# commands run first.
vg_silent_app() {
  {
    echo '#!/bin/sh'
    [ -z "${1:-}" ] || echo "$1"
    echo "cp /usr/bin/sleep /tmp/$VIGIL_APP_NAME"
    echo "exec /tmp/$VIGIL_APP_NAME 1000000000"
  } > "$VIGIL_APP_START"
}

# A queue key as ipcs shows it (0x00019876).
vg_ipcs_key() { printf '0x%08x' "$1"; }

vg_fail() {
  VG_FAILURES=$((VG_FAILURES + 1))
  echo "FAIL${VG_CASE:+ [$VG_CASE]}: $*" >&2
}

vg_ok() { VG_CHECKS=$((VG_CHECKS + 1)); }

vg_now() { date +%s; }

VG_HOST_WAIT_S=${VG_HOST_WAIT_S:-30}

# The host's own seconds, which the acceleration does not reach: the
# kernel's uptime, or in a sandbox without /proc the host's clock, read by a
# program started without the preloaded accelerator.
vg_host_s() {
  local up _
  if read -r up _ 2>/dev/null < /proc/uptime; then
    echo "${up%.*}"
  else
    env -u LD_PRELOAD -u FAKETIME date +%s
  fi
}

# "DEVICE HOST": the two ends of a wait of SECONDS device seconds (HOST 0
# when the host's time cannot be read: only the device's end counts).
vg_deadline() {
  local host
  host=$(vg_host_s)
  echo "$(( $(vg_now) + $1 )) $(( ${host:-0} > 0 ? host + VG_HOST_WAIT_S : 0 ))"
}

# Usage: vg_expired $deadline (unquoted: the two numbers vg_deadline printed).
vg_expired() {
  [ "$(vg_now)" -ge "$1" ] && { [ "$2" = 0 ] || [ "$(vg_host_s)" -ge "$2" ]; }
}

# The device's boot for event times: the clock and the run log's size when
# vigild starts.
vg_boot_mark() { echo "$(vg_now) $(stat -c %s "$VG_RUNLOG" 2>/dev/null || echo 0)" > /sim/boot-at; }

vg_events() { ev_sandbox ""; }

vg_uptime() {
  local at _
  read -r at _ < /sim/boot-at
  echo $(( ${1:-$(vg_now)} - at ))
}

vg_start_daemon() {
  local bin=${1:-$VG_BIN/vigild}
  vg_boot_mark
  "$bin" >>/sim/vigild.out 2>>/sim/vigild.err &
  VG_DAEMON_PID=$!
  echo "$VG_DAEMON_PID" > /sim/vigild.pid
}

vg_stop_daemon() {
  if [ -n "$VG_DAEMON_PID" ]; then
    kill "$VG_DAEMON_PID" 2>/dev/null || true
    wait "$VG_DAEMON_PID" 2>/dev/null || true
    VG_DAEMON_PID=""
  fi
}

vg_count() {
  local n
  n=$(grep -c -E -e "$2" "$1" 2>/dev/null) || true
  echo "${n:-0}"
}

vg_wait_count() {
  local file=$1 ere=$2 want=$3 secs=$4 deadline
  deadline=$(vg_deadline "$secs")
  while [ "$(vg_count "$file" "$ere")" -lt "$want" ]; do
    # shellcheck disable=SC2086
    if vg_expired $deadline; then
      vg_fail "waited $secs device seconds (and $VG_HOST_WAIT_S of the host's) for $want line(s) matching '$ere' in $file; have $(vg_count "$file" "$ere")"
      return 1
    fi
    sleep 1
  done
  vg_ok
}

vg_wait_for() { vg_wait_count "$1" "$2" 1 "$3"; }

vg_expect_eq() {
  if [ "$2" == "$3" ]; then vg_ok; else vg_fail "$1: expected '$2', got '$3'"; fi
}

vg_expect_file_has() {
  if grep -q -E -e "$2" "$1" 2>/dev/null; then vg_ok; else vg_fail "no line matching '$2' in $1"; fi
}

vg_expect_no() {
  # A file that is not there holds no line, but it also proves nothing:
  # the thing that should have written it did not run, or wrote elsewhere.
  if [ ! -f "$1" ]; then
    vg_fail "no file $1 to look for '$2' in"
  elif grep -q -E -e "$2" "$1" 2>/dev/null; then
    vg_fail "unexpected line matching '$2' in $1: $(grep -m1 -E -e "$2" "$1")"
  else
    vg_ok
  fi
}

vg_finish() {
  vg_stop_daemon
  if [ "$VG_FAILURES" -eq 0 ]; then
    echo "PASS: $VG_CHECKS checks"
    exit 0
  fi
  echo "--- run log:" >&2; cat "$VG_RUNLOG" 2>/dev/null | tr -d '\r' | tail -n 40 >&2 || true
  echo "--- vigild stdout:" >&2; tail -n 40 /sim/vigild.out 2>/dev/null >&2 || true
  echo "FAILED: $VG_FAILURES of $((VG_CHECKS + VG_FAILURES)) checks" >&2
  exit 1
}
