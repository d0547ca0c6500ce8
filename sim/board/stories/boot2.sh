# SPDX-License-Identifier: MIT
# Boot 2: the same disks, the hardware clock valid; fosk runs healthy until
# the monitor has found it at its checks (+160 s).
t0=$(uptime_s)
event "clock: system $(date -u +%s) hardware $(cat /sys/class/rtc/rtc0/since_epoch) (date: $(date -u '+%Y-%m-%d %H:%M:%S'))"
wait_for 'first heartbeat sent' /tmp/fosk.out 60
at $((t0 + 160))
event "story: /appfs kept boot 1's run log: $(grep -c 'KEEPLIVE fail reboot' /appfs/flog/runlog) reboot line(s)"
event "story: fosk still healthy; the story powers the board off"
power_off
