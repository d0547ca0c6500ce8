# SPDX-License-Identifier: MIT
# What only the board shows in the demo story (sim/demo/story.sh): its two
# clocks as the system reads them, and its card's mounts around the format.
story_clock() {
  event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch) (date: $(date -u '+%Y-%m-%d %H:%M:%S'); hwclock -r: $(hwclock -r -u))"
}

story_card() {
  case $1 in
  before)
    event "sd: before the format: $(grep ' /sd ' /proc/mounts | cut -d' ' -f1-3)"
    echo "written before the format" > /sd/marker.txt && sync
    ;;
  after)
    event "sd: after the format: $(grep -q ' /sd ' /proc/mounts && echo still mounted || echo not mounted)"
    if mount -t vfat /dev/mmcblk0 /sd; then
      event "sd: mounted again: $(grep ' /sd ' /proc/mounts | cut -d' ' -f1-3), marker file $([ -e /sd/marker.txt ] && echo kept || echo gone)"
    else
      event "sd: mount after the format failed"
    fi
    ;;
  esac
}
