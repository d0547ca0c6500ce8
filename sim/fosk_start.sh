#!/bin/sh
# SPDX-License-Identifier: MIT
# Start script of the demo application (sim/devtree writes it in with the
# build's application name): vigild runs it once at boot, in the
# background. The application takes the demo's requests (hang, beat,
# format DEVICE, exit) from /sim/fosk.ctl and reports each event in
# /sim/fosk.out.
exec "$VIGIL_BUILD/bin/@VIGIL_APP_NAME@" /sim/fosk.ctl >>/sim/fosk.out 2>&1
