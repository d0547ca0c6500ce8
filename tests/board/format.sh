#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Formats on the board (format_story.sh): after the reader of vigild's
# standard output has gone the card is still formatted, and vigild's
# output goes to /dev/null; a pulled card is refused with its reason.
# usage: format.sh ARMHF_BUILD WORK_DIR
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/setup.sh"
log=$work/console.log
"$board/run" --build "$build" --disks "$work" --log "$log" --rtc 2026-12-15T05:10:00 --timeout 900 \
  --before "$here/format_stdout_before.sh" --story "$here/format_story.sh" || true

ev_events "$log" '^story: |^fosk: fosk: format|^vigild: |^sd: |runlog: .*(FORMAT|format sd|umount)'
# the run-log lines after the Nth FORMAT line, up to the next one
after_format() {
  ev_events "$log" 'runlog: ' | sed 's/^[0-9.]* runlog: //' |
    awk -v n="$1" '/\] FORMAT *$/ { k++; next } k == n && /\[msg, [0-9]+\] (format sd|umount sd)/' |
    sed -E 's/^[0-9\/]+ [0-9:]+ \[LRUN\]: //; s/\[msg, [0-9]+\] //'
}
echo "checks:"
board_step "the reader of vigild's output went away before the first format" \
  eval '[ "$(ev_count "$log" "^story: the reader of vigild.s standard output is gone")" = 1 ]'
board_step "first format, without a reader: ok" \
  eval 'ev_events "$log" "^fosk: fosk: format /dev/mmcblk0: " | sed -n 1p | grep -q ": ok$"'
board_step "first format: mkdosfs succeeded" eval '[ "$(after_format 1 | grep "^format sd")" = "format sd scuess 0 " ]'
board_step "the card holds a fresh FAT file system" \
  eval 'ev_events "$log" "^sd: fsck.fat -n /dev/mmcblk0: exit 0, label .NO NAME    .$" | grep -q .'
board_step "vigild's standard output and error now go to /dev/null" \
  eval 'ev_events "$log" "^vigild: standard output /dev/null, standard error /dev/null$" | grep -q .'
board_step "the card was pulled" eval 'ev_events "$log" "^sd: card pulled, /dev/mmcblk0 gone$" | grep -q .'
board_step "second format, no card: fail" \
  eval 'ev_events "$log" "^fosk: fosk: format /dev/mmcblk0: " | sed -n 2p | grep -q ": fail$"'
board_step "second format: the reason follows FORMAT" \
  eval '[ "$(after_format 2)" = "format sd refused: no such device /dev/mmcblk0" ]'
board_step "vigild runs on" eval 'ev_events "$log" "^vigild: running$" | grep -q .'
echo "console log: $log"
[ ${#board_failed[@]} -eq 0 ]
