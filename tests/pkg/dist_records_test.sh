#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the Buildroot package and the Yocto recipe of dist/ record about the
# tree matches it: the licence file's hashes (Buildroot's vigil.hash,
# Yocto's LIC_FILES_CHKSUM; a wrong one stops their builds) and the version.
set -euo pipefail
source_dir=${1:?usage: dist_records_test.sh SOURCE_DIR VERSION}
version=${2:?usage: dist_records_test.sh SOURCE_DIR VERSION}
br=$source_dir/dist/buildroot/package/vigil
bb=$source_dir/dist/yocto/recipes-core/vigil/vigil.bb
fail=0
# check WHAT RECORDED ACTUAL
check() {
  if [ -n "$2" ] && [ "$2" = "$3" ]; then echo "ok   $1: $2"
  else echo "FAIL $1: recorded '$2', the tree has '$3'"; fail=1; fi
}
check "Buildroot vigil.hash, sha256 of LICENSE" \
  "$(awk '$1 == "sha256" && $3 == "LICENSE" { print $2 }' "$br/vigil.hash")" \
  "$(sha256sum "$source_dir/LICENSE" | cut -d' ' -f1)"
check "Buildroot VIGIL_LICENSE_FILES" "$(sed -n 's/^VIGIL_LICENSE_FILES = //p' "$br/vigil.mk")" LICENSE
check "Yocto LIC_FILES_CHKSUM, md5 of LICENSE" \
  "$(sed -n 's/^LIC_FILES_CHKSUM = "file:\/\/LICENSE;md5=\([0-9a-f]*\)"$/\1/p' "$bb")" \
  "$(md5sum "$source_dir/LICENSE" | cut -d' ' -f1)"
check "Buildroot VIGIL_VERSION" "$(sed -n 's/^VIGIL_VERSION = //p' "$br/vigil.mk")" "$version"
check "Yocto PV" "$(sed -n 's/^PV = "\(.*\)"$/\1/p' "$bb")" "$version"
exit $fail
