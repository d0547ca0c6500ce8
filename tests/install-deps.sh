#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building, the device sandbox and the
# tests need. Does nothing for packages that are already there. Packages of
# the device's architecture (":armhf") come through Debian's multiarch.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config     # the build
  libgtest-dev                         # unit tests (GoogleTest)
  libbenchmark-dev valgrind            # benchmarks: timings and instruction counts
  bubblewrap                           # the device sandbox: namespaces, read-only host
  faketime libfaketime                 # accelerated device time inside the sandbox
  dosfstools                           # mkdosfs formats the SD card image, fsck.fat checks it
  g++-arm-linux-gnueabihf qemu-user    # the armhf device build and running it here
  libgtest-dev:armhf                   # unit tests of the armhf build (needs no libc6:armhf, which would
                                       # shadow the cross toolchain's C library under qemu-arm)
  dpkg-dev                             # dpkg-buildflags (Debian's build flags); dpkg-shlibdeps, dpkg-deb for the packages
  lintian                              # checks the .deb packages against Debian policy
  mandoc                               # checks the man pages (mandoc -T lint)
  busybox                              # the init script is tested with BusyBox's start-stop-daemon too
  systemd                              # systemd-analyze verify checks the example unit
  stress-ng                            # the "loaded" stage keeps every core busy with it
  sysvinit-utils                       # pidof, the yardstick of the process-scan benchmark
  python3                              # ioctl and ctypes calls in the sandbox's own test
  clang libclang-rt-14-dev             # the fuzz targets: libFuzzer with ASan and UBSan
  libc6-dev-i386 lib32stdc++-12-dev    # their 32-bit build (run under qemu-i386); not gcc-multilib,
                                       # which Debian will not install beside the armhf cross compiler
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo_cmd dpkg --add-architecture armhf
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
