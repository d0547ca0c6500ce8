# SPDX-License-Identifier: MIT
# The demo application with the real vigild, in the device sandbox: vigild
# launches fosk through the start script; fosk's heartbeats keep the device
# up, a format it asks for is answered, its hang ends in the keep-alive
# reboot, and its exit in the monitor's complaint. Device seconds.
set -u
source "$VIGIL_SOURCE/sim/testlib.sh"

readonly control=/sim/fosk.ctl out=/sim/fosk.out card=$VIGIL_SD_DEVICE
# Keep-alive: a check every period, reboot at the miss limit.
readonly kIntervalS=$VIGIL_KEEPALIVE_PERIOD_S kMissesToReboot=$VIGIL_KEEPALIVE_MISS_LIMIT

# The run log's keep-alive lines, one a line: "SECONDS cnt N" or "SECONDS reboot",
# from vigild's own stamps.
keepalive_lines() {
  vg_events | ev_events - '^runlog: .*KEEPLIVE fail (cnt [0-9]+|reboot)' |
    sed -E 's/^([^ ]+) .*KEEPLIVE fail (cnt [0-9]+|reboot).*/\1 \2/'
}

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
# Generous: at 40x a loaded host stretches the start script's launch.
vg_wait_for "$out" '^fosk: started, heartbeat every 5 s$' 120
vg_wait_for "$out" '^fosk: first heartbeat sent$' 120

vg_case "a beating fosk keeps the device up"
sleep $(( (kMissesToReboot + 2) * kIntervalS ))
vg_expect_eq "reboots while fosk beats" 0 "$(vg_count /sim/reboot.log reboot)"

vg_case "format requested by fosk"
fosk_says "format $card"
# A loop device syncs through to its image: slow on a busy host.
vg_wait_for "$out" "^fosk: format $card: ok\$" 600
if fsck.fat -n "$card" >/tmp/fsck.out 2>&1; then vg_ok; else vg_fail "no sound FAT: $(tail -n 3 /tmp/fsck.out)"; fi
fosk_says "format /tmp/no such card"
vg_wait_for "$out" '^fosk: format /tmp/no such card: fail$' 120

vg_case "a hanging fosk gets the device rebooted"
fosk_says hang
vg_wait_for "$out" '^fosk: hang: heartbeats stopped$' 60
vg_wait_for /sim/reboot.log ' reboot' $(( (kMissesToReboot + 6) * kIntervalS ))
# Misses 1 to the limit, then the reboot line; from the first miss to the
# reboot one whole interval less than the limit by vigild's own stamps
# (whole seconds, so one less).
# Later lines may still be coming: only those up to the reboot are read.
mapfile -t ka < <(keepalive_lines | sed -n '1,/ reboot$/p')
vg_expect_eq "keep-alive lines up to the reboot" \
  "$(seq -f 'cnt %g' 1 "$kMissesToReboot" | tr '\n' '|')reboot|" \
  "$(printf '%s\n' "${ka[@]}" | cut -d' ' -f2- | tr '\n' '|')"
waited=$(( ${ka[-1]%% *} - ${ka[0]%% *} ))
[ "$waited" -ge $(( (kMissesToReboot - 1) * kIntervalS - 1 )) ] && vg_ok ||
  vg_fail "reboot line $waited s after the first miss, before $((kMissesToReboot - 1)) more intervals had passed"
vg_expect_no "$VG_RUNLOG" "$VIGIL_APP_NAME can not find"

vg_case "fosk exits and the monitor notices"
fosk_says exit
vg_wait_for "$out" '^fosk: exit$' 60
vg_wait_for "$VG_RUNLOG" "$VIGIL_APP_NAME can not find" 60

vg_finish
