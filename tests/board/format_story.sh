# SPDX-License-Identifier: MIT
# Two formats in one boot. First the reader of vigild's standard output
# goes away, and fosk asks for a format of the card: mkdosfs, which prints
# to that output too, must still format it ("ok"). Then the card is pulled
# (its slot's driver let go, so /dev/mmcblk0 disappears) and fosk asks
# again: "fail", with the reason in the run log.
answers() { grep -c 'format /dev/mmcblk0: ' /tmp/fosk.out 2>/dev/null; }
wait_answers() {  # count, device seconds
  local deadline=$(($(uptime_s) + $2))
  until [ "$(answers)" -ge "$1" ]; do
    if [ "$(uptime_s)" -ge "$deadline" ]; then event "story: gave up waiting for answer $1"; return 1; fi
    sleep 0.2
  done
}
wait_for 'first heartbeat sent' /tmp/fosk.out 60
kill "$(cat /tmp/vigild-reader.pid)"
event "story: the reader of vigild's standard output is gone"
tell_fosk "format /dev/mmcblk0"
wait_answers 1 120
pid=$(vigild_pid)
event "vigild: standard output $(readlink /proc/$pid/fd/1), standard error $(readlink /proc/$pid/fd/2)"
fsck.fat -n /dev/mmcblk0 > /tmp/fsck-sd.out 2>&1
# The board made the card with the label SDCARD; a fresh format has none.
event "sd: fsck.fat -n /dev/mmcblk0: exit $?, label '$(dd if=/dev/mmcblk0 bs=1 skip=71 count=11 2>/dev/null)'"

umount /sd 2>/dev/null
for driver in /sys/bus/amba/drivers/mmci*; do
  for dev in "$driver"/*; do
    [ -L "$dev" ] && [ "${dev##*/}" != module ] && echo "${dev##*/}" > "$driver/unbind"
  done
done
n=0
while [ -e /dev/mmcblk0 ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
event "sd: card pulled, /dev/mmcblk0 $([ -e /dev/mmcblk0 ] && echo still there || echo gone)"
tell_fosk "format /dev/mmcblk0"
wait_answers 2 120
event "vigild: $([ -n "$(vigild_pid)" ] && echo running || echo gone)"
power_off
