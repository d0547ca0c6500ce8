#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fuzzes each target of the fuzz build (cmake --preset fuzz) for a bounded
# time, starting from its seed corpus, and prints executions per second and
# in total. A broken property, a crash or a sanitizer report fails the run,
# and the input that caused it is copied into the target's corpus folder as
# a regression case, to be committed: the normal suite replays it from then
# on. New inputs that only add coverage stay in a temporary folder. Targets
# run $FUZZ_JOBS at a time (default 2: each fuzzer keeps one core busy).
#
# usage: tests/fuzz/run.sh [SECONDS]    (default: $FUZZ_SECONDS, else 60)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
seconds=${1:-${FUZZ_SECONDS:-60}}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: SECONDS is a whole number, not '$seconds'" >&2; exit 2; }
fuzz_jobs=${FUZZ_JOBS:-2}
[[ "$fuzz_jobs" =~ ^[1-9][0-9]*$ ]] || { echo "fuzz: FUZZ_JOBS is a whole number, not '$fuzz_jobs'" >&2; exit 2; }
bin=build-fuzz/tests/fuzz
[ -x "$bin/fuzz_dispatch" ] || { echo "fuzz: build the fuzz preset first (cmake --preset fuzz)" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/vigil-fuzz.XXXXXX")
keep_work=0
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT

# dispatch32: the 32-bit layout, where the record is the message buffer.
targets=(time_record format_path dispatch dispatch32 log_line)
failed=()

# Each run is bounded from outside: libFuzzer stops a slow input by itself
# (-timeout, keeping the input), but not a process whose sanitizer runtime
# is stuck, which is how qemu-i386 now and then leaves one.
limit=$((seconds * 3 + 120))
# How many emulator faults in a row one emulated target may have: under
# load, with two targets at a time, qemu-i386 has faulted twice running.
emulator_retries=${FUZZ_EMULATOR_RETRIES:-3}
bounded() { timeout --kill-after=10 "$@"; }

# True when a failed emulated run names no input, or every input it names
# passes three emulated replays and one in the native build of the target.
emulator_fault() {
  local dir=$1 target=$2 base=$3 artifact
  for artifact in "$dir"/artifacts/*; do
    [ -f "$artifact" ] || continue
    for _ in 1 2 3; do
      bounded 120 env ASAN_OPTIONS=detect_leaks=0 qemu-i386 "$bin/fuzz_$target" "$artifact" >/dev/null 2>&1 || return 1
    done
    bounded 120 "$bin/fuzz_$base" "$artifact" >/dev/null 2>&1 || return 1
  done
}
# One target, from its seeds to its line of the table ($work/TARGET.line)
# and its exit status ($work/TARGET.status); its error report goes to
# $work/TARGET.err.
fuzz_target() {
  local target=$1 base seeds dir args seed_list run status result rate total artifact keep faults
  base=${target%32}
  seeds=tests/fuzz/corpus/$base
  dir=$work/$target
  mkdir -p "$dir/new" "$dir/artifacts"
  args=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$dir/artifacts/")
  [ -f "tests/fuzz/$base.dict" ] && args+=(-dict="tests/fuzz/$base.dict")
  if [ "$target" != "$base" ]; then
    # Under qemu-i386 the program cannot list a folder, so the seeds are
    # named one by one, and the leak checker cannot stop the world.
    seed_list=$(find "$seeds" -type f | paste -sd, -)
    run=(env ASAN_OPTIONS=detect_leaks=0 qemu-i386 "$bin/fuzz_$target" "${args[@]}" -seed_inputs="$seed_list" "$dir/new")
  else
    run=("$bin/fuzz_$target" "${args[@]}" "$dir/new" "$seeds")
  fi
  status=0
  bounded "$limit" "${run[@]}" > "$dir/log" 2>&1 || status=$?
  result=ok
  faults=0
  while [ "$status" -ne 0 ] && [ "$target" != "$base" ] && [ "$faults" -lt "$emulator_retries" ] &&
    emulator_fault "$dir" "$target" "$base"; do
    # qemu-i386 has died or hung by itself (the sanitizer runtime failing
    # one of its own checks, or a signal at an address outside the
    # program), leaving no input that fails again. That run is kept for
    # reading and the target fuzzed once more; a failure that an input
    # repeats counts at once, and so does one past the retries.
    faults=$((faults + 1))
    mv "$dir" "$dir.fault$faults"
    mkdir -p "$dir/new" "$dir/artifacts"
    touch "$work/.keep"
    status=0
    bounded "$limit" "${run[@]}" > "$dir/log" 2>&1 || status=$?
    result="ok (run again after $faults emulator fault(s); see $dir.fault*/log)"
  done
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/log" | tail -n 1)
  total=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
  if [ "$status" -ne 0 ]; then
    result="FAILED (exit $status)"
    {
      grep -E -m 5 'property broken|ERROR|SUMMARY|runtime error' "$dir/log" || tail -n 20 "$dir/log"
      for artifact in "$dir"/artifacts/*; do
        [ -f "$artifact" ] || continue
        keep=$seeds/regress-$(basename "$artifact")
        cp "$artifact" "$keep"
        echo "fuzz: $target: the input is kept as $keep; commit it with the fix"
      done
    } > "$work/$target.err" 2>&1
  fi
  printf '%-12s %10s %12s  %s\n' "$target" "${rate:-?}" "${total:-?}" "$result" > "$work/$target.line"
  echo "$status" > "$work/$target.status"
}

running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$fuzz_jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_target "$target" &
  running=$((running + 1))
done
wait
printf '%-12s %10s %12s  %s\n' target "exec/s" executions result
for target in "${targets[@]}"; do
  if [ "$(cat "$work/$target.status" 2>/dev/null)" != 0 ]; then
    failed+=("$target")
  fi
  cat "$work/$target.line" 2>/dev/null || printf '%-12s %10s %12s  %s\n' "$target" "?" "?" "FAILED (no result)"
  [ ! -s "$work/$target.err" ] || cat "$work/$target.err" >&2
done
[ ! -e "$work/.keep" ] || keep_work=1
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: every target ran $seconds s with every property holding"
