#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's footprint: stripped sizes of the armhf binaries (dynamic and
# static) and the memory of a running vigild at rest (host build, inside the
# sandbox, without the preloaded stand-ins so that only vigild's own pages
# count; its clock and reboot calls are harmless there).
#
# usage: bench/footprint.sh [HOST_BUILD]     (default build/)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
host=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for kind in dynamic static; do
  static=OFF; [ "$kind" = static ] && static=ON
  cmake -S . -B "$work/$kind" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
    -DCMAKE_BUILD_TYPE=MinSizeRel -DVIGIL_STATIC=$static -DVIGIL_BUILD_TESTS=OFF -DVIGIL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$work/$kind" -j "$(nproc)" >/dev/null
  for b in vigild vigilctl; do
    arm-linux-gnueabihf-strip -o "$work/$b.$kind" "$work/$kind/bin/$b"
    printf 'armhf %-8s %-7s stripped: %8d bytes\n' "$b" "$kind" "$(stat -c %s "$work/$b.$kind")"
  done
done

sim/sandbox --build "$host" -- bash -c '
  env -u LD_PRELOAD "$VIGIL_BUILD/bin/vigild" >/dev/null 2>&1 &
  pid=$!
  sleep 3
  echo "host vigild at rest (3 s after start, 3 threads, in its 120 s start-up pause):"
  grep -E "^(VmRSS|VmHWM|Threads)" /proc/$pid/status | sed "s/^/  /"
  grep -E "^(Pss|Private_Dirty|Private_Clean)" /proc/$pid/smaps_rollup | sed "s/^/  /"
  kill $pid'
