#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The run log on a full file system: /appfs/flog is a tmpfs of two pages.
# Lines of varied lengths go in through vigilctl until the file system
# refuses one; every line in the file is whole (a line that found no room
# for its end was cut back), each refused line says so, and once the file
# system grows, lines follow again with nothing torn between.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

if ! mount -t tmpfs -o size=8k,mode=0755 tmpfs "$VG_RUNLOG_DIR" 2>/dev/null; then
  echo "SKIP: no tmpfs can be mounted in this sandbox (it runs without root)"
  exit 77
fi

vigilctl=$VG_BIN/vigilctl
stamp='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} \[LRUN\]: '
written=()

# One line of 40 to 440 characters; remembers it when vigilctl says it landed.
log_line() {
  local message
  message="line $1 $(head -c $((40 + ($1 * 37) % 400)) /dev/zero | tr '\0' "$(printf "\\$(printf %o $((97 + $1 % 26)))")")"
  if "$vigilctl" log "$message" 2>/tmp/err; then written+=("$message"); return 0; fi
  return 1
}

# The file with the stamps cut off, against the remembered lines.
expect_whole_lines() {
  local expected="" m
  for m in "${written[@]}"; do expected+="$m"$'\n</br>'; done
  vg_expect_eq "$1" "$expected" "$(sed -E "s#$stamp##g" "$VG_RUNLOG")"
}

vg_case "filling the file system"
i=0 refused=0
while [ $i -lt 200 ]; do
  i=$((i + 1))
  if ! log_line $i; then refused=$i; break; fi
done
if [ $refused -gt 0 ]; then vg_ok; else vg_fail "200 lines fit into 8 KiB"; fi
vg_expect_eq "message of the refused line" \
  "vigilctl: the line was not written to $VIGIL_RUNLOG_PATH: check that $VG_RUNLOG_DIR exists, is writable and has space" \
  "$(cat /tmp/err)"
expect_whole_lines "file after the first refused line"
before=$(od -c "$VG_RUNLOG")
if log_line $refused; then vg_fail "the refused line landed when tried again"; fi
vg_expect_eq "file after the refused line was tried again" "$before" "$(od -c "$VG_RUNLOG")"
# Shorter lines may still find room: each lands whole or not at all.
for j in $(seq 1 10); do log_line $((refused + j)) || true; done
expect_whole_lines "file after more lines on a full file system"

vg_case "space returns"
mount -o remount,size=64k "$VG_RUNLOG_DIR"
for j in $(seq 11 15); do
  log_line $((refused + j)) || vg_fail "line $((refused + j)) refused after the file system grew"
done
expect_whole_lines "file after space returned"
vg_finish
