#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds a small C application against an installed vigil, both ways an
# integrator would: with pkg-config (vigil-client.pc) and with CMake
# (find_package(vigil), vigil::client); runs each and checks the version
# it prints. Nothing of the source tree is on the include path.
#
# usage: consumer_test.sh --install BUILD_DIR     stage "cmake --install BUILD_DIR" first
#        consumer_test.sh ROOT [armhf]            an unpacked tree, e.g. a .deb's (dpkg-deb -x)
# The armhf consumer is cross-compiled and run under qemu-arm.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ "${1:-}" = --install ]; then
  root=$work/root
  DESTDIR=$root cmake --install "${2:?usage: consumer_test.sh --install BUILD_DIR}" --component dev >/dev/null
  arch=""
else
  root=$(cd "${1:?usage: consumer_test.sh ROOT [armhf]}" && pwd)
  arch=${2:-}
fi
want=$(sed -n 's/^project(vigil VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

cc=cc
run=()
cmake_args=()
if [ "$arch" = armhf ]; then
  cc=arm-linux-gnueabihf-gcc
  run=(qemu-arm -L /usr/arm-linux-gnueabihf)
  cmake_args=(--toolchain "$source_dir/cmake/toolchain-armhf.cmake")
fi

pc=$(find "$root" -name vigil-client.pc | head -n 1)
config=$(find "$root" -name vigilConfig.cmake | head -n 1)
[ -n "$pc" ] || { echo "FAIL: no vigil-client.pc under $root" >&2; exit 1; }
[ -n "$config" ] || { echo "FAIL: no vigilConfig.cmake under $root" >&2; exit 1; }
prefix=${config%/lib/*}

fail=0
check() { # WAY PROGRAM
  local got
  got=$("${run[@]}" "$2") || { echo "FAIL $1: the consumer did not run" >&2; fail=1; return; }
  if [ "$got" = "vigil $want" ]; then echo "ok   $1: $got"; else echo "FAIL $1: printed '$got', want 'vigil $want'" >&2; fail=1; fi
}

# pkg-config: the .pc file records the real prefix; the sysroot maps it
# into the staging tree, as for a device image.
flags=$(PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=$root pkg-config --cflags --libs vigil-client)
# shellcheck disable=SC2086 # the flags are words
"$cc" -std=c11 -Wall -Werror -o "$work/consumer-pc" "$here/consumer/consumer.c" $flags
check pkg-config "$work/consumer-pc"

# CMake: the package files find the rest relative to themselves.
cmake -S "$here/consumer" -B "$work/cmake" -G Ninja "${cmake_args[@]}" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_ROOT_PATH="$root" >/dev/null
cmake --build "$work/cmake" >/dev/null
check find_package "$work/cmake/consumer"
exit $fail
