#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Buildroot package (dist/buildroot) and the Yocto recipe (dist/yocto),
# each built for armhf with the project's cross toolchain by the command
# lines those tools run: tests/pkg/recipes/buildroot.mk reads the package's
# vigil.mk with make and runs cmake-package's configure, build and install
# steps; tests/pkg/recipes/yocto.py expands the recipe's variables and runs
# the cmake class's do_configure, do_compile and do_install. Both configure
# with -DBUILD_TESTING=OFF and install with DESTDIR.
#
# Each build sets every setting the recipe maps to a value other than the
# project's default, and the installed trees are checked: exactly the files
# of a device installation (programs for the target's CPU, linked as asked,
# the init script under the name asked and pointing at the installed vigild,
# the systemd unit only where asked, man pages, the client library and its
# headers, pkg-config and CMake files), and the values in the build's cache.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
recipes=$source_dir/tests/pkg/recipes
command -v arm-linux-gnueabihf-g++ >/dev/null || { echo "skip: no armhf cross compiler"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }

# check_tree NAME ROOT INIT_NAME UNIT_DIR(empty: none) static|dynamic
check_tree() {
  local name=$1 root=$2 init=$3 unit_dir=$4 link=$5
  { printf '%s\n' usr/sbin/vigild usr/bin/vigilctl "etc/init.d/$init" etc/default/vigild \
      usr/include/vigil/client.h usr/include/vigil/msg.h usr/include/vigil/settings.h usr/include/vigil/version.h \
      usr/lib/libvigil_client.a usr/lib/pkgconfig/vigil-client.pc \
      usr/lib/cmake/vigil/vigilConfig.cmake usr/lib/cmake/vigil/vigilConfigVersion.cmake \
      usr/lib/cmake/vigil/vigilTargets.cmake usr/lib/cmake/vigil/vigilTargets-CONFIG.cmake
    for page in "$source_dir"/man/*.[1-8]; do page=${page##*/}; echo "usr/share/man/man${page##*.}/$page.gz"; done
    # Beside the unit, a script of another name gets its generated unit
    # masked (a link to /dev/null), so that systemd starts vigild once.
    if [ -n "$unit_dir" ]; then
      echo "${unit_dir#/}/vigild.service"
      [ "$init" = vigild ] || echo "${unit_dir#/}/$init.service"
    fi
  } | sort > "$work/$name.expected"
  (cd "$root" && find . -type f -o -type l) | sed 's|^\./||; s|vigilTargets-[a-z]*\.cmake$|vigilTargets-CONFIG.cmake|' |
    sort > "$work/$name.installed"
  if cmp -s "$work/$name.expected" "$work/$name.installed"; then ok "$name: the installed files"
  else bad "$name: installed files differ from a device installation (< expected, > installed):"
    diff "$work/$name.expected" "$work/$name.installed" | grep '^[<>]' || true; fi

  local f
  for f in usr/sbin/vigild usr/bin/vigilctl; do
    if readelf -h "$root/$f" 2>/dev/null | grep -q 'Machine: *ARM$'; then ok "$name: $f is an ARM program"
    else bad "$name: $f is not an ARM program"; fi
    if readelf -d "$root/$f" 2>/dev/null | grep -q NEEDED; then f_link=dynamic; else f_link=static; fi
    if [ "$f_link" = "$link" ]; then ok "$name: $f linked $link"; else bad "$name: $f linked $f_link, not $link"; fi
  done
  local daemon
  daemon=$(sed -n 's/^DAEMON=//p' "$root/etc/init.d/$init" 2>/dev/null || true)
  if [ "$daemon" = /usr/sbin/vigild ]; then ok "$name: the init script starts $daemon"
  else bad "$name: the init script starts '$daemon', not /usr/sbin/vigild"; fi
}

