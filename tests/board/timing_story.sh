# SPDX-License-Identifier: MIT
# fosk beats from the start and is told to exit at +17 s: from then on the
# keep-alive counts misses and the monitor finds no fosk. The board ends at
# vigild's tenth keep-alive miss.
t0=$(uptime_s)
wait_for 'first heartbeat sent' /tmp/fosk.out 60
at $((t0 + 17)); tell_fosk exit
at $((t0 + 600)); event "story: no reboot by +600 s"; power_off
