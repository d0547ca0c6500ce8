# SPDX-License-Identifier: MIT
# Boot 1: the hardware clock has lost its time, so vigild sets both clocks
# from the saved time file. fosk beats, asks for a format of the real card
# and gets "ok"; then it hangs (+40 s) and dies (+100 s): the monitor logs
# its absence, and at the tenth keep-alive miss vigild's "reboot" ends the
# board.
t0=$(uptime_s)
event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch) (date: $(date -u '+%Y-%m-%d %H:%M:%S'); hwclock -r: $(hwclock -r -u))"
wait_for 'first heartbeat sent' /tmp/fosk.out 60
event "sd: before the format: $(grep ' /sd ' /proc/mounts | cut -d' ' -f1-3)"
echo "written before the format" > /sd/marker.txt && sync
tell_fosk "format /dev/mmcblk0"
wait_for 'format /dev/mmcblk0: ' /tmp/fosk.out 120
event "sd: after the format: $(grep -q ' /sd ' /proc/mounts && echo still mounted || echo not mounted)"
fsck.fat -n /dev/mmcblk0 > /tmp/fsck-sd.out 2>&1
event "sd: fsck.fat -n /dev/mmcblk0: exit $?"
if mount -t vfat /dev/mmcblk0 /sd; then
  event "sd: mounted again: $(grep ' /sd ' /proc/mounts | cut -d' ' -f1-3), $(dd if=/dev/mmcblk0 bs=1 skip=82 count=5 2>/dev/null), marker file $([ -e /sd/marker.txt ] && echo kept || echo gone)"
else
  event "sd: mount after the format failed"
fi
at $((t0 + 40)); tell_fosk hang
at $((t0 + 100)); tell_fosk exit
# vigild's keep-alive reboot ends the board long before this.
at $((t0 + 600)); event "story: no reboot by +600 s"; power_off
