# SPDX-License-Identifier: MIT
# The demo application with the real vigild, in the device sandbox: vigild
# launches fosk through the start script; fosk's heartbeats keep the device
# up, a format it asks for is answered, its hang ends in the keep-alive
# reboot, and its exit in the monitor's complaint. Device seconds.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

readonly control=/sim/fosk.ctl out=/sim/fosk.out card=/dev/mmcblk0
# Keep-alive: a check every 20 s, reboot at the tenth missed interval.
readonly kIntervalS=20 kMissesToReboot=10

fosk_says() {  # CONTROL-LINE: handed over whole, as an operator's echo would
  echo "$1" > "$control.new" && mv "$control.new" "$control"
}

# vigild formats only block devices: the sandbox binds a loop device as the
# card when it runs as root.
if [ ! -b "$card" ]; then
  echo "SKIP: no block device at $card: the sandbox attaches a loop device as the card only when it runs as root"
  exit 77
fi
vg_start_daemon

vg_case "fosk starts and beats"
vg_wait_for "$out" '^fosk: started, heartbeat every 5 s$' 30
vg_wait_for "$out" '^fosk: first heartbeat sent$' 30

vg_case "a beating fosk keeps the device up"
sleep $(( (kMissesToReboot + 2) * kIntervalS ))
vg_expect_eq "reboots while fosk beats" 0 "$(vg_count /sim/reboot.log reboot)"

vg_case "format requested by fosk"
fosk_says "format $card"
# A loop device syncs through to its image: slow on a busy host.
vg_wait_for "$out" "^fosk: format $card: ok\$" 600
if fsck.fat -n "$card" >/tmp/fsck.out 2>&1; then vg_ok; else vg_fail "no sound FAT: $(tail -n 3 /tmp/fsck.out)"; fi
fosk_says "format /tmp/no such card"
vg_wait_for "$out" '^fosk: format /tmp/no such card: fail$' 60

vg_case "a hanging fosk gets the device rebooted"
fosk_says hang
vg_wait_for "$out" '^fosk: hang: heartbeats stopped$' 30
hung_at=$(vg_now)
vg_wait_for /sim/reboot.log ' reboot' $(( (kMissesToReboot + 3) * kIntervalS ))
waited=$(( $(vg_now) - hung_at ))
# Ten whole intervals without a beat, less the one the hang began in.
[ "$waited" -ge $(( (kMissesToReboot - 1) * kIntervalS )) ] && vg_ok ||
  vg_fail "rebooted $waited s after the hang, before ten intervals had passed"
vg_expect_no "$VG_RUNLOG" 'fosk can not find'

vg_case "fosk exits and the monitor notices"
fosk_says exit
vg_wait_for "$out" '^fosk: exit$' 30
vg_wait_for "$VG_RUNLOG" 'fosk can not find' 30

vg_finish
