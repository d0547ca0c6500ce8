#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the command channel's benchmarks against a built tree:
#   1. shell command cost: MSG_System vs posix_spawn vs a close() loop, at
#      RLIMIT_NOFILE 1024 and at the hard limit (medians of 5 repetitions);
#   2. receiver idle cost: DataDeal_T vs a bare msgrcv + 100 ms sleep loop,
#      inside the device sandbox (it uses message queues).
# usage: bench/msg/run.sh [BUILD_DIR] [IDLE_SECONDS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
idle_s=${2:-60}

echo "== shell command cost"
"$build/bench/msg_spawn_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=1
echo "== receiver idle cost"
"$here/../../sim/sandbox" --build "$build" -- "$build/bench/msg_idle_bench" "$idle_s"
