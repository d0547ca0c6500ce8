#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One boot of the demo device in the sandbox, as the board's init and its
# story helpers do it there: vigild started as the device's init would
# (boot 0, the last power-off, runs no services), its output and fosk's
# stamped as events, then the story's boot (sim/demo/story.sh).
#
# usage: sandbox.sh BOOT [--shell]      inside the sandbox
#        sandbox.sh stamp SOURCE [FILE]  each line read becomes the event
#                                        "SECONDS SOURCE: line", and is
#                                        appended as it is to FILE
set -u
# shellcheck source=sim/testlib.sh
. "$VIGIL_SOURCE/sim/testlib.sh"
PATH=$VIGIL_BUILD/bin:$PATH
readonly events=/sim/events

if [ "${1:-}" = stamp ]; then
  read -r at _ < /sim/boot-at
  while IFS= read -r line; do
    echo "$(( $(date +%s) - at )) $2: $line" >> "$events"
    [ -z "${3:-}" ] || echo "$line" >> "$3"
  done
  exit 0
fi
boot=${1:?usage: sandbox.sh BOOT [--shell]}
shell=${2:-}

# The story's words are the board's (rootfs/etc/board/story.sh), but for
# what this machine does its own way: the time since vigild's start, events
# into /sim/events, and a power-off that ends the sandbox.
# shellcheck source=sim/board/rootfs/etc/board/story.sh
. "$VIGIL_SOURCE/sim/board/rootfs/etc/board/story.sh"
uptime_s() { vg_uptime; }
event() { echo "$(uptime_s) $*" >> "$events"; }
power_off() { event "story: power off"; exit 0; }
# The sandbox's clocks and card are the host's recordings: sim/demo.sh reads them.
story_clock() { :; }
story_card() { :; }

# A boot begins with an empty /tmp, as the device's tmpfs does.
rm -f /tmp/fosk.out /tmp/fosk.ctl
vg_boot_mark
if [ "$boot" != 0 ]; then
  self=$VIGIL_SOURCE/sim/demo/sandbox.sh
  printf '#!/bin/sh\n"%s" /tmp/fosk.ctl 2>&1 | "%s" stamp fosk /tmp/fosk.out\n' \
    "$VIGIL_BUILD/bin/$VIGIL_APP_NAME" "$self" > "$VIGIL_APP_START"
  vigild 2>&1 | "$self" stamp vigild &
fi

if [ "$shell" = --shell ]; then
  wait_for 'first heartbeat sent' /tmp/fosk.out 60
  echo "A shell inside the running device (vigild and fosk are running). Files: $VIGIL_RUNLOG_PATH, /sim, /tmp/fosk.out. Leave with 'exit'."
  bash -i
  exit 0
fi
# shellcheck source=sim/demo/story.sh
. "$VIGIL_SOURCE/sim/demo/story.sh"
"story_boot_$boot"
