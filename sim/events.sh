# SPDX-License-Identifier: MIT
# Events: the one form in which both machines tell what happened, for every
# test and both demos.
#
#   <device seconds> <source>: <text>
#
# Device seconds count from the device's boot: the board's uptime; in the
# device sandbox, the device clock since vigild was started (the sandbox has
# no power-on of its own: each of its processes' clocks is accelerated from
# that process's start, and vigild's start is where its run log begins).
# The board prints its events on the console behind "BOARD "; the sandbox's
# come from its run log, its recorders and what a story wrote (ev_sandbox).
# Every query takes a board's console log or a file of event lines ("-" or
# nothing: standard input).
#
#   ev_lines [FILE]            the event lines of FILE
#   ev_events FILE ERE         those whose "source: text" matches the ERE,
#                              as "SECONDS SOURCE: TEXT"
#   ev_times FILE ERE          the seconds of each match, one a line
#   ev_time FILE ERE [N]       seconds of the Nth (default first) match; empty if none
#   ev_count FILE ERE          number of matches
#   ev_near A B C TOLERANCE    true when |A - B - C| <= TOLERANCE
#   ev_diff A B                A - B, two decimals
#   ev_from_runlog FILE [ORIGIN [OFFSET]]
#                              the run log's records from byte OFFSET on, as
#                              "SECONDS runlog: TEXT", SECONDS its own stamp
#                              less ORIGIN (epoch seconds)
#   ev_sandbox ROOT            a sandbox device's events since its boot, in
#                              time order (ROOT: "" inside, the device tree
#                              outside; the device's settings loaded)

# A board's console log holds other lines too (the kernel's, programs'):
# once a "BOARD " line is seen, only those count.
ev_lines() {
  awk '{ sub(/\r$/, "") }
    $1 == "BOARD" { board = 1; print substr($0, 7); next }
    /^-?[0-9]+(\.[0-9]+)? [^ ]+:( |$)/ { plain[++n] = $0 }
    END { if (!board) for (i = 1; i <= n; i++) print plain[i] }' "${1:--}"
}

# The ERE is the C library's, as grep -E reads it (awk's lacks intervals).
ev_events() {
  local line
  while IFS= read -r line; do
    [[ ${line#* } =~ $2 ]] && printf '%s\n' "$line"
  done < <(ev_lines "$1")
  return 0
}

ev_times() { ev_events "$1" "$2" | cut -d' ' -f1; }

ev_time() { ev_times "$1" "$2" | sed -n "${3:-1}p"; }

ev_count() { ev_events "$1" "$2" | wc -l; }

ev_near() { awk -v a="$1" -v b="$2" -v c="$3" -v t="$4" 'BEGIN { d = a - b - c; if (d < 0) d = -d; exit !(a != "" && b != "" && d <= t) }'; }

ev_diff() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a - b }'; }

# Each record is "STAMP [LRUN]: text" and the next begins with "</br>"; a
# record whose stamp is blank (no local time) takes the time before it. A
# file shorter than OFFSET was emptied at its cap: read from its start.
ev_from_runlog() {
  local size from=${3:-0}
  size=$(stat -c %s "$1" 2>/dev/null) || return 0
  [ "$size" -ge "$from" ] || from=0
  tail -c +$((from + 1)) "$1" | awk -v origin="${2:-0}" 'BEGIN { t = 0 }
    { sub(/\r$/, ""); sub(/^<\/br>/, "") }
    (i = index($0, "[LRUN]: ")) {
      s = substr($0, 1, 19); gsub(/[\/:]/, " ", s)
      if ((e = mktime(s)) > 0) t = e - origin
      print t " runlog: " substr($0, i + 8)
    }'
}

# The sandbox's boot is in ROOT/sim/boot-at ("DEVICE_SECONDS RUNLOG_BYTES":
# the clock and the run log's size when vigild was started); its recorders
# log "DEVICE_SECONDS PID NAME ARGS", and ROOT/sim/events holds the event
# lines a story or a stamped output wrote.
ev_sandbox() {
  local root=$1 at=0 from=0 r
  [ -f "$root/sim/boot-at" ] && read -r at from < "$root/sim/boot-at"
  # Within a second: what was written to the events (vigild's standard
  # output among them), then its run log, then the commands it ran.
  {
    [ ! -f "$root/sim/events" ] || cat "$root/sim/events"
    ev_from_runlog "$root${VIGIL_RUNLOG_PATH:?load the settings first}" "$at" "$from"
    for r in reboot ifconfig; do
      [ ! -f "$root/sim/$r.log" ] ||
        awk -v o="$at" '{ t = $1 - o; $1 = ""; $2 = ""; sub(/^ +/, ""); print t " ran: " $0 }' "$root/sim/$r.log"
    done
  } | sort -s -n -k1,1
}
