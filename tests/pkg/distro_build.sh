#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds vigil as a Debian package build does: Release, the compiler and
# linker flags of dpkg-buildflags (hardening included), installed under /usr,
# without the tests; warnings are errors here, so a warning that only these
# flags bring out (fortified libc calls, format checks) fails CI.
#
# usage: distro_build.sh ARCH BUILD_DIR [CMAKE_OPTION...]
#   ARCH is a Debian architecture: the host's (amd64) or armhf, which is
#   cross-compiled with cmake/toolchain-armhf.cmake.
set -euo pipefail
arch=${1:?usage: distro_build.sh ARCH BUILD_DIR [CMAKE_OPTION...]}
build=${2:?usage: distro_build.sh ARCH BUILD_DIR [CMAKE_OPTION...]}
shift 2
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

host_arch=$(dpkg-architecture -qDEB_BUILD_ARCH)
toolchain=()
case "$arch" in
  "$host_arch") ;;
  armhf) toolchain=(--toolchain "$source_dir/cmake/toolchain-armhf.cmake") ;;
  *) echo "distro_build: no toolchain for architecture '$arch'" >&2; exit 2 ;;
esac

# The flags Debian builds $arch with; "hardening=+all" adds PIE and
# immediate binding, which lintian looks for. CMake reads CFLAGS, CXXFLAGS
# and LDFLAGS from the environment at the first configure, but not CPPFLAGS
# (-D_FORTIFY_SOURCE=2), so that goes into the other two.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-architecture -a"$arch" -f -c dpkg-buildflags --export=sh 2>/dev/null)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS

# Libraries go to Debian's multiarch folder, as debhelper puts them.
multiarch=$(dpkg-architecture -a"$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)

rm -rf "$build"
cmake -S "$source_dir" -B "$build" -G Ninja "${toolchain[@]}" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$multiarch" \
  -DBUILD_TESTING=OFF -DVIGIL_WERROR=ON "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "distro_build: $arch build passed with dpkg-buildflags: CFLAGS=$CFLAGS LDFLAGS=$LDFLAGS"
