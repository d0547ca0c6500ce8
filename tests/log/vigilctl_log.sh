#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigilctl log: one stamped line per call through the daemon's own run-log
# code; usage errors say what to do and exit 2 without touching the log; a
# line that was not written exits 1 with a message.
set -uo pipefail
source "$VIGIL_SOURCE/sim/testlib.sh"

vigilctl=$VG_BIN/vigilctl
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

vg_case "one message, one line"
rm -f "$VG_RUNLOG"
out=$("$vigilctl" log "update finished" 2>&1); status=$?
vg_expect_eq "exit status" 0 "$status"
vg_expect_eq "output" "" "$out"
# The file is the stamp field, the tag, the message, its newline, "</br>".
first=$(head -c 20 "$VG_RUNLOG")
if [[ "$first" =~ ^$stamp$ ]]; then vg_ok; else vg_fail "stamp field '$first'"; fi
vg_expect_eq "line" "$(printf '%s[LRUN]: update finished\n</br>' "$first" | od -c)" "$(od -c < "$VG_RUNLOG")"

vg_case "a second call appends behind the suffix"
"$vigilctl" log "second" >/dev/null 2>&1
vg_expect_file_has "$VG_RUNLOG" "^</br>$stamp\[LRUN\]: second$"
vg_expect_eq "lines" 2 "$(vg_count "$VG_RUNLOG" "\[LRUN\]: ")"

vg_case "printf directives are text"
"$vigilctl" log "100%s %d %n done" >/dev/null 2>&1
vg_expect_file_has "$VG_RUNLOG" "\[LRUN\]: 100%s %d %n done$"

vg_case "a message cannot forge run-log lines"
# A newline, a carriage return, a tab, an escape and the separator, each
# of which could end the line early or start another that looks like
# vigild's own.
rm -f "$VG_RUNLOG"
forged=$(printf 'ok\n</br>2026/12/16 06:00:00 [LRUN]: [msg,77] KEEPLIVE fail reboot ...\r\tx\033[2Jy\177z</br>')
"$vigilctl" log "$forged" >/dev/null 2>&1
vg_expect_eq "lines" 1 "$(wc -l < "$VG_RUNLOG")"
vg_expect_eq "separators" 1 "$(grep -o '</br>' "$VG_RUNLOG" | wc -l)"
vg_expect_file_has "$VG_RUNLOG" "\[LRUN\]: ok \[/br\]2026/12/16 06:00:00 \[LRUN\]: \[msg,77\] KEEPLIVE fail reboot \.\.\.  x \[2Jy z\[/br\]$"
vg_expect_no "$VG_RUNLOG" "^(</br>)?[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} \[LRUN\]: \[msg"

vg_case "usage errors"
before=$(od -c < "$VG_RUNLOG")
while IFS='|' read -r args expected; do
  eval "set -- $args"
  err=$("$vigilctl" log "$@" 2>&1 >/dev/null); status=$?
  vg_expect_eq "exit status of 'log $args'" 2 "$status"
  vg_expect_eq "message of 'log $args'" "$expected" "$err"
done <<'ROWS'
|vigilctl: log needs a MESSAGE: quote it as one argument, e.g. vigilctl log "update finished"
update finished|vigilctl: log takes exactly one MESSAGE: quote it as one argument, e.g. vigilctl log "update finished"
ROWS
vg_expect_eq "run log after usage errors" "$before" "$(od -c < "$VG_RUNLOG")"

vg_case "help"
out=$("$vigilctl" log --help); status=$?
vg_expect_eq "exit status of log --help" 0 "$status"
vg_expect_eq "first help line" "usage: vigilctl log MESSAGE" "$(head -n 1 <<<"$out")"

vg_case "the line not written: exit status 1 and a message"
not_written="vigilctl: the line was not written to $VIGIL_RUNLOG_PATH: check that $VG_RUNLOG_DIR exists, is writable and has space"
rm -rf "$VG_RUNLOG_DIR"
out=$("$vigilctl" log "nowhere" 2>&1); status=$?
vg_expect_eq "exit status without the folder" 1 "$status"
vg_expect_eq "message without the folder" "$not_written" "$out"
if [ -e "$VG_RUNLOG_DIR" ]; then vg_fail "$VG_RUNLOG_DIR was created"; else vg_ok; fi
mkdir -p "$VG_RUNLOG_DIR"
mkfifo "$VG_RUNLOG"
out=$("$vigilctl" log "into a fifo" 2>&1); status=$?
vg_expect_eq "exit status with a fifo at the path" 1 "$status"
vg_expect_eq "message with a fifo at the path" "$not_written" "$out"
rm -f "$VG_RUNLOG"

vg_finish
