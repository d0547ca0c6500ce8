#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Who watches vigild: the board's kernel software watchdog at /dev/watchdog,
# vigild started by its init script with VIGILD_WATCHDOG=/dev/watchdog and a
# 20-s timeout. Each boot ends in the reset that vigild's petting held off
# while every part of it made progress, measured in device time from the
# moment progress stopped to the kernel's own "softdog: Initiating system
# reboot", and due within the timeout plus one petting interval (a third of
# the timeout):
#   frozen        vigild frozen (SIGSTOP) after its start-up pause
#   frozen-pause  vigild frozen inside its 120-s start-up pause
#   reboot-hangs  fosk silent; "reboot" never returns
#   reboot-fails  fosk silent; "reboot" fails at once (as a 32-bit BusyBox
#                 does once the clock is past 2038)
#   format-hangs  mkdosfs never returns: the reset comes once the format has
#                 run longer than its bound
# and one boot without the watchdog, format-hangs-nowd: the same hung format
# ends in vigild's tenth-miss reboot, the bound plus ten keep-alive periods
# after it began.
# usage: watchdog.sh ARMHF_BUILD WORK_DIR FORMAT_MAX_S
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"
format_max=${3:-600}
timeout_wd=20
pet=$(awk -v t=$timeout_wd 'BEGIN { printf "%.2f", t / 3 }')
keepalive_period=20
watchdog=(--setting VIGILD_WATCHDOG=/dev/watchdog --setting VIGILD_WATCHDOG_TIMEOUT=$timeout_wd)

# Before the services start: every run-log line on the console, and the
# named programs replaced by ones that report their start and then hang
# or fail.
before() {  # file, then "PROGRAM hangs|fails"...
  local file=$1; shift
  echo 'board-runlog &' > "$file"
  while [ $# -gt 0 ]; do
    case "$2" in
      hangs) then='exec sleep 100000' ;;
      fails) then='echo "${0##*/}: Value too large for defined data type" >&2; exit 1' ;;
    esac
    cat >> "$file" <<EOF
rm -f $1
printf '%s\n' '#!/bin/sh' 'board-event "ran: \${0##*/} \$*: $2"' '$then' > $1
chmod 755 $1
EOF
    shift 2
  done
}
before "$work/plain.sh"
before "$work/reboot-hangs.sh" /sbin/reboot hangs
before "$work/reboot-fails.sh" /sbin/reboot fails
before "$work/mkdosfs-hangs.sh" /sbin/mkdosfs hangs

story() {  # file, what happens once fosk beats; the end is a power-off that should not come
  { echo 't0=$(uptime_s)'
    echo "wait_for 'first heartbeat sent' /tmp/fosk.out 60"
    echo 'event "story: vigild holds the watchdog $(vigild_watchdog_fds) time(s)"'
    echo "$2"
    echo "at \$((t0 + $3)); event \"story: no reset by +$3 s\"; power_off"
  } > "$1"
}
story "$work/frozen.sh" 'at $((t0 + 135)); freeze_vigild' 400
story "$work/frozen-pause.sh" 'at $((t0 + 40)); freeze_vigild' 300
story "$work/fosk-silent.sh" 'at $((t0 + 17)); tell_fosk hang' 600
story "$work/format.sh" 'tell_fosk "format /dev/mmcblk0"' $((format_max + 600))

boot() {  # name, before, story, boot options
  local name=$1 before=$2 story=$3; shift 3
  "$board/run" --build "$build" --disks "$work/$name" --log "$work/$name.log" --rtc 2026-12-15T05:10:00 \
    --timeout 1200 --before "$before" --story "$story" "$@" || echo "$name: exit $?" >> "$work/exits"
}
: > "$work/exits"
boot frozen "$work/plain.sh" "$work/frozen.sh" "${watchdog[@]}"
boot frozen-pause "$work/plain.sh" "$work/frozen-pause.sh" "${watchdog[@]}"
boot reboot-hangs "$work/reboot-hangs.sh" "$work/fosk-silent.sh" "${watchdog[@]}"
boot reboot-fails "$work/reboot-fails.sh" "$work/fosk-silent.sh" "${watchdog[@]}"
boot format-hangs "$work/mkdosfs-hangs.sh" "$work/format.sh" "${watchdog[@]}"
boot format-hangs-nowd "$work/mkdosfs-hangs.sh" "$work/format.sh"

t() { ev_time "$work/$1.log" "$2"; }
reset() { board_reset_time "$work/$1.log"; }
# vigild's start-up pause begins when its command channel is up
start() { t "$1" 'runlog: \[msg, [0-9]+\] queue :1'; }
freeze() { t "$1" 'story: vigild frozen'; }
decided() { t "$1" 'runlog: .*KEEPLIVE fail reboot'; }
# the format's own begin, as vigild logs it when the request comes
format_began() { t "$1" 'runlog: \[msg, [0-9]+\] FORMAT'; }

