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
#                       once a generous wait has passed
#   receiver_idle       waits until vigild's receiver has taken every command
#                       sent so far and finished with it
#   runlog_fill BYTES   appends whole lines of a peer until the run log holds
#                       about BYTES, under the byte-0 lock as every writer does
runlog_torn_lines() {
  local found deadline
  found=$(runlog_torn_records)
  if [[ "$found" == *"after the last separator"* ]]; then
    # A busy host may hold the writer between its two halves of a line for
    # many device seconds; a torn line stays for good.
    deadline=$(vg_deadline 10)
    # shellcheck disable=SC2086
    until found=$(runlog_torn_records); [[ "$found" != *"after the last separator"* ]] || vg_expired $deadline; do
      sleep 1
    done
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

# The receiver is one thread taking one command a pass, so once it has
# taken a heartbeat sent last, it is done with every command before it
# (a queue that is merely empty may still have its last line unwritten).
receiver_idle() { ka_beat_taken "$1"; }

fault_boot() {
  vg_silent_app
  PATH=$KA_FAKEBIN:$PATH vg_start_daemon
  ka_wait_threads 300
}
