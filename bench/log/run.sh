#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the run-log benchmark inside the device sandbox against a built tree:
#   1. CPU time per line of LOG_Write, of LOG_Write without the message
#      formatting, of the hand-written five-call floor and of a dropped line,
#      interleaved rounds, medians and ratios to the floor; heap allocations;
#   2. user-space instructions per line of each under callgrind (the
#      kernel's share of each system call is not counted there).
# The benchmark runs without the sandbox's preloads (time acceleration and
# the device stand-ins), which the device does not have either.
# usage: bench/log/run.sh [BUILD_DIR] [ROUNDS] [CALLGRIND_LINES]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=$(cd "${1:-$here/../../build}" && pwd)
rounds=${2:-15}
lines=${3:-20000}
bench=$build/bench/log_bench
[ -x "$bench" ] || { echo "run.sh: no $bench: build the default preset first" >&2; exit 2; }

inside=$(cat <<'SCRIPT'
set -euo pipefail
bench=$1 rounds=$2 lines=$3
env -u LD_PRELOAD -u FAKETIME "$bench" "$rounds"
if command -v valgrind >/dev/null; then
  echo "user-space instructions per line (callgrind, $lines lines each):"
  out=/tmp/log_bench.callgrind
  env -u LD_PRELOAD -u FAKETIME valgrind --tool=callgrind --callgrind-out-file="$out" \
    --collect-atstart=no --toggle-collect=RunLines --toggle-collect=RunUnformatted \
    --toggle-collect=RunFloor --toggle-collect=RunDropped \
    "$bench" --callgrind "$lines" >/dev/null 2>&1
  callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null |
    awk -v n="$lines" '
      { if (!match($0, /Run(Lines|Unformatted|Floor|Dropped)[ (]/)) next
        fn = substr($0, RSTART, RLENGTH - 1); if (fn in ir) next
        v = $1; gsub(",", "", v); ir[fn] = v }
      END { split("RunLines RunUnformatted RunFloor RunDropped", order, " ")
            for (i = 1; i <= 4; i++) { fn = order[i]
              printf "  %-15s %8.0f", fn, ir[fn] / n
              if (fn != "RunFloor" && fn != "RunDropped" && ir["RunFloor"] > 0) printf "  %5.2fx the floor", ir[fn] / ir["RunFloor"]
              printf "\n" } }'
else
  echo "valgrind is missing: no instruction counts (apt-get install valgrind)"
fi
SCRIPT
)
"$here/../../sim/sandbox" --build "$build" -- bash -c "$inside" inside "$bench" "$rounds" "$lines"
