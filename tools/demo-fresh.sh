#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times the README's first command as a newcomer meets it: a fresh clone
# of this repository's HEAD on a fresh Debian machine of the host's
# release, with only what such a build machine comes with (the compiler,
# CMake, GoogleTest, git), so that the demo's own packages are downloaded
# and installed inside the time. The machine is a clean root made with
# mmdebstrap (not timed), entered with chroot in a mount namespace of its
# own; the demo runs its sandbox there as it would on the host. Prints
# "demo-fresh: N s" and the demo's verdict.
#
# usage: tools/demo-fresh.sh [--keep]
#   --keep  keep the root (its path is printed)
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
keep=0
case "${1:-}" in
  "") ;;
  --keep) keep=1 ;;
  -h|--help) sed -n '3,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "demo-fresh: unknown option '$1' (see --help)" >&2; exit 2 ;;
esac
[ "$(id -u)" = 0 ] || { echo "demo-fresh: needs root (chroot, mounts)" >&2; exit 2; }
command -v mmdebstrap >/dev/null || { echo "demo-fresh: needs mmdebstrap" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vigil-demo-fresh.XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$work"' EXIT; else echo "demo-fresh: root kept in $work/root"; fi
root=$work/root
. /etc/os-release
mmdebstrap --quiet --variant=minbase --include=g++,cmake,libgtest-dev,git,ca-certificates \
  "$VERSION_CODENAME" "$root"
git clone -q --bare "$source_dir" "$root/srv/vigil.git"
cp /etc/resolv.conf "$root/etc/resolv.conf"

# What the newcomer types, timed from the clone to the demo's verdict.
cat > "$root/root/demo-fresh" <<'INNER'
cd /root
start=$(date +%s)
status=0
{ git clone -q /srv/vigil.git vigil && cd vigil && sim/demo.sh; } > /root/demo.log 2>&1 || status=$?
end=$(date +%s)
grep '^verdict:' /root/demo.log || tail -n 20 /root/demo.log
echo "demo-fresh: $((end - start)) s"
exit "$status"
INNER

# Every mount lives in this namespace only and ends with it; the root is a
# mount point of its own, which the sandbox needs to make it a slave.
unshare --mount --propagation private bash -c '
  root=$1
  mount --bind "$root" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --rbind /sys "$root/sys"
  exec chroot "$root" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin bash /root/demo-fresh
' demo-fresh "$root"
