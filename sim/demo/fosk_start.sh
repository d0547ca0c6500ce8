#!/bin/sh
# SPDX-License-Identifier: MIT
# The demo device's start script: the demo application, its output stamped
# with the device time, one file per boot (sim/demo.sh writes the build's
# application name in). vigild runs this once at boot, in
# the background.
"$VIGIL_BUILD/bin/@VIGIL_APP_NAME@" 2>&1 | "$VIGIL_SOURCE/sim/demo/stamp" >> "/sim/fosk-boot$(cat /sim/boot).out"
