#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs vigild through one row of the fault table (tests/fault/rows) inside
# the device sandbox and checks what the device depends on, whatever fails
# under it:
#   - vigild is still running, with its three threads and the descriptors
#     it had once started (none leaked);
#   - every line in the run log is whole (stamp, tag, message, separator),
#     none is doubled, and the file stays within its cap (or, while a peer
#     holds its lock, is never emptied);
#   - each format request is answered exactly once (or, where no reply can
#     be sent, at most once) and nothing is left on the reply queue;
#   - the keep-alive still reboots an application that stopped beating;
#   - the failure shows where it should (the row's evidence), and the
#     stand-in's log shows that the fault was really injected.
# usage (inside the sandbox): fault_row.sh NAME
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"
source "$VIGIL_SOURCE/tests/keepalive/kalib.sh"
source "$VIGIL_SOURCE/tests/fault/faultlib.sh"

name=${1:?usage: fault_row.sh NAME}
row=$(grep -v '^#' "$VIGIL_SOURCE/tests/fault/rows" | awk -F ' *[|] *' -v n="$name" '$1 == n')
[ -n "$row" ] || { echo "no row '$name' in tests/fault/rows" >&2; exit 2; }
IFS='|' read -r _ faults reply log reboot evidence <<< "$(echo "$row" | sed 's/ *| */|/g')"
# The rows name the build's paths by placeholder.
faults=${faults//@RUNLOG@/$VIGIL_RUNLOG_PATH}
faults=${faults//@SD@/$VIGIL_SD_MOUNT}
echo "row $name: faults '$faults', replies $reply, run log $log, reboot $reboot, evidence '$evidence'"
capped=yes
if [ "$log" = uncapped ]; then
  log=yes capped=no
fi

formats=3
cap=$VIGIL_RUNLOG_CAP
# The run log is filled close to its cap, then records of an unknown
# command (one run-log line each) take it past.
fill=$((cap - 576))
burst=30

vg_case "boot"
# A hardware clock before 2000 and a saved time file: the boot reads the
# clock, then sets both clocks from the file.
"$VG_BIN/vigilctl" time save > /dev/null
echo "ok 0 0 0 1 0 99 5 0 0" > /sim/rtc
echo fat > /sim/sd
ka_fake_mkdosfs 'exit 0'
SIM_FAULTS=$faults fault_boot
pid=$VG_DAEMON_PID
# The descriptors it keeps: the least of three looks a device second apart.
# A look can fall on one it holds for a moment (each run-log line, the
# status file), and on a busy host such a moment can be long; a leak only
# ever adds to the count.
fds_at_start=""
for _ in 1 2 3; do
  fds=$(ls /proc/"$pid"/fd | wc -l)
  [ -n "$fds_at_start" ] && [ "$fds_at_start" -le "$fds" ] || fds_at_start=$fds
  sleep 1
done

vg_case "format requests"
case $reply in
  ok|fail) want="3 $reply" reply_host_s=$VG_HOST_WAIT_S ;;
  none) want="no reply" reply_host_s=0 ;;
esac
ka_send 2
replies=()
for i in $(seq "$formats"); do
  ka_send 3 "$VIGIL_SD_DEVICE"
  # Bounds only how long a missing reply takes to show: a loaded host
  # may take many real seconds over the unmount, pause and mkdosfs. Where
  # none can come, the device's seconds are enough.
  replies+=("$(VG_HOST_WAIT_S=$reply_host_s ka_reply 120)")
done
for r in "${replies[@]}"; do vg_expect_eq "reply" "$want" "$r"; done
vg_expect_eq "replies left over" 0 "$("$KA_CLIENT" replies)"
if [ "$log" = yes ]; then
  vg_expect_eq "FORMAT lines" "$formats" "$(vg_count "$VG_RUNLOG" 'FORMAT $')"
  vg_expect_eq "outcome lines" "$formats" "$(vg_count "$VG_RUNLOG" 'format sd (scuess|fail|exist)')"
else
  vg_expect_eq "run-log lines of vigild" 0 "$(vg_count "$VG_RUNLOG" '\[msg')"
fi
vg_expect_eq "torn lines" "" "$(runlog_torn_lines)"
# Kept for a look when a later check fails: the cap empties the file.
cp "$VG_RUNLOG" /sim/runlog.after-formats 2>/dev/null

vg_case "evidence"
if [ "$evidence" != - ]; then
  where=${evidence%%:*}
  rest=${evidence#*:}
  ere=${rest% *}
  want=${rest##* }
  file=$VG_RUNLOG
  [ "$where" = stdout ] && file=/sim/vigild.out
  # Some evidence is logged after the last reply (a dropped reply's retries).
  vg_wait_count "$file" "$ere" "${want%+}" 60
  got=$(vg_count "$file" "$ere")
  if [ "${want%+}" != "$want" ]; then
    [ "$got" -ge "${want%+}" ] && vg_ok || vg_fail "'$ere' in $file: $got lines, want at least ${want%+}"
  else
    vg_expect_eq "lines matching '$ere' in $file" "$want" "$got"
  fi
fi

vg_case "run log at its cap"
runlog_fill "$fill"
for i in $(seq "$burst"); do ka_send 99; done
receiver_idle 120
size=$(stat -c %s "$VG_RUNLOG" 2>/dev/null || echo 0)
if [ "$capped" = yes ]; then
  [ "$size" -le "$cap" ] && vg_ok || vg_fail "run log of $size bytes, over the cap of $cap"
else
  # Emptying it would delete the lines a peer appended since the size was taken.
  [ "$size" -gt "$cap" ] && vg_ok || vg_fail "run log of $size bytes: emptied without the lock"
fi
if [ "$log" = yes ]; then
  [ "$(vg_count "$VG_RUNLOG" 'can not find cmd')" -gt 0 ] && vg_ok || vg_fail "no line of the burst in the run log"
fi
vg_expect_eq "torn lines" "" "$(runlog_torn_lines)"

vg_case "keep-alive"
# The heartbeat that closed the burst was the last: the miss at the limit
# reboots.
if [ "$reboot" = yes ]; then
  vg_wait_for /sim/reboot.log ' reboot' "$KA_REBOOT_WAIT_S"
else
  [ "$log" = yes ] && vg_wait_for "$VG_RUNLOG" 'KEEPLIVE fail reboot' "$KA_REBOOT_WAIT_S"
  vg_expect_eq "reboots" 0 "$(vg_count /sim/reboot.log ' reboot')"
fi
vg_expect_eq "torn lines" "" "$(runlog_torn_lines)"

vg_case "the daemon afterwards"
if kill -0 "$pid" 2>/dev/null; then vg_ok; else vg_fail "vigild ended"; fi
vg_expect_eq "threads" 3 "$(ls /proc/"$pid"/task 2>/dev/null | wc -l)"
# A reboot command may still be running: give it a moment to be reaped.
# Each run-log line opens the file for a moment: the count that matched is
# the one checked.
deadline=$(vg_deadline 20)
# shellcheck disable=SC2086
until fds=$(ls /proc/"$pid"/fd 2>/dev/null | wc -l); [ "$fds" = "$fds_at_start" ] || vg_expired $deadline; do
  sleep 1
done
vg_expect_eq "descriptors" "$fds_at_start" "$fds"
vg_expect_no /sim/vigild.err 'Sanitizer|runtime error'
func=${faults%%[@:]*}
vg_expect_file_has /sim/faults.log "^$func "
echo "--- injected: $(wc -l < /sim/faults.log) faults; $(sort /sim/faults.log | awk '{print $1, $2, $4}' | uniq -c | tr '\n' ';')"
vg_finish
