# SPDX-License-Identifier: MIT
# Reading what the board said, for its tests and the demo. The board reports
# events on its console as "BOARD <uptime> <source>: <text>", uptime in
# device seconds (the queries: sim/events.sh); every other console line is
# the kernel's or a program's own output.

# shellcheck source=sim/events.sh
. "$(dirname "${BASH_SOURCE[0]}")/../events.sh"

# uptime at which the watchdog reset the board; empty if it did not. The
# reset leaves no event, but the kernel stamps its own console lines with
# the same device time.
board_reset_time() {
  tr -d '\r' < "$1" | sed -n 's/.*\[ *\([0-9]*\.[0-9]*\)\] softdog: Initiating system reboot.*/\1/p' | head -n 1
}

# true when a console line, an event or not, matches the ERE (further grep
# options after it, -x say). grep reads to the end: one that stopped at the
# first match would leave tr writing into a closed pipe, and under pipefail
# tr's SIGPIPE fails the check (about once in twenty on a 5 kB log).
board_console_has() { tr -d '\r' < "$1" | grep "${@:3}" -E -e "$2" > /dev/null; }

# A story file for the board that tells part of the demo story
# (sim/demo/story.sh): the build's settings, the board's own words for the
# story, the story, then the commands (story_boot_1, say).
# usage: board_story BUILD FILE COMMANDS
board_story() {
  local here
  here=$(dirname "${BASH_SOURCE[0]}")
  cat "$1/vigil-settings.sh" "$here/stories/demo-words.sh" "$here/../demo/story.sh" > "$2"
  echo "$3" >> "$2"
}

# The checked steps: "ok"/"FAIL" per step, the failures kept in board_failed.
board_failed=()
board_step() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@" >/dev/null 2>&1; then echo "  ok    $name"; else echo "  FAIL  $name"; board_failed+=("$name"); fi
}
