# SPDX-License-Identifier: MIT
# The demo story, told once for both machines: sim/demo.sh runs it in the
# device sandbox, sim/demo.sh --board on the emulated board. It plays the
# world around vigild: the operator, the card, and fosk's requests.
#
#   boot 0  the last power-off before the story: `vigilctl time save`
#   boot 1  the hardware clock has lost its time, so vigild sets both clocks
#           from the time file; fosk beats, asks for a format of the card and
#           gets "ok" (and "fail" for a card that is not there); it hangs at
#           +40 s and dies at +100 s: the run log shows the keep-alive misses
#           and the monitor's lines, and at the miss limit vigild's "reboot"
#           ends the device
#   boot 2  the same disks, the hardware clock valid; fosk runs healthy
#           until the monitor has found it at its checks (+160 s)
#
# Each machine gives the story its words (the board: /etc/board/story.sh;
# the sandbox: sim/demo/sandbox.sh) and the device's settings:
#   event TEXT, uptime_s, at SECONDS, wait_for ERE FILE SECONDS,
#   tell_fosk LINE, power_off        what the story does
#   story_clock, story_card BEFORE|AFTER
#                                    what only one machine can show (the
#                                    board's clocks, its card's mounts)
# fosk's output is in /tmp/fosk.out, its requests go to /tmp/fosk.ctl.
#
# The checks that read the same on both machines follow the boots: each
# takes the events of the boot it looks at (sim/events.sh).

# The device's power-off path saves the time.
story_time_save() {
  local rc saved_at
  vigilctl time save > /tmp/time-save.out 2>&1
  rc=$?
  # The record's own time, as the save printed it: the clock read after the
  # save may already be a second or more past it.
  saved_at=$(date -u -d "$(sed -n 's/^saved \(.*\) to .*/\1/p' /tmp/time-save.out)" +%s 2>/dev/null)
  event "story: vigilctl time save: exit $rc at ${saved_at:-none} ($(date -u '+%Y-%m-%d %H:%M:%S UTC'))"
}

story_boot_0() { story_time_save; power_off; }

story_boot_1() {
  local t0 card=$VIGIL_SD_DEVICE
  t0=$(uptime_s)
  story_clock
  wait_for 'first heartbeat sent' /tmp/fosk.out 60
  story_card before
  tell_fosk "format $card"
  wait_for "format $card: " /tmp/fosk.out 120
  fsck.fat -n "$card" > /tmp/fsck-sd.out 2>&1
  event "sd: fsck.fat -n $card: exit $?, $(dd if="$card" bs=1 skip=82 count=5 2>/dev/null)"
  story_card after
  tell_fosk "format /tmp/no such card"
  wait_for 'format /tmp/no such card: ' /tmp/fosk.out 60
  at $((t0 + 40)); tell_fosk hang
  at $((t0 + 100)); tell_fosk exit
  # vigild's keep-alive reboot ends the device long before this.
  at $((t0 + 600)); event "story: no reboot by +600 s"; power_off
}

story_boot_2() {
  local t0
  t0=$(uptime_s)
  story_clock
  wait_for 'first heartbeat sent' /tmp/fosk.out 60
  at $((t0 + 160))
  event "story: the run log kept boot 1's: $(grep -c 'KEEPLIVE fail reboot' "$VIGIL_RUNLOG_PATH") reboot line(s)"
  event "story: fosk still healthy, found at every monitor check; the story powers the device off"
  power_off
}

# ---- the checks, over a boot's events ---------------------------------------

story_heartbeats() { [ "$(ev_count "$1" '^fosk: fosk: first heartbeat sent$')" -ge 1 ]; }

story_formatted() {
  [ "$(ev_count "$1" "^fosk: fosk: format $VIGIL_SD_DEVICE: ok\$")" = 1 ] &&
    [ "$(ev_count "$1" "^sd: fsck.fat -n $VIGIL_SD_DEVICE: exit 0, FAT32\$")" = 1 ] &&
    [ "$(ev_count "$1" '^fosk: fosk: format /tmp/no such card: fail$')" = 1 ]
}

# Misses 1 to the limit, then the reboot line, nothing between; from the
# first miss to the reboot one whole interval less than the limit by
# vigild's own stamps (whole seconds on the sandbox, so one less).
story_misses_to_limit() {
  local got want first last
  # Later lines may still come after the reboot line: only those up to it count.
  got=$(ev_events "$1" '^runlog: .*KEEPLIVE fail' | sed 's/ .*KEEPLIVE fail / /' | cut -d' ' -f2- | sed '/^reboot/q' | tr '\n' '|')
  want="$(seq -f 'cnt %g ...' 1 "$VIGIL_KEEPALIVE_MISS_LIMIT" | tr '\n' '|')reboot ...|"
  [ "$got" = "$want" ] || { echo "keep-alive lines: $got"; return 1; }
  first=$(ev_time "$1" '^runlog: .*KEEPLIVE fail cnt 1 ')
  last=$(ev_time "$1" '^runlog: .*KEEPLIVE fail reboot')
  awk -v d="$(ev_diff "$last" "$first")" -v m=$(( (VIGIL_KEEPALIVE_MISS_LIMIT - 1) * VIGIL_KEEPALIVE_PERIOD_S - 1 )) 'BEGIN { exit !(d >= m) }'
}

story_monitor_saw_death() {
  [ "$(ev_count "$1" "^runlog: .*$VIGIL_APP_NAME can not find \\.\\.\\.\\.\\.\\. 1\$")" -ge 1 ] &&
    [ "$(ev_count "$1" '^runlog: .*PROGRAM ERROR While Running!$')" -ge 1 ]
}

story_healthy() {
  story_heartbeats "$1" && [ "$(ev_count "$1" "KEEPLIVE fail|$VIGIL_APP_NAME can not find")" = 0 ] &&
    [ "$(ev_count "$1" '^story: fosk still healthy')" = 1 ] &&
    [ "$(ev_count "$1" "^story: the run log kept boot 1's: [1-9]")" = 1 ]
}
