#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a distribution does with vigil, for the host (amd64) and the device
# (armhf): the build with Debian's flags (distro_build.sh).
# Build trees: build-distro-ARCH in the source tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=("$(dpkg-architecture -qDEB_BUILD_ARCH)" armhf)

for arch in "${archs[@]}"; do
  echo "== distro $arch"
  tests/pkg/distro_build.sh "$arch" "build-distro-$arch"
done
