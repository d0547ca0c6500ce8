#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building, the device sandbox and the
# tests need. Does nothing for packages that are already there.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config     # the build
  libgtest-dev googletest              # unit tests (googletest: sources for the armhf build)
  libbenchmark-dev valgrind            # benchmarks: timings and instruction counts
  bubblewrap                           # the device sandbox: namespaces, read-only host
  faketime libfaketime                 # accelerated device time inside the sandbox
  dosfstools                           # mkdosfs formats the SD card image, fsck.fat checks it
  g++-arm-linux-gnueabihf qemu-user    # the armhf device build and running it here
  stress-ng                            # the "loaded" stage keeps every core busy with it
  sysvinit-utils                       # pidof, the yardstick of the process-scan benchmark
  python3                              # ioctl and ctypes calls in the sandbox's own test
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
