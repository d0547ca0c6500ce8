#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building, the device sandbox and the
# tests need. Does nothing for packages that are already there. Packages of
# the device's architecture (":armhf") come through Debian's multiarch.
#
# usage: tests/install-deps.sh [--demo]
#   --demo  only what sim/demo.sh needs: the host build of vigild, vigilctl,
#           fosk and the sandbox's stand-ins, and the sandbox itself
set -euo pipefail
demo_only=0
case "${1:-}" in
  "") ;;
  --demo) demo_only=1 ;;
  -h|--help) sed -n '3,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "install-deps: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
# What the demo needs: a configure of the default preset looks for
# GoogleTest even when only the daemon's targets are built.
demo_packages=(
  cmake ninja-build g++                # the build
  libgtest-dev                         # unit tests (GoogleTest)
  bubblewrap                           # the device sandbox: namespaces, read-only host
  libfaketime                          # accelerated device time inside the sandbox
  dosfstools                           # mkdosfs formats the SD card image, fsck.fat checks it
)
packages=(
  "${demo_packages[@]}"
  pkg-config                           # the consumer test builds against vigil-client.pc
  valgrind                             # benchmarks: instruction counts (callgrind)
  faketime                             # the faketime command beside the library (sim/demo.sh needs the library only)
  g++-arm-linux-gnueabihf qemu-user    # the armhf device build and running it here
  libgtest-dev:armhf                   # unit tests of the armhf build (needs no libc6:armhf, which would
                                       # shadow the cross toolchain's C library under qemu-arm)
  dpkg-dev                             # dpkg-buildflags (Debian's build flags); dpkg-shlibdeps, dpkg-deb for the packages
  lintian                              # checks the .deb packages against Debian policy
  mandoc                               # checks the man pages (mandoc -T lint)
  busybox                              # the init script is tested with BusyBox's start-stop-daemon too
  systemd                              # systemd-analyze verify checks the example unit
  stress-ng                            # the "default" stage's tests run with every core kept busy by it
  sysvinit-utils                       # pidof, the yardstick of the process-scan benchmark
  python3                              # ioctl and ctypes calls in the sandbox's own test; the Yocto recipe's expansion
  strace                               # the order of the time save's sync steps, and system calls per run-log line
  perl                                 # IPC::Msg: the channel tests make and inspect queues as another user
  clang libclang-rt-14-dev             # the fuzz targets: libFuzzer with ASan and UBSan
  libc6-dev-i386 lib32stdc++-12-dev    # their 32-bit build (run under qemu-i386); not gcc-multilib,
                                       # which Debian will not install beside the armhf cross compiler
  qemu-system-arm cpio                 # the emulated board (sim/board): the machine, its initramfs
  git make                             # dist/: release tarballs (git archive); the Buildroot package read by make
  mmdebstrap                           # a clean Debian chroot for installing and purging the packages
)
[ "$demo_only" = 0 ] || packages=("${demo_packages[@]}")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  if [ "$demo_only" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    $sudo_cmd dpkg --add-architecture armhf
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The emulated board's armhf parts come from Debian's armhf archive, unpacked
# into the board image rather than installed: the armmp kernel with its
# modules and device trees, busybox (the device's shell and tools),
# dosfstools (the device's mkdosfs and fsck.fat) and inotify-tools with its
# library (inotifywait: the board's run-log watcher sleeps until a write).
# It is Debian's dynamic busybox: the static build's shell runs its own
# applets ahead of PATH, so dosfstools' mkdosfs could never be reached by
# name. Downloaded once into VIGIL_BOARD_DEBS; sim/board/image reads them
# from there.
[ "$demo_only" = 0 ] || exit 0
board_debs=${VIGIL_BOARD_DEBS:-${XDG_CACHE_HOME:-$HOME/.cache}/vigil/board-debs}
if ! ls "$board_debs"/linux-image-*-armmp_*_armhf.deb "$board_debs"/busybox_*_armhf.deb \
        "$board_debs"/dosfstools_*_armhf.deb "$board_debs"/inotify-tools_*_armhf.deb \
        "$board_debs"/libinotifytools0_*_armhf.deb >/dev/null 2>&1; then
  sudo_cmd=""
  [ "$(id -u)" = 0 ] || sudo_cmd=sudo
  if ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "install-deps: adding the armhf architecture (packages for the emulated board)"
    $sudo_cmd dpkg --add-architecture armhf
    $sudo_cmd apt-get update -qq
  fi
  # linux-image-armmp names the current kernel package of the release.
  kernel=$(apt-cache depends linux-image-armmp:armhf | sed -n 's/^ *Depends: \(linux-image-[^:]*-armmp\).*/\1/p' | head -n 1)
  [ -n "$kernel" ] || { echo "install-deps: no armhf armmp kernel in the package lists" >&2; exit 1; }
  mkdir -p "$board_debs"
  echo "install-deps: downloading $kernel busybox dosfstools inotify-tools (armhf) into $board_debs"
  (cd "$board_debs" && apt-get download -q "$kernel:armhf" busybox:armhf dosfstools:armhf \
     inotify-tools:armhf libinotifytools0:armhf)
fi
