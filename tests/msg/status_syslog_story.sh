# SPDX-License-Identifier: MIT
# vigild --syslog in the device sandbox: `vigilctl status` shows each
# field of the status file change as the story goes (start, a missing
# status file, the application gone and back, a heartbeat, its age, a
# missed interval, a format), the file is rewritten once per change and
# never in between, vigilctl says vigild is not running before it starts
# and after it ends, and refuses damaged files. The syslog mirror: with no
# collector at /dev/log vigild runs as before; a listener that comes later,
# stops reading or restarts gets every run-log line as facility daemon with
# its severity, or a count of the lines it could not take, and the
# keep-alive goes on counting while the listener's queue is full.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VIGIL_BUILD/bin/vigilctl
status_file=$VIGIL_RUNTIME_DIR/status
syslog=/sim/syslog.log

# Sets rc, out and err from `vigilctl status ARGS`.
status() {
  "$ctl" status "$@" >/tmp/status.out 2>/tmp/status.err
  rc=$?
  out=$(cat /tmp/status.out)
  err=$(cat /tmp/status.err)
}
# The value of KEY in the keyvalue form.
kv() { "$ctl" status --format=keyvalue 2>/dev/null | sed -n "s/^$1=//p"; }
# Waits up to SECONDS of device time (a bound only: the sandbox runs at 20
# device seconds a real one) until KEY's value matches ERE.
wait_kv() {
  local key=$1 ere=$2 deadline value
  deadline=$(vg_deadline "$3")
  until value=$(kv "$key") && [[ $value =~ $ere ]]; do
    # shellcheck disable=SC2086
    if vg_expired $deadline; then
      vg_fail "$key is '$value', not /$ere/, after $3 s"
      return
    fi
    sleep 1
  done
  vg_ok
}

# The application: a process under the application's name, started by
# the start script.
app=$VIGIL_APP_NAME
vg_silent_app
start_fosk() { "/tmp/$app" 1000000000 & fosk_pid=$!; }
# A valid hardware clock and a time file to open first, too short to hold
# a record (what eight bytes decode to depends on the build's key): the
# clock is set from the hardware clock.
echo "ok 9 8 7 5 2 124 2 64 0" > /sim/rtc
head -c 4 /dev/zero > "$VIGIL_TIME_FILE"

# The syslog listener: one line per datagram, appended to $syslog.
start_listener() {
  rm -f /dev/log /tmp/listener.out
  python3 -u -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind("/dev/log")
out = open(sys.argv[1], "ab", buffering=0)
print("listening", flush=True)
while True:
    out.write(s.recv(65536).rstrip(b"\n") + b"\n")
' "$syslog" > /tmp/listener.out &
  listener=$!
  vg_wait_for /tmp/listener.out '^listening$' 300
}
# Lines of the run log, and what the listener got of them.
runlog_lines() { vg_count "$VG_RUNLOG" '\[LRUN\]: '; }
note_ere='vigild\[[0-9]+\]: [0-9]+ run-log lines not sent to syslog$'

# Counts the renames onto the status file (each rewrite is one) into
# /tmp/status.writes.
count_status_writes() {
  python3 -u -c '
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
fd = libc.inotify_init()
if fd < 0 or libc.inotify_add_watch(fd, sys.argv[1].encode(), 0x80) < 0:  # IN_MOVED_TO
    raise SystemExit("inotify: errno %d" % ctypes.get_errno())
count = 0
def put():
    with open("/tmp/status.writes.new", "w") as f:
        f.write("%d\n" % count)
    os.replace("/tmp/status.writes.new", "/tmp/status.writes")
put()
while True:
    buf = os.read(fd, 4096)
    at = 0
    while at < len(buf):
        _, _, _, size = struct.unpack_from("iIII", buf, at)
        if buf[at + 16:at + 16 + size].rstrip(b"\0") == b"status":
            count += 1
        at += 16 + size
    put()
' "$VIGIL_RUNTIME_DIR" &
  counter=$!
  vg_wait_for /tmp/status.writes '^0$' 300
}
writes() { cat /tmp/status.writes; }

vg_case "before vigild starts"
status
vg_expect_eq "exit status" 3 "$rc"
vg_expect_eq "says" "vigild is not running" "$out"

vg_case "started, no syslog collector"
vg_expect_eq "/dev/log" absent "$([ -e /dev/log ] && echo present || echo absent)"
t0=$(vg_now)
"$VG_BIN/vigild" --syslog >>/sim/vigild.out 2>>/sim/vigild.err &
VG_DAEMON_PID=$!
wait_kv running '^yes$' 300
vg_expect_eq "pid" "$VG_DAEMON_PID" "$(kv pid)"
started=$(kv started_at)
[ "$started" -ge "$t0" ] && [ "$started" -le "$(vg_now)" ] && vg_ok || vg_fail "started_at $started not since $t0"
vg_expect_eq "clock" rtc "$(kv clock)"
vg_expect_eq "keep-alive" waiting "$(kv keepalive)"
vg_expect_eq "heartbeat age" "" "$(kv heartbeat_age)"
vg_expect_eq "absences" 0 "$(kv monitor_absences)"
vg_expect_eq "format" none "$(kv format)"
vg_expect_eq "watchdog" no "$(kv watchdog)"
status
vg_expect_eq "human exit status" 0 "$rc"
vg_expect_file_has /tmp/status.out "^vigild is running \\(pid $VG_DAEMON_PID\\), started "
vg_expect_file_has /tmp/status.out '^  keep-alive:        waiting, 0 missed$'
count_status_writes

