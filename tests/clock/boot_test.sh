#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End to end, two boots:
# - the hardware clock has lost its time (31 December 1999) and only the
#   backup time-parameter file, written by "vigilctl time save", is left.
#   vigild must set both clocks to the saved time before it launches the
#   main application's start script;
# - FIFOs lie at both time-file paths and the hardware clock is valid: the
#   boot must not wait for a writer, and the clock comes from the hardware.
set -u
. "$VIGIL_SOURCE/sim/testlib.sh"

vg_case "boot from the backup file"
echo "ok 59 59 23 31 11 99 5 364 0" > /sim/rtc
"$VG_BIN/vigilctl" time save >/dev/null || vg_fail "vigilctl time save failed"
saved=$("$VG_BIN/vigilctl" time show "$VIGIL_TIME_FILE_BACKUP")
saved=${saved% reserved*}
rm -f "$VIGIL_TIME_FILE"

# The start script notes what both clocks had been given when it ran.
cat > "$VIGIL_APP_START" <<'SH'
#!/bin/sh
cat /sim/settimeofday.log > /sim/at-launch.systime 2>/dev/null
cat /sim/rtc-set.log > /sim/at-launch.rtc 2>/dev/null
grep -E '^(RTC date|Get RTC|time |Set RTC|M_Pub_|len error)' /sim/vigild.out > /sim/at-launch.out
echo launched >> /sim/at-launch
SH
chmod 755 "$VIGIL_APP_START"

vg_start_daemon
vg_wait_for /sim/at-launch '^launched$' 60

vg_expect_eq "system clock at launch" "$(date -d "$saved" +%s) 0" "$(cat /sim/at-launch.systime 2>/dev/null)"
# rtc_time fields: sec min hour mday mon(0..11) year(-1900), then the
# device's own weekday, day of the year and daylight-saving flag.
read -r y mo d h mi s <<< "$(date -d "$saved" '+%Y %-m %-d %-H %-M %-S')"
vg_expect_eq "hardware clock at launch" "$s $mi $h $d $((mo - 1)) $((y - 1900)) 5 364 0" \
  "$(cat /sim/at-launch.rtc 2>/dev/null)"
# The main file is missing: five silent attempts, then the backup.
vg_expect_eq "printed before launch" "Get RTC Unsuccessful 
time $((y - 2000))/$mo/$d-$h:$mi:0
Set RTC date/time: $d/$mo/$y $(date -d "$saved" +%H:%M:%S)" "$(cat /sim/at-launch.out 2>/dev/null)"
vg_expect_eq "start script runs once" 1 "$(vg_count /sim/at-launch '^launched$')"

vg_case "FIFOs at both time-file paths"
vg_stop_daemon
rm -f "$VIGIL_TIME_FILE" "$VIGIL_TIME_FILE_BACKUP" /sim/at-launch* \
  /sim/settimeofday.log /sim/rtc-set.log
: > /sim/vigild.out
mkfifo "$VIGIL_TIME_FILE" "$VIGIL_TIME_FILE_BACKUP"
echo "ok 9 8 7 5 2 124 2 64 0" > /sim/rtc   # 5 March 2024 07:08:09
vg_start_daemon
vg_wait_for /sim/at-launch '^launched$' 60
vg_expect_eq "system clock at launch" "$(date -d '2024-03-05 07:08:09' +%s) 0" \
  "$(cat /sim/at-launch.systime 2>/dev/null)"
vg_expect_eq "hardware clock untouched" "" "$(cat /sim/at-launch.rtc 2>/dev/null)"
vg_expect_eq "printed before launch" "RTC date/time: 5/3/2024 07:08:09
Get RTC Successful " "$(cat /sim/at-launch.out 2>/dev/null)"

vg_finish
