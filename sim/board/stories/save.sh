# SPDX-License-Identifier: MIT
# The last power-off before the story: the device saves the time, as its
# power-off path does, then the power goes off in order.
vigilctl time save > /tmp/time-save.out 2>&1
rc=$?
# The record's own time, as the save printed it: the clock read after the
# save may already be a second or more past it.
saved_at=$(date -u -d "$(sed -n 's/^saved \(.*\) to .*/\1/p' /tmp/time-save.out)" +%s 2>/dev/null)
event "story: vigilctl time save: exit $rc at ${saved_at:-none} ($(date -u '+%Y-%m-%d %H:%M:%S UTC'))"
power_off