vg_case "status file missing while vigild runs"
# The application runs and no heartbeat has come: vigild has nothing to
# write until the story moves on.
vg_wait_for "$VG_RUNLOG" 'queue :' 300
# Nothing changes, so nothing is written: not at the receiver's poll rate
# (each write is a new file renamed over the old one).
w0=$(writes)
sleep 10
vg_expect_eq "status file rewritten without a change" "$w0" "$(writes)"
cp "$status_file" /tmp/status.good
rm "$status_file"
status
vg_expect_eq "exit status" 4 "$rc"
vg_expect_eq "says" "vigilctl: vigild (pid $VG_DAEMON_PID) is running but $status_file is missing" "$err"
vg_expect_eq "prints nothing as current" "" "$out"

vg_case "application gone and back"
w0=$(writes)
fosk_pids=$(pgrep -x "$app")
[ -n "$fosk_pids" ] && kill $fosk_pids
wait_kv monitor_absences '^[2-9]$' 600
vg_expect_eq "running, whatever the count" yes "$(kv running)"
start_fosk
wait_kv monitor_absences '^0$' 300
# One rewrite for each count the monitor logged, and one for its return to 0.
absences=$(vg_count "$VG_RUNLOG" "$app"' can not find \.\.\.\.\.\. [0-9]+')
vg_expect_eq "status rewrites" $(( absences + 1 )) $(( $(writes) - w0 ))

vg_case "no syslog collector: the run log as before"
kill -0 "$VG_DAEMON_PID" 2>/dev/null && vg_ok || vg_fail "vigild ended"
vg_expect_file_has "$VG_RUNLOG" "\\[LRUN\\]: \\[run, [0-9]+\\] $app can not find \\.\\.\\.\\.\\.\\. 1\$"
# Nothing writes to the run log until the next missed interval: all the
# lines so far are the ones no collector took.
unsent=$(runlog_lines)
start_listener

vg_case "heartbeat"
"$ctl" heartbeat || vg_fail "vigilctl heartbeat failed"
wait_kv keepalive '^alive$' 300
vg_expect_eq "misses" 0 "$(kv keepalive_misses)"
age1=$(kv heartbeat_age)
sleep 10
age2=$(kv heartbeat_age)
# The age is counted by the reader; nothing is rewritten meanwhile.
[ "$age2" -ge $(( age1 + 10 )) ] && vg_ok || vg_fail "heartbeat age went from $age1 to $age2 over 10 s"

vg_case "missed interval"
wait_kv keepalive '^missed$' 300
[ "$(kv keepalive_misses)" -ge 1 ] && vg_ok || vg_fail "missed with $(kv keepalive_misses) misses"
vg_expect_eq "age kept" 1 "$([ "$(kv heartbeat_age)" -gt "$age2" ] && echo 1)"

vg_case "a collector that comes later hears of the lines it missed first"
vg_wait_for "$syslog" 'KEEPLIVE fail cnt 1 ' 300
vg_expect_eq "first record" "$unsent run-log lines not sent to syslog" "$(head -n 1 "$syslog" | sed 's/^.*vigild\[[0-9]*\]: //')"
vg_expect_file_has <(sed -n 2p "$syslog") 'KEEPLIVE fail cnt 1 \.\.\.$'

vg_case "format"
before=$(vg_now)
"$ctl" format /dev/no-such-card --timeout 600 >/dev/null 2>&1
vg_expect_eq "format answered" fail "$(kv format)"
at=$(kv format_at)
[ "$at" -ge "$before" ] && vg_ok || vg_fail "format_at $at before $before"
status
vg_expect_file_has /tmp/status.out '^  last format:       fail at '

vg_case "a collector that does not read"
# Stopped, the listener leaves its queue to fill; each format refused
# writes run-log lines from the receiver, more than the queue holds.
kill -STOP "$listener"
until [ "$(cut -d' ' -f3 "/proc/$listener/stat")" = T ]; do sleep 0.1; done
before=$(wc -l < "$syslog")
lines=$(runlog_lines)
queue=$(cat /proc/sys/net/unix/max_dgram_qlen)
for (( i = 0; i < queue + 2; i++ )); do
  answer=$("$ctl" format /dev/no-such-card --timeout 600 2>/dev/null)
  [ "$answer" = fail ] || { vg_fail "format $i answered '$answer'"; break; }