# check_cache NAME BUILD_DIR VAR=VALUE...
check_cache() {
  local name=$1 cache=$2/CMakeCache.txt setting var value
  shift 2
  for setting in "$@"; do
    var=${setting%%=*} value=${setting#*=}
    if [ "$(sed -n "s/^$var:[A-Z]*=//p" "$cache")" = "$value" ]; then ok "$name: $var reached CMake"
    else bad "$name: $var is '$(sed -n "s/^$var:[A-Z]*=//p" "$cache")' in the build, not '$value'"; fi
  done
}

toolchain=$source_dir/cmake/toolchain-armhf.cmake

# The device's constants, each away from its default, for both recipes.
device_settings=(
  VIGIL_APP_NAME=kiosk VIGIL_APP_START=/data/app/start-kiosk VIGIL_RUNLOG_PATH=/data/log/vigil.log
  VIGIL_RUNLOG_CAP=16384 VIGIL_TIME_FILE=/data/clock/saved-time VIGIL_TIME_FILE_BACKUP=/data/clock/saved-time.bak
  VIGIL_UPGRADE_MARKER=/update/running VIGIL_SD_MOUNT=/media/card VIGIL_SD_DEVICE=/dev/mmcblk1
  "VIGIL_FORMAT_COMMAND=mkfs.fat -F 32 -I" VIGIL_QUEUE_KEY_CMD=0x5a1701 VIGIL_QUEUE_KEY_ACK=0x5a1702
  VIGIL_STARTUP_PAUSE_S=60 VIGIL_MONITOR_PERIOD_S=4 VIGIL_MONITOR_MISS_LIMIT=8
  VIGIL_MONITOR_MISS_LIMIT_UPGRADING=30 VIGIL_KEEPALIVE_PERIOD_S=30 VIGIL_KEEPALIVE_MISS_LIMIT=6
  VIGIL_FORMAT_MAX_S=900)

echo "== Buildroot: dist/buildroot/package/vigil"
# The .config: every option of the package's Config.in at its default, then
# the settings changed.
br_key="it's a key, vigil 2026!"
awk '/^config /{sym=$2} /^[ \t]+bool/{type="bool"} /^[ \t]+string/{type="string"; print sym "=\"\""}
     /^[ \t]+default /{sub(/^[ \t]+default /, ""); print sym "=" $0}' \
  "$source_dir/dist/buildroot/package/vigil/Config.in" > "$work/br.config"
cat >> "$work/br.config" <<CONFIG
BR2_PACKAGE_VIGIL=y
BR2_PACKAGE_VIGIL_QUEUE_MODE="0600"
BR2_PACKAGE_VIGIL_SCRAMBLE_KEY="$br_key"
BR2_PACKAGE_VIGIL_STATIC=y
CONFIG
for setting in "${device_settings[@]}"; do
  echo "BR2_PACKAGE_${setting%%=*}=\"${setting#*=}\""
done >> "$work/br.config"
br_init=$(sed -n 's/^BR2_PACKAGE_VIGIL_INIT_NAME="\(.*\)"$/\1/p' "$work/br.config" | tail -n 1)
make --no-print-directory -f "$recipes/buildroot.mk" EXTERNAL="$source_dir/dist/buildroot" \
  CONFIG="$work/br.config" OUT="$work/br" TOOLCHAIN="$toolchain" PKG=vigil > "$work/br.log" 2>&1 ||
  { cat "$work/br.log"; bad "Buildroot: the build failed"; exit 1; }
sed -n 's/PATH=[^ ]* //; /cmake/p' "$work/br.log" | head -n 4 | cut -c1-160
for tree in target staging; do
  check_tree "Buildroot $tree" "$work/br/$tree" "$br_init" "" static
done
check_cache Buildroot "$work/br/build/vigil-custom/buildroot-build" BUILD_TESTING=OFF \
  VIGIL_QUEUE_MODE=0600 "VIGIL_SCRAMBLE_KEY=$br_key" VIGIL_STATIC=ON "VIGIL_INIT_NAME=$br_init" \
  "${device_settings[@]}"

echo "== Yocto: dist/yocto/recipes-core/vigil/vigil.bb"
oe_key='a "quoted" key $HOME ok'
# The key from a file (it wins over VIGIL_SCRAMBLE_KEY): the same key, so
# the build's key is known either way; it must not reach the log.
printf '%s\n' "$oe_key" > "$work/oe.key"
"$recipes/yocto.py" "$source_dir/dist/yocto/recipes-core/vigil/vigil.bb" "$work/oe" "$toolchain" \
  'DISTRO_FEATURES=systemd sysvinit' VIGIL_INIT_NAME=vigil-supervisor VIGIL_QUEUE_MODE=0640 \
  "VIGIL_SCRAMBLE_KEY=$oe_key" "VIGIL_SCRAMBLE_KEY_FILE=$work/oe.key" "${device_settings[@]}" \
  > "$work/oe.log" 2>&1 ||
  { cat "$work/oe.log"; bad "Yocto: the build failed"; exit 1; }
grep '^do_' "$work/oe.log" | cut -c1-160
check_tree Yocto "$work/oe/image" vigil-supervisor /lib/systemd/system dynamic
check_cache Yocto "$work/oe/build" BUILD_TESTING=OFF VIGIL_QUEUE_MODE=0640 "VIGIL_SCRAMBLE_KEY=$oe_key" \
  VIGIL_INIT_NAME=vigil-supervisor "VIGIL_SCRAMBLE_KEY_FILE=$work/oe.key" "${device_settings[@]}"
exit $fail
