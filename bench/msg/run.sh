#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the command channel's benchmarks against a built tree:
#   1. shell command cost: MSG_System vs posix_spawn vs a close() loop, at
#      RLIMIT_NOFILE 1024 and at the hard limit: CPU time of the caller and
#      its children per command, medians of rotated rounds (15 by default);
#   2. idle cost: the whole vigild at rest vs the bare msgrcv + 100 ms sleep
#      loop, side by side inside the device sandbox, time 10x faster
#      (the start-up pause takes 14 s; the slices another 42 s by default).
# usage: bench/msg/run.sh [BUILD_DIR] [SLICE_DEVICE_SECONDS] [SLICES] [SPAWN_ROUNDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
slice_s=${2:-60}
slices=${3:-7}
spawn_rounds=${4:-15}

echo "== shell command cost"
"$build/bench/msg_spawn_bench" "$spawn_rounds"
echo "== idle cost"
"$here/../../sim/sandbox" --build "$build" --speed 10 -- "$build/bench/msg_idle_bench" "$slice_s" "$slices"