done
vg_ok
[ $(( $(runlog_lines) - lines )) -gt "$queue" ] && vg_ok || vg_fail "only $(( $(runlog_lines) - lines )) lines for a queue of $queue"
# The keep-alive thread writes its misses through the same lock: two more
# intervals are counted, in order, while the queue stays full.
misses=$(kv keepalive_misses)
vg_wait_for "$VG_RUNLOG" "KEEPLIVE fail cnt $(( misses + 2 )) " 600
vg_expect_eq "misses counted in order" "$(seq -s ' ' 1 $(( misses + 2 )))" \
  "$(grep -o 'KEEPLIVE fail cnt [0-9]*' "$VG_RUNLOG" | head -n $(( misses + 2 )) | awk '{printf "%s%s", (NR > 1 ? " " : ""), $4}')"
vg_expect_eq "listener untouched while stopped" "$before" "$(wc -l < "$syslog")"
# Once reading again, the collector hears how many lines it lost, once,
# with the next line vigild writes (the keep-alive's next miss), and the
# lines that follow come after it.
kill -CONT "$listener"
since_stop() { tail -n +$(( before + 1 )) "$syslog"; }
deadline=$(vg_deadline 300)
# shellcheck disable=SC2086
until since_stop | grep -qE "$note_ere" || vg_expired $deadline; do sleep 1; done
"$ctl" format /dev/no-such-card --timeout 600 >/dev/null 2>&1
refused_after_note() { since_stop | sed -nE "/$note_ere/,\$ p" | grep -c 'format sd refused'; }
deadline=$(vg_deadline 300)
# shellcheck disable=SC2086
until [ "$(refused_after_note)" -ge 1 ] || vg_expired $deadline; do sleep 1; done
vg_expect_eq "the refusal after the stall arrived after the note" 1 "$(refused_after_note)"
vg_expect_eq "one note since the stop" 1 "$(since_stop | grep -cE "$note_ere")"

vg_case "a collector that restarts"
kill "$listener"
wait "$listener" 2>/dev/null
start_listener
refused=$(( $(vg_count "$syslog" 'format sd refused') + 1 ))
"$ctl" format /dev/no-such-card --timeout 600 >/dev/null 2>&1
vg_wait_count "$syslog" 'format sd refused' "$refused" 300

vg_case "syslog mirror"
# Each run-log line as a datagram: facility daemon (3), severity warning
# (4) for level 0, so <28>, the local time as collectors read it, and
# vigild with its pid.
tag="^<28>[A-Z][a-z]{2} [ 1-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] vigild\\[$VG_DAEMON_PID\\]: "
vg_expect_file_has "$syslog" "$tag\\[msg,[0-9]+\\] KEEPLIVE fail cnt 1 \\.\\.\\.\$"
vg_expect_file_has "$syslog" "$tag\\[msg, [0-9]+\\] format sd refused: no such device /dev/no-such-card\$"
vg_expect_eq "all as warnings" 0 "$(grep -vc '^<28>' "$syslog")"
vg_expect_no "$VG_RUNLOG" 'vigild\['
vg_expect_file_has "$VG_RUNLOG" "\\[LRUN\\]: \\[run, [0-9]+\\] $app can not find \\.\\.\\.\\.\\.\\. 1\$"

vg_case "vigild ended"
vg_stop_daemon
# Every run-log line reached the collector, or was counted in a note
# (given the listener time to write out what it has).
accounted() {
  local sent told
  sent=$(grep -vcE "$note_ere" "$syslog")
  told=$(grep -oE "$note_ere" "$syslog" | awk '{n += $2} END {print n + 0}')
  echo $(( sent + told ))
}
deadline=$(vg_deadline 300)
# shellcheck disable=SC2086
until [ "$(accounted)" -ge "$(runlog_lines)" ] || vg_expired $deadline; do sleep 1; done
vg_expect_eq "each line sent or counted" "$(runlog_lines)" "$(accounted)"
for form in human keyvalue; do
  status --format=$form
  vg_expect_eq "$form exit status" 3 "$rc"
  vg_expect_eq "$form says" "vigild is not running ($status_file names pid $(sed -n 's/^pid //p' "$status_file"), which has ended)" "$out"
done

vg_case "a vigild with its watchdog armed"
echo ok > /sim/watchdog
"$VG_BIN/vigild" --watchdog=/dev/watchdog >>/sim/vigild.out 2>>/sim/vigild.err &
VG_DAEMON_PID=$!
wait_kv watchdog '^yes$' 300
vg_expect_eq "pid" "$VG_DAEMON_PID" "$(kv pid)"
vg_stop_daemon

vg_case "damaged files"
while IFS='|' read -r make problem; do
  eval "$make"
  status
  vg_expect_eq "$make: exit status" 4 "$rc"
  vg_expect_eq "$make: stdout" "" "$out"
  vg_expect_eq "$make: says" "vigilctl: $status_file $problem; its status is unknown" "$err"
done <<'ROWS'
echo 1234 > "$status_file"|is not a status file of vigild's
head -c 60 /tmp/status.good > "$status_file"|is cut short
sed 's/^clock .*/clock 42/' /tmp/status.good > "$status_file"|has a damaged line
ROWS
rm -f "$status_file"
status
vg_expect_eq "no file, no vigild" 3 "$rc"

kill "$listener" "$counter" 2>/dev/null
kill "$fosk_pid" 2>/dev/null
vg_finish
