# SPDX-License-Identifier: MIT
# Reading what the board said, for its tests and the demo. The board reports
# events on its console as "BOARD <uptime> <text>", uptime in device seconds;
# every other console line is the kernel's or a program's own output.

# events whose text matches the ERE (anchors apply to the text), one
# "UPTIME TEXT" per line
board_events() {
  BOARD_RE=$2 awk '{ sub(/\r$/, "") }
    $1 == "BOARD" { t = $2; text = substr($0, length($1) + length($2) + 3); if (text ~ ENVIRON["BOARD_RE"]) print t " " text }' "$1"
}

# uptime of the Nth (default first) event matching the ERE; empty if none
board_time() { board_events "$1" "$2" | sed -n "${3:-1}{s/ .*//;p}"; }

# uptime at which the watchdog reset the board; empty if it did not. The
# reset leaves no event, but the kernel stamps its own console lines with
# the same device time.
board_reset_time() {
  tr -d '\r' < "$1" | sed -n 's/.*\[ *\([0-9]*\.[0-9]*\)\] softdog: Initiating system reboot.*/\1/p' | head -n 1
}

# number of events matching the ERE
board_count() { board_events "$1" "$2" | wc -l; }

# true when |A - B - C| <= TOLERANCE (device seconds)
board_near() { awk -v a="$1" -v b="$2" -v c="$3" -v t="$4" 'BEGIN { d = a - b - c; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= t) }'; }

# A - B, two decimals
board_diff() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }

# The checked steps: "ok"/"FAIL" per step, the failures kept in board_failed.
board_failed=()
board_step() {  # name, then a command that must succeed
  local name=$1; shift
  if "$@" >/dev/null 2>&1; then echo "  ok    $name"; else echo "  FAIL  $name"; board_failed+=("$name"); fi
}
