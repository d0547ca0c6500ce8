# SPDX-License-Identifier: MIT
# The last power-off before the story: the device saves the time, as its
# power-off path does, then the power goes off in order.
vigilctl time save > /tmp/time-save.out 2>&1
event "story: vigilctl time save: exit $? at $(date -u +%s) ($(date -u '+%Y-%m-%d %H:%M:%S UTC'))"
power_off
