#!/bin/sh
# SPDX-License-Identifier: MIT
# Start script of the demo application: vigild runs it once at boot, in the
# background. fosk takes the demo's requests (hang, beat, format DEVICE,
# exit) from /sim/fosk.ctl and reports each event in /sim/fosk.out.
exec "$VIGIL_BUILD/bin/fosk" /sim/fosk.ctl >>/sim/fosk.out 2>&1
