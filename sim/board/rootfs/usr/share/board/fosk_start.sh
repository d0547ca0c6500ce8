#!/bin/sh
# SPDX-License-Identifier: MIT
# Start script of the demo application on the board: vigild runs it once at
# boot, in the background. fosk takes the story's requests from
# /tmp/fosk.ctl; each line it prints becomes a console event stamped with
# the device time, and is kept in /tmp/fosk.out for the story.
/usr/bin/fosk /tmp/fosk.ctl 2>&1 | board-stamp fosk /tmp/fosk.out
