#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigilctl time save / show inside the device sandbox.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VG_BIN/vigilctl
main="$VIGIL_TIME_FILE"
backup="$VIGIL_TIME_FILE_BACKUP"

size() { stat -c %s "$1" 2>/dev/null || echo missing; }

# FAKETIME="YYYY-MM-DD hh:mm:ss" (no "@") freezes the clock of that one
# command at that time: a running clock would carry 23:59:59 into the next
# year on a slow host.

vg_case "save writes both copies, 8 bytes each, no temporary left"
printf 'old' > "$main"
out=$(FAKETIME="2024-03-05 07:08:09" "$ctl" time save); status=$?
vg_expect_eq "save status" 0 "$status"
vg_expect_eq "save says" "saved 2024-03-05 07:08:09 to $main and $backup" "$out"
vg_expect_eq "main size" 8 "$(size "$main")"
vg_expect_eq "backup size" 8 "$(size "$backup")"
vg_expect_eq "copies alike" "" "$(cmp "$main" "$backup" 2>&1)"
vg_expect_eq "left in the folder" "$VG_TIME_LISTING" "$(LC_ALL=C ls -A "$VG_TIME_DIR" | tr '\n' ' ' | sed 's/ $//')"

vg_case "show decodes what save wrote"
vg_expect_eq "show main" "2024-03-05 07:08:09 reserved 0x00000000" "$("$ctl" time show)"
vg_expect_eq "show backup" "2024-03-05 07:08:09 reserved 0x00000000" "$("$ctl" time show "$backup")"

vg_case "the file is scrambled"
# The worked example's time word is 09 72 ca 60; the file must not hold it.
if [ "$(od -An -tx1 -j4 -N4 "$main" | tr -d ' ')" = "0972ca60" ]; then
  vg_fail "the time word is stored in the clear"
else
  vg_ok
fi

vg_case "the current time"
before=$(date +%s)
"$ctl" time save >/dev/null
after=$(date +%s)
shown=$("$ctl" time show); shown=${shown% reserved*}
saved=$(date -d "$shown" +%s)
if [ "$saved" -ge "$before" ] && [ "$saved" -le "$after" ]; then vg_ok; else
  vg_fail "saved $shown ($saved), device time was $before..$after"
fi

vg_case "a 12-byte file: its first 8 bytes"
FAKETIME="2063-12-31 23:59:59" "$ctl" time save >/dev/null
printf 'tail' >> "$main"
vg_expect_eq "show long file" "2063-12-31 23:59:59 reserved 0x00000000" "$("$ctl" time show)"

vg_case "refusals"
head -c 3 "$backup" > /tmp/short
err=$("$ctl" time show /tmp/short 2>&1 >/dev/null); status=$?
vg_expect_eq "short file status" 1 "$status"
vg_expect_eq "short file says" "vigilctl: /tmp/short holds 3 bytes, a time record needs 8: vigild ignores it; rewrite it with 'vigilctl time save'" "$err"
err=$("$ctl" time show /tmp/none 2>&1 >/dev/null); status=$?
vg_expect_eq "missing file status" 1 "$status"
vg_expect_eq "missing file says" "vigilctl: cannot open /tmp/none: No such file or directory: write it with 'vigilctl time save'" "$err"
mkfifo /tmp/fifo
err=$(timeout 10 "$ctl" time show /tmp/fifo 2>&1 >/dev/null); status=$?
vg_expect_eq "fifo status" 1 "$status"
vg_expect_eq "fifo says" "vigilctl: /tmp/fifo is not a regular file: vigild ignores it; remove it and run 'vigilctl time save'" "$err"
err=$("$ctl" time show /tmp 2>&1 >/dev/null); status=$?
vg_expect_eq "folder status" 1 "$status"
cp "$main" /tmp/main.before
err=$(FAKETIME="1999-12-31 23:59:59" "$ctl" time save 2>&1 >/dev/null); status=$?
vg_expect_eq "1999 status" 1 "$status"
vg_expect_file_has <(echo "$err") "^vigilctl: the system time is not a local time in 2000\.\.2063"
vg_expect_eq "1999 left the file alone" "" "$(cmp "$main" /tmp/main.before 2>&1)"
"$ctl" time >/dev/null 2>&1; vg_expect_eq "no action" 2 "$?"
"$ctl" time show a b >/dev/null 2>&1; vg_expect_eq "two files" 2 "$?"

vg_case "an earlier time never replaces a saved one without --force"
# A hardware clock that reset to 2000 must not let the power-off's save
# wipe out the time the next boot would recover from.
FAKETIME="2026-12-15 05:10:04" "$ctl" time save --force >/dev/null   # over 2063
cp "$main" /tmp/main.before; cp "$backup" /tmp/backup.before
err=$(FAKETIME="2000-01-01 00:00:05" "$ctl" time save 2>&1 >/dev/null); status=$?
vg_expect_eq "earlier: status" 1 "$status"
vg_expect_eq "earlier: says" "vigilctl: the time file holds 2026-12-15 05:10:04, later than the system time 2000-01-01 00:00:05: it was kept: set the system clock, or replace it all the same with 'vigilctl time save --force'" "$err"
vg_expect_eq "earlier: main kept" "" "$(cmp "$main" /tmp/main.before 2>&1)"
vg_expect_eq "earlier: backup kept" "" "$(cmp "$backup" /tmp/backup.before 2>&1)"
# The backup speaks for a main copy that holds no time, as at boot.
printf '\377\377\377' > "$main"   # short: damaged whatever the key
FAKETIME="2026-12-15 05:10:03" "$ctl" time save >/dev/null 2>&1
vg_expect_eq "damaged main, later backup: status" 1 "$?"
FAKETIME="2026-12-15 05:10:04" "$ctl" time save >/dev/null
vg_expect_eq "the same second: replaced" "0 2026-12-15 05:10:04 reserved 0x00000000" "$? $("$ctl" time show)"
out=$(FAKETIME="2000-01-01 00:00:05" "$ctl" time save --force); status=$?
vg_expect_eq "--force: replaced" "0 2000-01-01 00:00:05 reserved 0x00000000" "$status $("$ctl" time show)"
vg_expect_eq "--force: backup too" "2000-01-01 00:00:05 reserved 0x00000000" "$("$ctl" time show "$backup")"
"$ctl" time show --force >/dev/null 2>&1; vg_expect_eq "--force with show" 2 "$?"

vg_case "a copy that cannot be written: the main copy first, the backup kept"
FAKETIME="2030-01-01 00:00:00" "$ctl" time save >/dev/null
cp "$backup" /tmp/backup.before
mkdir "$backup.new"   # the backup's temporary name is taken
err=$(FAKETIME="2031-06-01 12:00:00" "$ctl" time save 2>&1 >/dev/null); status=$?
vg_expect_eq "status" 1 "$status"
vg_expect_eq "says" "vigilctl: cannot write $backup: Is a directory: check that its folder exists and is writable" "$err"
vg_expect_eq "main replaced" "2031-06-01 12:00:00 reserved 0x00000000" "$("$ctl" time show)"
vg_expect_eq "backup kept" "" "$(cmp "$backup" /tmp/backup.before 2>&1)"
rmdir "$backup.new"

# The order of the sync steps and the temporary files: tests/msg/client_time_save.sh.

vg_case "save into a missing folder fails and says so"
rm -rf "$VG_TIME_DIR"
err=$("$ctl" time save 2>&1 >/dev/null); status=$?
vg_expect_eq "status" 1 "$status"
vg_expect_eq "says" "vigilctl: cannot write $main: No such file or directory: check that its folder exists and is writable" "$err"

vg_finish
