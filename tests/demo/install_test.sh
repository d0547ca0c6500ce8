#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a staging tree lays out what the device needs, and
# of the headers only those whose functions the installed library provides.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
fail=0
for f in usr/sbin/vigild usr/bin/vigilctl etc/init.d/S50vigild \
         usr/include/vigil/msg.h usr/include/vigil/client.h usr/include/vigil/version.h; do
  if [ -e "$stage/$f" ]; then echo "ok   $f"; else echo "MISSING $f"; fail=1; fi
done
lib=$(find "$stage/usr" -name libvigil_client.a | head -n 1)
if [ -n "$lib" ]; then echo "ok   ${lib#"$stage"/}"; else echo "MISSING libvigil_client.a"; exit 1; fi
# Every function an installed header declares (a line "type NAME(", not
# static inline) is
# defined in the installed library, or an application that calls it
# does not link.
defined=$(nm --defined-only "$lib" | awk '$2 == "T" { print $3 }')
for h in "$stage"/usr/include/vigil/*.h; do
  for fn in $(sed -nE '/^static/!s/^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$h"); do
    grep -qx "$fn" <<<"$defined" || { echo "declared in ${h##*/} but not in the library: $fn"; fail=1; }
  done
done
for x in usr/sbin/vigild usr/bin/vigilctl etc/init.d/S50vigild; do
  [ -x "$stage/$x" ] || { echo "not executable: $x"; fail=1; }
done
exit $fail
