#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigild's footprint: stripped sizes of the armhf binaries (dynamic and
# static), then the memory of a host vigild at rest in its steady state:
# inside the sandbox, past the 120 s start-up pause and after several
# monitor checks, each a whole scan of a process table with 1,000 extra
# processes (no fosk, so no check stops early). Private_Dirty is given in
# total and per mapping.
#
# Time runs 40x faster, so vigild carries the sandbox's preloaded stand-ins
# (libfaketime, which brings libm, and the device stub); their mappings are
# listed and taken out of "vigild's own". --real-time runs vigild without
# them at the device's own pace (about 2.5 minutes), the figure a device sees.
#
# usage: bench/footprint.sh [--memory-only] [--real-time] [HOST_BUILD]   (default build/)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
sizes=1
real_time=0
while [ $# -gt 0 ]; do
  case "$1" in
    --memory-only) sizes=0; shift ;;
    --real-time) real_time=1; shift ;;
    *) break ;;
  esac
done
host=${1:-build}
extra_procs=1000
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "$sizes" = 1 ]; then
  for kind in dynamic static; do
    static=OFF; [ "$kind" = static ] && static=ON
    cmake -S . -B "$work/$kind" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DVIGIL_STATIC=$static -DBUILD_TESTING=OFF -DVIGIL_BUILD_BENCH=OFF >/dev/null
    cmake --build "$work/$kind" -j "$(nproc)" >/dev/null
    for b in vigild vigilctl; do
      arm-linux-gnueabihf-strip -o "$work/$b.$kind" "$work/$kind/bin/$b"
      printf 'armhf %-8s %-7s stripped: %8d bytes\n' "$b" "$kind" "$(stat -c %s "$work/$b.$kind")"
    done
  done
fi

# A binary just built sits in dirty page cache, and its pages would count as
# vigild's Private_Dirty until the kernel writes them back.
sync "$host/bin/vigild"

speed=40 launch=""
if [ "$real_time" = 1 ]; then speed=1 launch="env -u LD_PRELOAD"; fi

# Inside the device: idle processes, a start script that starts nothing,
# vigild, then the smaps once the monitor has made its first five checks.
sim/sandbox --build "$host" --speed "$speed" -- env EXTRA="$extra_procs" LAUNCH="$launch" bash -c '
  . "$VIGIL_SOURCE/sim/testlib.sh"
  printf "#!/bin/sh\nexit 0\n" > /appfs/sh/fosk_start.sh
  idle=()
  for ((i = 0; i < EXTRA; i++)); do sleep infinity & idle+=($!); done
  $LAUNCH "$VG_BIN/vigild" >/sim/vigild.out 2>&1 &
  pid=$!
  vg_wait_count "$VG_RUNLOG" "fosk can not find" 5 400 || exit 1
  echo "host vigild at rest: $(ls -d /proc/[0-9]* | wc -l) processes, after 5 whole scans of them"
  grep -E "^(VmRSS|Threads)" /proc/$pid/status | sed "s/^/  /"
  grep -E "^(Pss|Private_Clean|Private_Dirty)" /proc/$pid/smaps_rollup | sed "s/^/  /"
  echo "  Private_Dirty per mapping (an anonymous mapping right after a library is its .bss):"
  awk -v stubs="libfaketime|libm[.]so|libvigil_devstub" "
    /^[0-9a-f]+-[0-9a-f]+ / {
      split(\$1, r, \"-\"); start = r[1]; name = (NF >= 6) ? \$6 : \"\"
      if (name == \"\" && start == lastEnd) owner = lastOwner; else owner = (name == \"\") ? \"anon\" : name
      lastEnd = r[2]; lastOwner = owner; range = \$1 \" \" \$2
    }
    /^Private_Dirty:/ && \$2 > 0 {
      stub = owner ~ stubs
      printf \"  %6d kB  %-34s %s%s\n\", \$2, range, owner, stub ? \"  (sandbox stand-in)\" : \"\"
      total += \$2; if (stub) stand += \$2
    }
    END { printf \"  %6d kB  total; vigild'"'"'s own without the stand-ins: %d kB\n\", total, total - stand }
  " /proc/$pid/smaps
  kill $pid "${idle[@]}"'
