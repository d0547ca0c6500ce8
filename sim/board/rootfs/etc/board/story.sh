# SPDX-License-Identifier: MIT
# Helpers for the stories the harness runs inside the board. Times are the
# board's uptime in seconds (device time).

event() { board-event "$*"; }

# whole seconds of uptime
uptime_s() { local up _; read -r up _ < /proc/uptime; echo "${up%.*}"; }

# wait until the uptime reaches $1 seconds, in one sleep: a story that
# polls would start a process every second, and each one that ends during
# the monitor's scan of /proc costs that scan a 200 ms pause
at() { local now; now=$(uptime_s); [ "$now" -ge "$1" ] || sleep $(($1 - now)); }

# wait up to $3 device seconds for the ERE $1 in file $2
wait_for() {
  local deadline=$(($(uptime_s) + $3))
  until grep -q -E -e "$1" "$2" 2>/dev/null; do
    if [ "$(uptime_s)" -ge "$deadline" ]; then event "story: gave up waiting for '$1' in $2"; return 1; fi
    sleep 0.2
  done
}

# fosk takes one control line per beat (hang, beat, format DEVICE, exit)
tell_fosk() { event "story: fosk is told '$1'"; echo "$1" > /tmp/fosk.ctl; }

vigild_pid() { pidof vigild; }

# vigild stops where it is, every thread at once, as in a deadlock
freeze_vigild() { local pid; pid=$(vigild_pid); event "story: vigild frozen (SIGSTOP $pid)"; kill -STOP "$pid"; }

# how many of vigild's descriptors are open on the watchdog device
vigild_watchdog_fds() { ls -l "/proc/$(vigild_pid)/fd" 2>/dev/null | grep -c '/dev/watchdog'; }

# vigild's open descriptors, resident memory (kB) and threads
vigild_footprint() {
  local pid; pid=$(vigild_pid)
  echo "fds $(ls /proc/$pid/fd | wc -l) rss_kb $(sed -n "s/^VmRSS:[[:space:]]*\([0-9]*\).*/\1/p" /proc/$pid/status)" \
       "threads $(sed -n "s/^Threads:[[:space:]]*//p" /proc/$pid/status)"
}

# wait up to $1 device seconds (default 60) until vigild runs its three
# threads: it has set the clock and opened its queues by then
vigild_up() {
  local deadline=$(($(uptime_s) + ${1:-60}))
  until [ "$(vigild_footprint 2>/dev/null | sed 's/.*threads //')" = 3 ]; do
    if [ "$(uptime_s)" -ge "$deadline" ]; then event "story: vigild not up"; return 1; fi
    sleep 0.2
  done
}

# an orderly power-off through init: shutdown action, unmounts, then the
# board ends
power_off() { event "story: power off"; poweroff; sleep 600; }

# the power fails: no sync, no unmount; the disks keep what reached them
power_cut() { event "story: power cut"; echo b > /proc/sysrq-trigger; sleep 600; }
