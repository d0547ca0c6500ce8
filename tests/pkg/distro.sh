#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a distribution does with vigil, for the host (amd64) and the device
# (armhf):
#   1. the build with Debian's flags (distro_build.sh),
#   2. the Debian packages (cpack -G DEB),
#   3. lintian on them: no errors,
#   4. a C application built against the unpacked -dev package, with
#      pkg-config and with CMake (consumer_test.sh),
#   5. the -dev packages of every architecture installed side by side
#      (Multi-Arch: same) into a scratch dpkg root: dpkg refuses a shared
#      file that differs between them,
#   6. the build machine's packages installed, asked for their init
#      script's status and purged in a clean Debian chroot (chroot_test.sh),
#   7. the Buildroot and Yocto recipes of dist/ built as those tools would
#      (tests/pkg/recipes_test.sh).
# Build trees: build-distro-ARCH in the source tree, packages in their
# packages/ folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
archs=("$@")
build_arch=$(dpkg-architecture -qDEB_BUILD_ARCH)
[ ${#archs[@]} -gt 0 ] || archs=("$build_arch" armhf)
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

if [ ${#archs[@]} -gt 1 ]; then
  echo "== distro: the -dev packages of ${archs[*]} side by side"
  root=$work/coinstall
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
  touch "$root/var/lib/dpkg/status"
  for arch in "${archs[@]}"; do dpkg --root="$root" --add-architecture "$arch"; done
  debs=()
  for arch in "${archs[@]}"; do debs+=(build-distro-"$arch"/packages/libvigil-client-dev_*.deb); done
  dpkg --root="$root" --force-depends -i "${debs[@]}" >/dev/null
  # Without Multi-Arch: same, dpkg replaces one architecture's copy by the
  # next one's without a word: each must still be there.
  for arch in "${archs[@]}"; do
    dpkg --root="$root" -l "libvigil-client-dev:$arch" | grep "^ii" ||
      { echo "distro: libvigil-client-dev:$arch is not installed beside the others" >&2; exit 1; }
  done
fi

if [[ " ${archs[*]} " == *" $build_arch "* ]]; then
  echo "== distro: the $build_arch packages in a clean chroot"
  status=0
  tests/pkg/chroot_test.sh "build-distro-$build_arch/packages" || status=$?
  [ "$status" = 0 ] || [ "$status" = 77 ]
fi

echo "== distro: the Buildroot and Yocto recipes"
tests/pkg/recipes_test.sh
