# SPDX-License-Identifier: MIT
# Sourced by the fault tests, after sim/testlib.sh and tests/keepalive/kalib.sh.
#   fault_boot          starts vigild as ka_boot does (an application that
#                       sends nothing), with its environment taken from the
#                       caller, and waits for its threads as long as a loaded
#                       host needs
#   runlog_torn_lines   prints every record of the run log that is not one
#                       whole line (stamp, blank, tag, one message ending in
#                       its newline, then the separator); nothing when all are.
#                       A piece after the last separator may be a line still
#                       being written: it counts only if it is still there
#                       two device seconds later
#   receiver_idle       waits until vigild's receiver has taken every command
#                       sent so far and finished with it
#   runlog_fill BYTES   appends whole lines of a peer until the run log holds
#                       about BYTES, under the byte-0 lock as every writer does
runlog_torn_lines() {
  local found
  found=$(runlog_torn_records)
  if [[ "$found" == *"after the last separator"* ]]; then
    sleep 2
    found=$(runlog_torn_records)
  fi
  printf '%s' "$found"
}

runlog_torn_records() {
  python3 - "$VG_RUNLOG" <<'PY'
import re, sys
try:
    data = open(sys.argv[1], 'rb').read().decode('latin-1')
except FileNotFoundError:
    data = ''
records = data.split('</br>')
if records[-1] != '':
    print('after the last separator: %r' % records[-1][:80])
line = re.compile(r'\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[LRUN\]: [^\n]*\n\Z')
for r in records[:-1]:
    if not line.match(r) or r.count('[LRUN]: ') != 1:
        print('torn: %r' % r[:80])
PY
}

runlog_fill() {
  python3 - "$VG_RUNLOG" "$1" <<'PY'
import fcntl, os, sys, time
path, want = sys.argv[1], int(sys.argv[2])
fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o600)
fcntl.lockf(fd, fcntl.LOCK_EX, 1, 0, os.SEEK_SET)
stamp = time.strftime('%Y/%m/%d %H:%M:%S')
size = os.fstat(fd).st_size
lines, n = [], 0
while size < want:
    line = '%s [LRUN]: [peer, %d] filling the run log\n</br>' % (stamp, n)
    lines.append(line)
    size += len(line)
    n += 1
os.write(fd, ''.join(lines).encode())
fcntl.lockf(fd, fcntl.LOCK_UN, 1, 0, os.SEEK_SET)
os.close(fd)
PY
}

cmd_queue_depth() { ipcs -q | awk -v key="$(vg_ipcs_key "$VIGIL_QUEUE_KEY_CMD")" '$1 == key { print $6 }'; }

# The receiver is one thread taking one command a pass, so once it has
# taken a heartbeat sent last, it is done with every command before it
# (a queue that is merely empty may still have its last line unwritten).
receiver_idle() {
  local deadline=$(( $(vg_now) + $1 ))
  ka_send 2
  until [ "$(cmd_queue_depth)" = 0 ] || [ "$(vg_now)" -ge "$deadline" ]; do sleep 1; done
  vg_expect_eq "commands left on the queue" 0 "$(cmd_queue_depth)"
}

fault_boot() {
  vg_silent_app
  PATH=$KA_FAKEBIN:$PATH vg_start_daemon
  ka_wait_threads 300
}
