#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, from a fresh Debian 12 machine: installs what it
# needs, then builds and tests stage by stage, and stops at the first stage
# that fails.
#
# usage: tests/run-all.sh [--help] [STAGE...]
#
# stages (all of them, in this order, when none is named):
#   default  host build: unit tests, sandbox system tests, the demo story,
#            the install layout, with every core kept busy by a CPU hog the
#            whole time: a test that depends on how fast the host runs fails
#            here, not later on a busy machine ("loaded" names it too)
#   settings a host build with every device setting away from its default
#            (preset settings: another application name, other paths, keys,
#            periods); its sandbox tests, which read the values from the
#            build, so that a value written twice shows
#   asan     the suite under AddressSanitizer + UndefinedBehaviorSanitizer
#   tsan     the threaded parts (label "threads") under ThreadSanitizer
#   armhf    the device build, cross-compiled; its tests under qemu-arm
#   distro   what a distribution builds (tests/pkg/distro.sh): Release with
#            dpkg-buildflags, the .debs, lintian, consumers of the -dev package
#   fuzz     the fuzz targets (clang, libFuzzer): their corpus replayed, then
#            each fuzzed for $FUZZ_SECONDS seconds (default 60), two at a time
#   board    that build on the emulated board (sim/board): a real ARM
#            kernel under qemu-system-arm, timed in device time; two boots at
#            a time, the longest first
#
# The sandbox tests mostly wait in accelerated device time, each in its own
# namespaces, device tree and loop device: CTest runs $SANDBOX_JOBS of them
# at once (default 8 per core: the stage then lasts about as long as its
# longest test).
#
# A failing run ends with one line: the stage and the tests that failed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

all_stages=(default settings asan tsan armhf distro fuzz board)

usage() { awk 'NR >= 3 && !/^#/ { exit } NR >= 3' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }

stages=()
for arg in "$@"; do
  case "$arg" in
    -h|--help) usage; exit 0 ;;
    -*) echo "run-all: unknown option '$arg'" >&2; usage >&2; exit 2 ;;
    *)
      [ "$arg" != loaded ] || arg=default
      [[ " ${all_stages[*]} " == *" $arg "* ]] || { echo "run-all: unknown stage '$arg'" >&2; usage >&2; exit 2; }
      [[ " ${stages[*]} " == *" $arg "* ]] || stages+=("$arg") ;;
  esac
done
if [ ${#stages[@]} -eq 0 ]; then
  stages=("${all_stages[@]}")
  # A whole run's output is kept: tools/figures.sh reads the suite's times
  # from it.
  mkdir -p build
  exec > >(tee build/run-all.log) 2>&1
fi

tests/install-deps.sh

jobs=$(nproc)
sandbox_jobs=${SANDBOX_JOBS:-$((8 * jobs))}
[[ "$sandbox_jobs" =~ ^[1-9][0-9]*$ ]] || { echo "run-all: SANDBOX_JOBS is a whole number, not '$sandbox_jobs'" >&2; exit 2; }
log_dir=$(mktemp -d "${TMPDIR:-/tmp}/vigil-run-all.XXXXXX")
hog_pid=""
stop_hog() {
  if [ -n "$hog_pid" ]; then
    kill "$hog_pid" 2>/dev/null || true
    wait "$hog_pid" 2>/dev/null || true
    hog_pid=""
  fi
}
trap 'stop_hog; rm -rf "$log_dir"' EXIT

# Runs ctest with the given arguments, keeping its output to name the
# failed tests if it fails (pipefail: the pipeline fails when ctest does).
run_ctest() {
  local stage=$1
  shift
  ctest "$@" 2>&1 | tee "$log_dir/$stage.log"
}

failed_tests() {
  sed -n '/The following tests FAILED:/,$p' "$log_dir/$1.log" 2>/dev/null |
    sed -n 's/^[[:space:]]*[0-9]* - \([^ ]*\).*/\1/p' | tr '\n' ' '
}

build_preset() {
  cmake --preset "$1" -G Ninja >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

# Called as a condition, where "set -e" does not act: every step is chained.
run_stage() {
  local stage=$1 status=0
  case "$stage" in
    default)
      build_preset default || return 1
      # Every core busy with a CPU hog for the whole stage; its stress
      # workers end with it.
      stress-ng --cpu "$jobs" --timeout 3600 --quiet &
      hog_pid=$!
      run_ctest "$stage" --preset default -j "$sandbox_jobs" || status=1
      stop_hog
      return "$status"
      ;;
    asan|tsan)
      build_preset "$stage" && run_ctest "$stage" --preset "$stage" -j "$sandbox_jobs"
      ;;
    settings)
      build_preset settings && run_ctest "$stage" --preset settings -j "$sandbox_jobs"
      ;;
    distro) tests/pkg/distro.sh ;;
    fuzz)
      build_preset fuzz && run_ctest "$stage" --preset fuzz -j "$jobs" && tests/fuzz/run.sh
      ;;
    *)
      build_preset "$stage" && run_ctest "$stage" --preset "$stage" -j "$jobs"
      ;;
  esac
}

summary=()
for stage in "${stages[@]}"; do
  echo "==== stage: $stage"
  start=$SECONDS
  if ! run_stage "$stage"; then
    failed=$(failed_tests "$stage")
    echo "==== FAILED: stage $stage${failed:+: $failed}"
    exit 1
  fi
  summary+=("$stage $((SECONDS - start))s")
done
echo "==== all stages passed: ${summary[*]}"
