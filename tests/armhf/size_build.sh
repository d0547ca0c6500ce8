#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The device's size build (MinSizeRel, as bench/footprint.sh measures it)
# keeps the hardening that a smaller file must never cost: a position-
# independent executable whose relocated data, the GOT included, is made
# read-only after loading (GNU_RELRO with every symbol bound at start).
# Prints the stripped size, the figure the README gives.
#
# usage: size_build.sh SOURCE_DIR WORK_DIR
set -euo pipefail
src=$1
work=$2
for tool in arm-linux-gnueabihf-g++ arm-linux-gnueabihf-readelf arm-linux-gnueabihf-strip; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool missing"; exit 77; }
done

cmake -S "$src" -B "$work" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchain-armhf.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF -DVIGIL_BUILD_BENCH=OFF >/dev/null
cmake --build "$work" --target vigild >/dev/null
bin=$work/bin/vigild
arm-linux-gnueabihf-strip -o "$work/vigild.stripped" "$bin"
echo "armhf vigild MinSizeRel stripped: $(stat -c %s "$work/vigild.stripped") bytes"

fail=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; fail=1; fi
}
headers=$(arm-linux-gnueabihf-readelf -lW "$bin")
dynamic=$(arm-linux-gnueabihf-readelf -dW "$bin")
sections=$(arm-linux-gnueabihf-readelf -SW "$bin")

check "position-independent" grep -q 'FLAGS_1.*PIE' <<<"$dynamic"
check "RELRO segment" grep -q GNU_RELRO <<<"$headers"
check "bound at start" grep -qE '\(FLAGS\).*BIND_NOW' <<<"$dynamic"

# The GOT lies wholly inside the RELRO segment.
relro=$(awk '$1 == "GNU_RELRO" { print $3, $6 }' <<<"$headers")
got=$(awk '{ sub(/^ *\[ *[0-9]+\] */, "") } $1 == ".got" { print $3, $5 }' <<<"$sections")
got_in_relro() {
  [ -n "$relro" ] && [ -n "$got" ] || return 1
  read -r relro_at relro_size <<<"$relro"
  read -r got_at got_size <<<"$got"
  (( 0x$got_at >= relro_at && 0x$got_at + 0x$got_size <= relro_at + relro_size ))
}
check "GOT read-only after loading" got_in_relro
exit "$fail"
