#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The device's 32-bit build and the host's 64-bit build on the same queues.
# On the device the message-type word of msgsnd/msgrcv is 32 bits wide and
# a record is itself the message buffer; on the host the word is 64 bits
# wide and each side converts field by field. Both must put the same bytes
# on the queue, so each direction is tried with the real programs:
#   1. the armhf vigild under qemu-arm, served by the host's vigilctl
#      (and the host's fosk, which its start script launches);
#   2. the host's vigild, served by the armhf vigilctl under qemu-arm.
# qemu-arm passes msgsnd/msgrcv through to the host kernel, so both reach
# the sandbox's queues.
#
# usage, inside the device sandbox of the host build:
#   interop.sh ARMHF_BUILD_DIR
set -uo pipefail
source "$VIGIL_SOURCE/sim/testlib.sh"

armhf=${1:?usage: interop.sh ARMHF_BUILD_DIR}
readonly kCmdKey=$(vg_ipcs_key "$VIGIL_QUEUE_KEY_CMD")
# Real seconds: the device stand-ins do not reach into qemu-arm, so its
# guest is not accelerated. A FAT32 format of the small card takes ~1 s.
readonly kStartS=60 kCommandS=30 kFormatTimeoutS=120

# qemu-arm is a host program: the host libraries the sandbox preloads
# (device stand-ins, time acceleration) must stay out of it and of the
# armhf program it runs, so they are left out of its environment.
cat > /tmp/armhf-run <<SCRIPT
#!/bin/sh
exec env -u LD_PRELOAD qemu-arm -L /usr/arm-linux-gnueabihf "\$@"
SCRIPT
chmod +x /tmp/armhf-run
# The emulator runs under vigild's name: clients look for a process named
# vigild as the command queue's last receiver, and a process is named after
# the file it was started from.
mkdir -p /tmp/qemu-as
ln -sf "$(command -v qemu-arm)" /tmp/qemu-as/vigild
printf '#!/bin/sh\nexec env -u LD_PRELOAD /tmp/qemu-as/vigild -L /usr/arm-linux-gnueabihf %s\n' "$armhf/bin/vigild" \
  > /tmp/vigild-armhf
chmod +x /tmp/vigild-armhf

command_queue_length() { ipcs -q | awk -v key="$kCmdKey" '$1 == key { print $6 }'; }

expect_queue_drained() {
  local deadline=$(( $(vg_now) + kCommandS ))
  while [ "$(command_queue_length)" != 0 ]; do
    if [ "$(vg_now)" -ge "$deadline" ]; then
      vg_fail "vigild left $(command_queue_length) command(s) on the queue for $kCommandS s"
      return
    fi
    sleep 0.2
  done
  vg_ok
}

# Format requests end to end: an image file is a device path mkdosfs takes.
expect_format() {
  local ctl=$1 device=$2 want_reply=$3 want_status=$4 reply status
  reply=$($ctl format "$device" --timeout "$kFormatTimeoutS" 2>/tmp/format.err)
  status=$?
  vg_expect_eq "reply to the format of $device" "$want_reply" "$reply"
  vg_expect_eq "vigilctl exit status for $device ($(cat /tmp/format.err))" "$want_status" "$status"
}

phase() {
  local name=$1 daemon=$2 ctl=$3 fosk_runs=$4
  : > "$VG_RUNLOG"
  : > /sim/vigild.out
  rm -f /sim/reboot.log

  vg_case "$name: start-up"
  vg_start_daemon "$daemon"
  vg_wait_for /sim/vigild.out '^MSG_Init\.\.\.\.\.$' "$kStartS"
  # The start script's fosk is a host program whichever vigild launched it.
  vg_wait_count /sim/fosk.out '^fosk: first heartbeat sent$' "$fosk_runs" "$kStartS"

  vg_case "$name: heartbeats are taken off the queue"
  for _ in 1 2 3; do
    $ctl heartbeat || vg_fail "vigilctl heartbeat exited with $?"
  done
  expect_queue_drained

  vg_case "$name: format answered ok"
  expect_format "$ctl" "$kCard" ok 0
  vg_expect_file_has "$VG_RUNLOG" '\[msg, [0-9]+\] format sd scuess 0 [[:space:]]*$'
  if fsck.fat -n "$kCard" >/tmp/fsck.out 2>&1; then vg_ok; else
    vg_fail "the image is no sound FAT file system: $(tail -n 3 /tmp/fsck.out)"
  fi

  vg_case "$name: format answered fail"
  expect_format "$ctl" "/tmp/card;$name" fail 1

  vg_case "$name: reboot"
  $ctl reboot || vg_fail "vigilctl reboot exited with $?"
  vg_wait_for /sim/reboot.log ' reboot' "$kCommandS"
  vg_expect_file_has "$VG_RUNLOG" '\[msg, [0-9]+\] REBOOT [[:space:]]*$'

  vg_stop_daemon
}

readonly kCard=/dev/mmcblk0
if [ ! -b "$kCard" ]; then
  echo "SKIP: no block device at $kCard: the sandbox attaches a loop device as the card only when it runs as root"
  exit 77
fi
phase armhf-daemon /tmp/vigild-armhf "$VG_BIN/vigilctl" 1
phase armhf-client "$VG_BIN/vigild" "/tmp/armhf-run $armhf/bin/vigilctl" 2
vg_finish
