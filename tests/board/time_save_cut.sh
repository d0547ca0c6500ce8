#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# `vigilctl time save` is power-safe on the device's vfat /appfs:
#   boot A  hardware clock 14 Dec: a save, then an orderly power-off (the
#           previous day's good copies)
#   boot B  hardware clock 15 Dec: a save, then the power is cut at once
#           (sysrq b: no sync, no unmount)
#   boot C  the hardware clock has lost its time: vigild sets the clock from
#           the record saved in boot B, after init's fsck.fat -a of /appfs.
# usage: time_save_cut.sh ARMHF_BUILD WORK_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"
board_story "$build" "$work/save.sh" story_boot_0
board_story "$build" "$work/save-cut.sh" 'story_time_save; power_cut'
cat > "$work/clock.sh" <<'STORY'
# The story may begin before vigild has set the clock; its worker threads
# start after that (the run log on /appfs still has earlier boots' lines).
vigild_up
event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch)"
event "files: $(ls -l /appfs/fconfigs/param/ | awk 'NR > 1 { printf "%s %s; ", $NF, $5 }')"
power_off
STORY
boot() {  # name, boot options
  local name=$1; shift
  "$board/run" --build "$build" --disks "$work" --log "$work/$name.log" --timeout 600 "$@" || true
}
boot A --rtc 2026-12-14T05:10:00 --story "$work/save.sh"
boot B --rtc 2026-12-15T05:10:00 --story "$work/save-cut.sh"
boot C --rtc 1999-06-01T00:00:00 --story "$work/clock.sh"

saved=$(ev_events "$work/B.log" 'vigilctl time save: exit 0 at ' | sed 's/.* at \([0-9]*\).*/\1/')
clock=$(ev_events "$work/C.log" '^clock: system ' | sed 's/.* system \([0-9]*\) .*/\1/')
echo "saved before the cut: ${saved:-none}; clock set at the next boot: ${clock:-none}"
ev_events "$work/C.log" 'files: |fsck.fat'
echo "checks:"
board_step "boot B: saved, then the power cut" eval 'ev_count "$work/B.log" "story: power cut" | grep -qx 1 && [ -n "$saved" ]'
board_step "boot C: hardware clock lost, time file used" \
  eval 'board_console_has "$work/C.log" "Get RTC Unsuccessful" && board_console_has "$work/C.log" "Set RTC date/time"'
board_step "boot C: clock set from the record saved just before the cut" \
  eval '[ -n "$clock" ] && [ "$clock" -ge "$saved" ] && [ "$clock" -le $((saved + 60)) ]'
echo "console logs: $work/{A,B,C}.log"
[ ${#board_failed[@]} -eq 0 ]
