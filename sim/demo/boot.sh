#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One boot of the demo device; runs inside the sandbox. Starts vigild as the
# device's init would, then plays the part of the world around it:
#   boot 1  fosk beats, asks for a format, hangs at +40 s, dies at +100 s;
#           vigild's keep-alive miss at the limit reboots the device, which
#           ends it.
#   boot 2  fosk runs healthy; the boot ends at +160 s, after the monitor
#           has found it (or, with --shell, a shell opens inside the device).
# Every event is stamped with the device time.
set -u
boot=${1:?usage: boot.sh 1|2 [--shell]}
shell=${2:-}
stamp=$VIGIL_SOURCE/sim/demo/stamp
# shellcheck source=/dev/null
. "$VIGIL_BUILD/vigil-settings.sh"
boot_s=$(date +%s)
echo "$boot" > /sim/boot
echo "$boot_s boot $boot" >> /sim/timeline
fosk_out=/sim/fosk-boot$boot.out

"$VIGIL_BUILD/bin/vigild" 2>&1 | "$stamp" > "/sim/vigild-boot$boot.out" &

at() { while [ "$(date +%s)" -lt $((boot_s + $1)) ]; do sleep 1; done; }
await() {  # ERE, device seconds
  local deadline=$(($(date +%s) + $2))
  until grep -q -E -e "$1" "$fosk_out" 2>/dev/null; do
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "$(date +%s) story: gave up waiting for '$1'" >> /sim/timeline
      return 1
    fi
    sleep 1
  done
}
tell() { echo "$1" > /sim/fosk.ctl; echo "$(date +%s) story: fosk is told '$1'" >> /sim/timeline; }

if [ "$boot" = 1 ]; then
  await 'first heartbeat sent' 60
  tell "format $VIGIL_SD_DEVICE"
  await "format $VIGIL_SD_DEVICE: " 120
  at 40; tell hang
  at 100; tell exit
  # vigild's keep-alive reboot ends the device long before this.
  at 600
  echo "$(date +%s) story: no reboot by +600 s" >> /sim/timeline
  exit 1
fi

await 'first heartbeat sent' 60
if [ "$shell" = --shell ]; then
  echo "A shell inside the running device (vigild and fosk are running). Files: $VIGIL_RUNLOG_PATH, /sim. Leave with 'exit'."
  bash -i
  exit 0
fi
at 160
echo "$(date +%s) story: fosk still healthy, found at every monitor check; the demo powers the device off" >> /sim/timeline
exit 0
