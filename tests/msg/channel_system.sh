# SPDX-License-Identifier: MIT
# The command channel inside the real vigild, in the device sandbox: the
# worker threads' names, the start-up banner, heartbeats kept out of the
# run log, the REBOOT line written before "reboot" runs, and a command
# queue that someone removes.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

ctl=$VIGIL_BUILD/bin/vigilctl
# A "reboot" first on vigild's PATH that keeps the run log as it stands when
# the command starts, then hands over to the sandbox's recorder.
wrap=/tmp/msg-bin
mkdir -p "$wrap"
cat > "$wrap/reboot" <<SH
#!/bin/sh
cp "$VIGIL_RUNLOG_PATH" /sim/runlog-at-reboot
exec /usr/local/sbin/reboot "\$@"
SH
chmod +x "$wrap/reboot"
# An application that sends nothing of its own (its name keeps the
# monitor quiet).
vg_silent_app

PATH=$wrap:$PATH vg_start_daemon

vg_case "worker threads"
deadline=$(vg_deadline 30)
until names=$(cat /proc/"$VG_DAEMON_PID"/task/*/comm 2>/dev/null) &&
      grep -qx DataDeal_T <<<"$names" && grep -qx CheckProcess_T <<<"$names"; do
  # shellcheck disable=SC2086
  ! vg_expired $deadline || break
  sleep 1
done
vg_expect_eq "DataDeal_T threads" 1 "$(grep -cx DataDeal_T <<<"$names")"
vg_expect_eq "CheckProcess_T threads" 1 "$(grep -cx CheckProcess_T <<<"$names")"
vg_expect_eq "threads in all" 3 "$(wc -l <<<"$names")"

vg_case "start-up banner"
vg_wait_for /sim/vigild.out '^MSG_Init\.\.\.\.\.$' 10

vg_case "heartbeats stay out of the run log"
for _ in 1 2 3 4 5; do "$ctl" heartbeat || vg_fail "vigilctl heartbeat failed"; done
"$ctl" reboot || vg_fail "vigilctl reboot failed"
vg_wait_for /sim/reboot.log ' reboot' 30
vg_expect_no "$VG_RUNLOG" 'MSG_CMD_KEEPLIVE|MSG_DataParse'

vg_case "REBOOT logged before reboot runs"
vg_expect_file_has /sim/runlog-at-reboot '\[msg, [0-9]+\] REBOOT $'
vg_expect_eq "reboot runs" 1 "$(vg_count /sim/reboot.log ' reboot')"

vg_case "command queue removed"
ipcrm -Q "$VIGIL_QUEUE_KEY_CMD"
vg_wait_for "$VG_RUNLOG" 'lost, errno' 30
# Fifty polls later still one line: the loss is not logged at the poll rate.
sleep 5
vg_expect_eq "lines on the loss" 1 "$(vg_count "$VG_RUNLOG" 'lost, errno')"
vg_wait_for "$VG_RUNLOG" 'Creat queue id:[0-9]' 10
"$ctl" reboot || vg_fail "vigilctl reboot failed"
vg_wait_count /sim/reboot.log ' reboot' 2 30

vg_finish
