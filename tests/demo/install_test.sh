#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a staging tree lays out what the device needs.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null
fail=0
for f in usr/sbin/vigild usr/bin/vigilctl etc/init.d/S50vigild \
         usr/include/vigil/msg.h usr/include/vigil/client.h; do
  if [ -e "$stage/$f" ]; then echo "ok   $f"; else echo "MISSING $f"; fail=1; fi
done
lib=$(find "$stage/usr" -name libvigil_client.a | head -n 1)
if [ -n "$lib" ]; then echo "ok   ${lib#"$stage"/}"; else echo "MISSING libvigil_client.a"; fail=1; fi
for x in usr/sbin/vigild usr/bin/vigilctl etc/init.d/S50vigild; do
  [ -x "$stage/$x" ] || { echo "not executable: $x"; fail=1; }
done
exit $fail
