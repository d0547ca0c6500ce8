# SPDX-License-Identifier: MIT
# Helpers for the keep-alive and format system tests; sourced inside the
# device sandbox after sim/testlib.sh. Times are device seconds.
#
#   ka_need_card             exit 77 (skipped) unless /dev/mmcblk0 is a block device
#   ka_boot                  start vigild with an application that sends nothing
#                            (a process named fosk, so the monitor stays quiet)
#   ka_heartbeats_start S    vigilctl sends a heartbeat every S seconds in the background
#   ka_heartbeats_stop       stop them (by pid), paused or not
#   ka_send CODE [DATA]      one command record
#   ka_beat_taken SECONDS    send a heartbeat and wait until vigild has taken it
#                            (and so every command before it)
#   ka_jam_replies           fill the reply queue, so that no reply fits
#   ka_reply SECONDS         the next reply as "CMD TEXT" ("no reply" on timeout,
#                            which also waits VG_HOST_WAIT_S of the host's seconds)
#   ka_fake_mkdosfs BODY     a mkdosfs script first on vigild's PATH
#   ka_log_mark              from now on the two below look only at later lines
#   ka_msgs ERE              run-log messages matching ERE, stamp and tag cut off
#   ka_stamps ERE            seconds since vigild's start of each matching line
#   ka_expect_between WHAT LOW HIGH N...   / ka_expect_at_least WHAT LOW N...
#   ka_miss_lines N          the keep-alive's run-log messages for misses 1 to N
#   ka_reboot_lines          those up to the miss limit, then the reboot message

KA_CLIENT=$VIGIL_BUILD/tests/ka-client
# Device seconds from an application's last heartbeat to the keep-alive's
# reboot, twice over: a generous bound for waits, never a figure.
KA_REBOOT_WAIT_S=$(( 2 * (VIGIL_KEEPALIVE_MISS_LIMIT + 1) * VIGIL_KEEPALIVE_PERIOD_S ))
KA_FAKEBIN=/tmp/ka-bin
KA_HEARTBEAT_PID=""
KA_MARK=0

# vigild formats block devices only; the sandbox binds a loop device at
# /dev/mmcblk0 (--loop) only when it runs as root.
ka_need_card() {
  if [ ! -b "$VIGIL_SD_DEVICE" ]; then
    echo "SKIP: no block device at $VIGIL_SD_DEVICE: the sandbox attaches a loop device as the card only when it runs as root"
    exit 77
  fi
}

ka_boot() {
  # The demo application would send heartbeats of its own.
  vg_silent_app
  PATH=$KA_FAKEBIN:$PATH vg_start_daemon
  ka_wait_threads 30
}

# The command channel is up once both worker threads have their names.
ka_wait_threads() {
  local deadline
  deadline=$(vg_deadline "$1")
  until cat /proc/"$VG_DAEMON_PID"/task/*/comm 2>/dev/null | grep -q CheckProcess_T &&
        cat /proc/"$VG_DAEMON_PID"/task/*/comm 2>/dev/null | grep -q DataDeal_T; do
    # shellcheck disable=SC2086
    if vg_expired $deadline; then
      vg_fail "vigild's worker threads did not come up within $1 device seconds"
      return 1
    fi
    sleep 1
  done
  vg_ok
}

# The sender gets a session of its own: a test pauses it with SIGSTOP, and
# in the test's process group the exit of some short-lived process (the
# start script's shell, "ifconfig &") can leave the group orphaned, which
# the kernel answers with SIGHUP to every stopped member. Not being a group
# leader here, setsid execs in place, so $! is vigilctl's own pid.
ka_heartbeats_start() {
  setsid "$VG_BIN/vigilctl" heartbeat --every "$1" &
  KA_HEARTBEAT_PID=$!
}

ka_heartbeats_stop() {
  if [ -n "$KA_HEARTBEAT_PID" ]; then
    kill "$KA_HEARTBEAT_PID" 2>/dev/null || true
    # A paused sender (SIGSTOP) takes the signal only once continued.
    kill -CONT "$KA_HEARTBEAT_PID" 2>/dev/null || true
    wait "$KA_HEARTBEAT_PID" 2>/dev/null || true
    KA_HEARTBEAT_PID=""
  fi
}

ka_send() { "$KA_CLIENT" send "$@"; }

ka_cmd_queue_depth() { ipcs -q | awk -v key="$(vg_ipcs_key "$VIGIL_QUEUE_KEY_CMD")" '$1 == key { print $6 }'; }

# A heartbeat sender of the test's may queue more meanwhile: the depth that
# ended the wait is the one checked.
ka_beat_taken() {
  local deadline depth
  deadline=$(vg_deadline "$1")
  ka_send 2
  # shellcheck disable=SC2086
  until depth=$(ka_cmd_queue_depth); [ "$depth" = 0 ] || vg_expired $deadline; do sleep 1; done
  vg_expect_eq "commands left on the queue" 0 "$depth"
}

ka_jam_replies() { "$KA_CLIENT" jam; }

ka_reply() { "$KA_CLIENT" reply "$1" "$VG_HOST_WAIT_S" || true; }

ka_fake_mkdosfs() {
  mkdir -p "$KA_FAKEBIN"
  printf '#!/bin/sh\n%s\n' "$1" > "$KA_FAKEBIN/$VIGIL_FORMAT_PROGRAM"
  chmod 755 "$KA_FAKEBIN/$VIGIL_FORMAT_PROGRAM"
}

ka_runlog_events() { vg_events | ev_events - '^runlog: '; }

ka_log_mark() { KA_MARK=$(ka_runlog_events | wc -l); }

# "SECONDS TEXT" of the later run-log lines matching the ERE
ka_since_mark() {
  local line
  while IFS= read -r line; do
    line=${line/ runlog: / }
    [[ ${line#* } =~ $1 ]] && printf '%s\n' "$line"
  done < <(ka_runlog_events | tail -n +$((KA_MARK + 1)))
  return 0
}

ka_msgs() { ka_since_mark "$1" | sed -E 's/^[^ ]+ //; s/^\[msg, ?[0-9]+\] //'; }

ka_stamps() { ka_since_mark "$1" | cut -d' ' -f1; }

# Fails unless every number in the list lies within [LOW, HIGH].
ka_expect_between() {
  local what=$1 low=$2 high=$3 v
  shift 3
  for v in "$@"; do
    if [ "$v" -lt "$low" ] || [ "$v" -gt "$high" ]; then
      vg_fail "$what: $v outside [$low, $high]"
      return
    fi
  done
  vg_ok
}

# A distance that a busy host can only lengthen: checked from below only.
ka_expect_at_least() { ka_expect_between "$1" "$2" 2000000000 "${@:3}"; }

ka_miss_lines() { local i; for i in $(seq 1 "$1"); do echo "KEEPLIVE fail cnt $i ..."; done; }

ka_reboot_lines() { ka_miss_lines "$VIGIL_KEEPALIVE_MISS_LIMIT"; echo "KEEPLIVE fail reboot ..."; }

trap 'ka_heartbeats_stop; vg_stop_daemon' EXIT
