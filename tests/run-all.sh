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
#            the install layout, with every core kept busy the whole time: a
#            test that depends on how fast the host runs fails here, not
#            later on a busy machine ("loaded" names it too). The load is
#            the build of the later stages' trees, then a CPU hog
#            (stress-ng) once those are built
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
#            each fuzzed for $FUZZ_SECONDS seconds (default 20 here, 60 when
#            tests/fuzz/run.sh runs alone), two at a time
#   board    the device build on the emulated board (sim/board): a real ARM
#            kernel under qemu-system-arm, timed in device time; two boots at
#            a time, the longest first
#
# The sandbox tests mostly wait in accelerated device time, each in its own
# namespaces, device tree and loop device: CTest runs $SANDBOX_JOBS of them
# at once (default 8 per core: the stage then lasts about as long as its
# longest test).
#
# The trees of the later stages are built in the background from the
# default stage's tests on (one build at a time, in stage order); each
# stage waits for its own tree, builds it again (nothing left to do, or the
# error shown), then tests. The board's boots start in the background as
# soon as its tree is built: its clock counts the board's instructions, not
# the host's seconds, so the stages beside it change how long it runs, not
# what it measures; its stage then shows their outcome.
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
hog_pid="" builder_pid="" chroot_pid="" board_pid=""
# Ends a background job of this run (its process group first: the builder
# has one of its own, so its compilers end too) and waits for it. Every
# step succeeds: under "set -e" a failing one would end the EXIT trap early,
# with status 1 after a green run.
stop_job() {
  [ -n "$1" ] || return 0
  kill -- "-$1" 2>/dev/null || kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
trap 'stop_job "$hog_pid"; stop_job "$builder_pid"; stop_job "$chroot_pid"; stop_job "$board_pid"; rm -rf "$log_dir"' EXIT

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

# The presets of the stages after "default" that build a tree of their own.
later_presets() {
  local stage after=0
  for stage in "${stages[@]}"; do
    case "$stage" in
      default) after=1 ;;
      settings|asan|tsan|armhf|fuzz|board) [ "$after" = 0 ] || echo "$stage" ;;
    esac
  done
}

# Builds the given presets one after the other in the background, each
# with one more job than cores so that no core idles while a job links;
# "$log_dir/built-PRESET" appears when a preset's build has ended. In a
# session of its own, so that stopping it ends the compilers too.
start_builder() {
  [ $# -gt 0 ] || return 0
  setsid bash -c '
    log_dir=$1 jobs=$2
    shift 2
    for preset in "$@"; do
      { cmake --preset "$preset" -G Ninja && cmake --build --preset "$preset" -j "$jobs"; } \
        > "$log_dir/build-$preset.log" 2>&1
      touch "$log_dir/built-$preset"
    done' builder "$log_dir" "$((jobs + 1))" "$@" &
  builder_pid=$!
}

# A stage's own build: after the background builder has ended that tree,
# never beside it in the same tree.
build_stage() {
  while [ -n "$builder_pid" ] && [ ! -e "$log_dir/built-$1" ] && kill -0 "$builder_pid" 2>/dev/null; do
    sleep 1
  done
  build_preset "$1"
}

# The board's stage in the background, from the moment its tree is built;
# in a session of its own, so that stopping it ends its boots too. Its
# output and status wait in "$log_dir/board.log" and "board.status".
start_board() {
  setsid bash -c "$(declare -f build_preset build_stage)"'
    log_dir=$1 jobs=$2 builder_pid=$3 status=0
    { build_stage board && ctest --preset board -j "$jobs"; } > "$log_dir/board.log" 2>&1 || status=1
    echo "$status" > "$log_dir/board.status"' board "$log_dir" "$jobs" "$builder_pid" &
  board_pid=$!
}

# Called as a condition, where "set -e" does not act: every step is chained.
run_stage() {
  local stage=$1 status=0
  case "$stage" in
    default)
      build_preset default || return 1
      # Every core busy for the whole stage: first with the later stages'
      # builds, then with a CPU hog (its stress workers end with it).
      mapfile -t later < <(later_presets)
      start_builder "${later[@]}"
      [ -z "$builder_pid" ] || [[ " ${later[*]} " != *" board "* ]] || start_board
      (
        while [ -n "$builder_pid" ] && kill -0 "$builder_pid" 2>/dev/null; do sleep 1; done
        exec stress-ng --cpu "$jobs" --timeout 3600 --quiet
      ) &
      hog_pid=$!
      run_ctest "$stage" --preset default -j "$sandbox_jobs" || status=1
      stop_job "$hog_pid"
      hog_pid=""
      return "$status"
      ;;
    settings|asan|tsan)
      build_stage "$stage" && run_ctest "$stage" --preset "$stage" -j "$sandbox_jobs"
      ;;
    distro)
      wait "$chroot_pid" || rm -f "$chroot_tarball"
      chroot_pid=""
      VIGIL_CHROOT_TARBALL=$chroot_tarball tests/pkg/distro.sh
      ;;
    fuzz)
      build_stage fuzz && run_ctest "$stage" --preset fuzz -j "$jobs" &&
        FUZZ_SECONDS=${FUZZ_SECONDS:-20} tests/fuzz/run.sh
      ;;
    board)
      if [ -n "$board_pid" ]; then
        wait "$board_pid" || true
        board_pid=""
        cat "$log_dir/board.log"
        [ "$(cat "$log_dir/board.status" 2>/dev/null)" = 0 ]
      else
        build_stage board && run_ctest board --preset board -j "$jobs"
      fi
      ;;
    *)
      build_stage "$stage" && run_ctest "$stage" --preset "$stage" -j "$jobs"
      ;;
  esac
}

# The distro stage's clean Debian root is downloaded from the start, while
# the builds keep the cores busy; the stage makes its own if this failed.
chroot_tarball=""
if [[ " ${stages[*]} " == *" distro "* ]]; then
  chroot_tarball=$log_dir/clean-root.tar
  tests/pkg/chroot_test.sh --make-root "$chroot_tarball" > "$log_dir/clean-root.log" 2>&1 &
  chroot_pid=$!
fi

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
