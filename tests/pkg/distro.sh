#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a distribution does with vigil, for the host (amd64) and the device
# (armhf):
#   1. the build with Debian's flags (distro_build.sh),
#   2. the Debian packages (cpack -G DEB),
#   3. lintian on them: no errors,
#   4. a C application built against the unpacked -dev package, with
#      pkg-config and with CMake (consumer_test.sh).
# Build trees: build-distro-ARCH in the source tree, packages in their
# packages/ folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=("$(dpkg-architecture -qDEB_BUILD_ARCH)" armhf)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for arch in "${archs[@]}"; do
  build=build-distro-$arch
  echo "== distro $arch: build"
  tests/pkg/distro_build.sh "$arch" "$build"

  echo "== distro $arch: packages"
  rm -rf "$build/packages"
  (cd "$build" && cpack -G DEB >/dev/null)
  for deb in "$build"/packages/*.deb; do
    echo "$(basename "$deb"): $(stat -c %s "$deb") bytes; Depends: $(dpkg-deb -f "$deb" Depends)"
  done

  echo "== distro $arch: lintian"
  lintian --fail-on error --display-level '>=warning' "$build"/packages/*.deb

  echo "== distro $arch: consumers of the -dev package"
  dpkg-deb -x "$build"/packages/libvigil-client-dev_*.deb "$work/$arch"
  tests/pkg/consumer_test.sh "$work/$arch" "$arch"
done
