#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the run-log benchmark inside the device sandbox against a built tree:
#   1. time per line: LOG_Write, the floor of its system calls by hand, a
#      dropped line and a bare write, in interleaved repetitions; heap
#      allocations per line; the ratios LOG_Write / floor of the least real
#      and CPU times of the repetitions;
#   2. instructions per line under callgrind (user space only: the kernel's
#      share of each system call is not counted).
# The benchmark runs without the sandbox's preloads (time acceleration and
# the device stand-ins), which the device does not have either.
# usage: bench/log/run.sh [BUILD_DIR] [REPETITIONS] [CALLGRIND_LINES]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
repetitions=${2:-10}
lines=${3:-20000}
bench=$build/bench/log_bench
[ -x "$bench" ] || { echo "run.sh: no $bench: build the default preset first" >&2; exit 2; }

inside=$(cat <<'SCRIPT'
set -euo pipefail
bench=$1 repetitions=$2 lines=$3
echo "== time per line"
env -u LD_PRELOAD -u FAKETIME "$bench" --benchmark_repetitions="$repetitions" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
if command -v valgrind >/dev/null; then
  echo "== instructions per line (callgrind, $lines lines each)"
  out=/tmp/log_bench.callgrind
  env -u LD_PRELOAD -u FAKETIME valgrind --tool=callgrind --callgrind-out-file="$out" \
    --collect-atstart=no --toggle-collect=RunLogLines --toggle-collect=RunFloorLines \
    "$bench" --callgrind "$lines" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes "$out" 2>/dev/null |
    awk -v n="$lines" '/RunLogLines|RunFloorLines/ { gsub(",", "", $1); name = $0; sub(/.*(RunLogLines|RunFloorLines).*/, "", name);
         match($0, /Run(Log|Floor)Lines/); fn = substr($0, RSTART, RLENGTH);
         if (!(fn in seen)) { seen[fn] = 1; ir[fn] = $1; printf "%-14s %10.0f instructions per line\n", fn, $1 / n } }
      END { if (ir["RunFloorLines"] > 0) printf "ratio          %10.2f\n", ir["RunLogLines"] / ir["RunFloorLines"] }'
else
  echo "== valgrind is missing: no instruction counts (apt-get install valgrind)"
fi
SCRIPT
)
"$here/../../sim/sandbox" --build "$build" -- bash -c "$inside" inside "$bench" "$repetitions" "$lines"