echo "device seconds (watchdog timeout $timeout_wd s, petting at most every $pet s, format bound $format_max s):"
show() { printf '  %-18s %-46s %s\n' "$1" "$2" "$3"; }
since() { if [ -n "$1" ] && [ -n "$2" ]; then ev_diff "$1" "$2"; else echo none; fi; }
show frozen "freeze at start-up + $(since "$(freeze frozen)" "$(start frozen)"); reset after" "$(since "$(reset frozen)" "$(freeze frozen)")"
show frozen-pause "freeze at start-up + $(since "$(freeze frozen-pause)" "$(start frozen-pause)"); reset after" "$(since "$(reset frozen-pause)" "$(freeze frozen-pause)")"
for b in reboot-hangs reboot-fails; do
  show "$b" "reboot decided; reset after" "$(since "$(reset $b)" "$(decided $b)")"
done
show format-hangs "format began; reset after" "$(since "$(reset format-hangs)" "$(format_began format-hangs)")"
show format-hangs "format's bound passed; reset after" "$(since "$(reset format-hangs)" "$(awk -v b="$(format_began format-hangs)" -v m="$format_max" 'BEGIN { if (b != "") print b + m }')")"
show format-hangs-nowd "format began; tenth-miss reboot after" "$(since "$(decided format-hangs-nowd)" "$(format_began format-hangs-nowd)")"

echo "vigild's own account (run log):"
for b in frozen frozen-pause reboot-hangs reboot-fails format-hangs format-hangs-nowd; do
  ev_events "$work/$b.log" 'runlog: .*watchdog' 2>/dev/null | sed "s/^/  $b: /" || true
done

# The reset came within [FROM + LOW, FROM + HIGH] device seconds, and the
# board did not end any other way.
reset_within() {  # boot, from, low, high
  local at; at=$(reset "$1")
  [ -n "$at" ] && [ -n "$2" ] &&
    awk -v a="$at" -v f="$2" -v lo="$3" -v hi="$4" 'BEGIN { d = a - f; exit !(d >= lo && d <= hi) }' &&
    [ "$(ev_count "$work/$1.log" 'init: shutdown$|story: no reset')" = 0 ] &&
    ! grep -q "^$1: exit" "$work/exits"
}
armed() {  # vigild held the device open once fosk beat
  [ "$(ev_count "$work/$1.log" 'story: vigild holds the watchdog 1 time')" = 1 ]
}
# Once progress stops, the petting stops at once: the last pet came at most
# one interval before, and the reset one timeout after it.
low=$(awk -v t=$timeout_wd -v p="$pet" 'BEGIN { print t - p - 0.5 }')
high=$(awk -v t=$timeout_wd -v p="$pet" 'BEGIN { print t + p }')
echo "checks:"
board_step "frozen after the start-up pause: reset $low..$high s after" eval \
  'armed frozen && awk -v d="$(ev_diff "$(freeze frozen)" "$(start frozen)")" "BEGIN { exit !(d > 120) }" &&
   reset_within frozen "$(freeze frozen)" "$low" "$high"'
board_step "frozen inside the start-up pause: reset $low..$high s after" eval \
  'armed frozen-pause && awk -v d="$(ev_diff "$(freeze frozen-pause)" "$(start frozen-pause)")" "BEGIN { exit !(d > 0 && d < 120) }" &&
   reset_within frozen-pause "$(freeze frozen-pause)" "$low" "$high"'
board_step "\"reboot\" hangs: reset $low..$high s after the decision" eval \
  'armed reboot-hangs && [ "$(ev_count "$work/reboot-hangs.log" "ran: reboot : hangs")" = 1 ] &&
   reset_within reboot-hangs "$(decided reboot-hangs)" "$low" "$high"'
board_step "\"reboot\" fails: reset $low..$high s after the decision" eval \
  'armed reboot-fails && [ "$(ev_count "$work/reboot-fails.log" "ran: reboot : fails")" -ge 2 ] &&
   reset_within reboot-fails "$(decided reboot-fails)" "$low" "$high"'
# the format's grace ends at the bound, counted in whole seconds
board_step "mkdosfs hangs: reset $low..$high s after the format's bound" eval \
  'armed format-hangs && [ -z "$(decided format-hangs)" ] && [ "$(ev_count "$work/format-hangs.log" "ran: mkdosfs .*: hangs")" = 1 ] &&
   reset_within format-hangs "$(format_began format-hangs)" "$(awk -v m="$format_max" -v l="$low" "BEGIN { print m + l }")" \
     "$(awk -v m="$format_max" -v h="$high" "BEGIN { print m + h + 1 }")"'
# the misses count from the first interval that begins past the bound: it
# ends one to two periods after it (to a whole second), and the tenth miss
# nine periods later
board_step "mkdosfs hangs, no watchdog: the tenth-miss reboot the bound plus ten periods after the format began" eval \
  'd=$(ev_diff "$(decided format-hangs-nowd)" "$(format_began format-hangs-nowd)") &&
   [ "$(ev_count "$work/format-hangs-nowd.log" "ran: mkdosfs .*: hangs")" = 1 ] &&
   awk -v d="$d" -v m="$format_max" -v k="$keepalive_period" "BEGIN { exit !(d >= m + 10 * k - 1 && d <= m + 11 * k + 1) }" &&
   [ "$(ev_count "$work/format-hangs-nowd.log" "init: shutdown$")" = 1 ] && [ -z "$(reset format-hangs-nowd)" ]'
echo "console logs: $work/*.log"
[ ${#board_failed[@]} -eq 0 ]
