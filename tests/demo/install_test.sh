#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cmake --install into a staging tree lays out what the device needs: the
# programs, an init script whose paths point at them and at its settings
# file, and of the headers only those whose functions the installed
# library provides.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install "$build" >/dev/null
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
for f in sbin/vigild bin/vigilctl include/vigil/msg.h include/vigil/client.h include/vigil/version.h; do
  if [ -e "$stage$prefix/$f" ]; then ok "$prefix/$f"; else bad "missing: $prefix/$f"; fi
done

init=$(find "$stage" -path '*/init.d/*' -type f)
if [ "$(wc -l <<<"$init")" = 1 ] && [ -x "$init" ]; then
  ok "init script ${init#"$stage"}"
  for var in DAEMON VIGILCTL; do
    path=$(sed -n "s/^$var=//p" "$init")
    if [ -x "$stage$path" ]; then ok "$var=$path"; else bad "$var=$path is not installed"; fi
  done
  settings=$(sed -n 's/^\[ -r \([^ ]*\) \].*/\1/p' "$init")
  if [ -f "$stage$settings" ]; then ok "settings $settings"; else bad "settings $settings are not installed"; fi
else
  bad "not one executable init script: ${init:-none}"
fi

# The application's part (component dev: headers, library, the library's
# man pages) stays out of the device's part (component vigil), which a
# device image installs alone.
for component in vigil dev; do
  DESTDIR=$stage.$component cmake --install "$build" --component "$component" >/dev/null
done
trap 'rm -rf "$stage" "$stage.vigil" "$stage.dev"' EXIT
for f in include/vigil/client.h share/man/man3/vigil-client.3.gz; do
  if [ -e "$stage.dev$prefix/$f" ]; then ok "component dev: $prefix/$f"; else bad "component dev lacks $prefix/$f"; fi
done
leaked=$(cd "$stage.vigil" && find . \( -path '*/include/*' -o -path '*/man3/*' -o -name '*.a' \) -print)
if [ -z "$leaked" ]; then ok "component vigil holds none of the application's files"
else bad "component vigil holds the application's files: $leaked"; fi

lib=$(find "$stage$prefix" -name libvigil_client.a | head -n 1)
if [ -n "$lib" ]; then ok "${lib#"$stage"}"; else bad "missing: libvigil_client.a"; exit 1; fi
# Every function an installed header declares (a line "type NAME(", not
# static inline) is defined in the installed library, or an application
# that calls it does not link.
defined=$(nm --defined-only "$lib" | awk '$2 == "T" { print $3 }')
for h in "$stage$prefix"/include/vigil/*.h; do
  for fn in $(sed -nE '/^static/!s/^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$h"); do
    grep -qx "$fn" <<<"$defined" || bad "declared in ${h##*/} but not in the library: $fn"
  done
done
exit $fail
