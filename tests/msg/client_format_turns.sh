#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Format requests take turns across processes: replies carry no request
# number, so two vigilctl format at once against the real vigild must each
# get the answer to its own request. Also what the turn's lock file may be.
# Device sandbox, time accelerated.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VG_BIN/vigilctl
lock="$VIGIL_RUNTIME_DIR/format.lock"
rounds=6

# A stand-in mkdosfs that takes a moment and succeeds only for the card
# named "ok", so that the two answers differ. It is handed vigild's
# descriptor of the card, /proc/PID/fd/N, which names the node.
mkdir -p /tmp/fakebin
printf '#!/bin/sh\nsleep 1\ncase "$(readlink "$4")" in *-ok) exit 0 ;; *) exit 1 ;; esac\n' > /tmp/fakebin/"$VIGIL_FORMAT_PROGRAM"
chmod 755 /tmp/fakebin/"$VIGIL_FORMAT_PROGRAM"
# vigild accepts only block devices as cards; these nodes are never opened.
for card in ok fail; do
  if ! mknod "/tmp/card-$card" b 7 "$((250 + ${#card}))" 2>/dev/null; then
    echo "SKIP: cannot make a block device node here (not root?): the turns are not tested"
    exit 77
  fi
done
printf '#!/bin/sh\nexit 0\n' > "$VIGIL_APP_START"

PATH=/tmp/fakebin:$PATH vg_start_daemon
# Both queues must be open before the clients look for them.
vg_wait_count "$VG_RUNLOG" '\] queue :[0-9]+ ' 2 30
# The channel is up once vigild has claimed its queues (it is then their
# last receiver, which clients require) and named itself in this file.
vg_wait_for "$VIGIL_RUNTIME_DIR/channel" "^$VG_DAEMON_PID\$" 30

formats() { vg_count "$VG_RUNLOG" '\] FORMAT '; }

vg_case "two formats at once, $rounds rounds: each gets its own answer"
for round in $(seq 1 "$rounds"); do
  "$ctl" format /tmp/card-ok --timeout 120 >/tmp/ok.out 2>/tmp/ok.err & a=$!
  "$ctl" format /tmp/card-fail --timeout 120 >/tmp/fail.out 2>/tmp/fail.err & b=$!
  wait "$a"; sa=$?
  wait "$b"; sb=$?
  vg_expect_eq "round $round: ok card" "0 ok" "$sa $(cat /tmp/ok.out)"
  vg_expect_eq "round $round: fail card" "1 fail" "$sb $(cat /tmp/fail.out)"
done
vg_expect_eq "formats run" $((2 * rounds)) "$(formats)"

vg_case "the turn not coming in time: nothing sent"
before=$(formats)
exec 9>>"$lock"   # this shell holds the turn
flock 9
err=$("$ctl" format /tmp/card-ok --timeout 3 2>&1 >/dev/null 9>&-); status=$?
exec 9>&-
vg_expect_eq "status" 1 "$status"
vg_expect_eq "says" "vigilctl: another format request held the turn for 3 seconds: nothing was sent: try again when it has its answer, or raise --timeout" "$err"
sleep 3
vg_expect_eq "no format run" "$before" "$(formats)"

# Only root can put anything in the lock's folder; even so, nothing but a
# plain file there is used.
vg_case "a link or a FIFO at the lock's path is refused, never followed or waited on"
printf 'precious' > /tmp/victim
for kind in link dangling fifo; do
  rm -f "$lock"
  case $kind in
    link) ln -s /tmp/victim "$lock" ;;
    dangling) ln -s /tmp/nothing-here "$lock" ;;
    fifo) mkfifo "$lock" ;;
  esac
  before=$(formats)
  err=$(timeout 60 "$ctl" format /tmp/card-ok --timeout 10 2>&1 >/dev/null); status=$?
  vg_expect_eq "$kind: status" 1 "$status"
  vg_expect_eq "$kind: says" "vigilctl: cannot use the format lock $lock: nothing was sent: vigild makes its folder; it must be a plain file" "$err"
  sleep 3
  vg_expect_eq "$kind: no format run" "$before" "$(formats)"
done
vg_expect_eq "link target kept" precious "$(cat /tmp/victim)"
vg_expect_eq "no file made at a dangling link's target" no "$([ -e /tmp/nothing-here ] && echo yes || echo no)"
rm -f "$lock"

vg_case "the lock lives in root's folder, which only root may enter"
vg_expect_eq "folder" "directory 750 root root" "$(stat -c '%F %a %U %G' "$VIGIL_RUNTIME_DIR")"
"$ctl" format /tmp/card-ok >/dev/null
vg_expect_eq "lock file" "regular empty file 640 root" "$(stat -c '%F %a %U' "$lock")"

vg_stop_daemon
vg_finish
