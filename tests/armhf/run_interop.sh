#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs interop.sh in a device sandbox of the host build, or reports the
# test skipped (77) when the host build it borrows is not there.
# usage: run_interop.sh HOST_BUILD_DIR ARMHF_BUILD_DIR
set -euo pipefail
host=${1:?usage: run_interop.sh HOST_BUILD_DIR ARMHF_BUILD_DIR}
armhf=${2:?usage: run_interop.sh HOST_BUILD_DIR ARMHF_BUILD_DIR}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for f in "$host/bin/vigild" "$host/bin/vigilctl" "$host/lib/libvigil_devstub.so" "$armhf/bin/vigild" \
         "$armhf/bin/vigilctl"; do
  if [ ! -e "$f" ]; then
    echo "skipped: $f is missing: build the default and armhf presets first"
    exit 77
  fi
done
# vigild formats only block devices: the card is a loop device over an
# image file, which the sandbox makes and attaches (as root).
card_dir=$(mktemp -d "${TMPDIR:-/tmp}/vigil-interop.XXXXXX")
trap 'rm -rf "$card_dir"' EXIT
"$here/../../sim/sandbox" --build "$host" --loop "$card_dir/card.img" -- bash "$here/interop.sh" "$armhf"
