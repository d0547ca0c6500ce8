#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The vigil packages in a clean Debian chroot (mmdebstrap, minbase, the
# host's release, with the packages vigil depends on): they install,
# registering the init script disabled under the name update-rc.d expects
# (K01vigild; enabled, S01vigild: never S01S50vigild), their init script's
# status answers 3 (not running), and a purge leaves no file of theirs and
# no registration behind. Nothing here starts vigild.
#
# usage: chroot_test.sh PACKAGES_DIR   (the host architecture's .debs)
#        chroot_test.sh --make-root DEST.tar   (only the clean root, as a tarball)
set -euo pipefail
command -v mmdebstrap >/dev/null || { echo "skip: no mmdebstrap"; exit 77; }
# make_clean_root DEST: a minimal root of the host's Debian release with what
# the packages depend on; DEST a folder, or a file ending in .tar.
make_clean_root() {
  (. /etc/os-release && mmdebstrap --quiet --variant=minbase --include=dosfstools,net-tools "$VERSION_CODENAME" "$1")
}
[ "${1:-}" != --make-root ] || { make_clean_root "${2:?usage: chroot_test.sh --make-root DEST.tar}"; exit; }
packages=${1:?usage: chroot_test.sh PACKAGES_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }
# in_root COMMAND...: in the chroot, in its own PID and IPC namespaces
in_root() { unshare --pid --ipc --fork chroot "$root" "$@"; }
rc_links() { (cd "$root/etc" && ls -d rc?.d/*vigil* 2>/dev/null || true) | sort | tr '\n' ' '; }

# The clean root: from VIGIL_CHROOT_TARBALL when a caller made it ahead
# (tests/run-all.sh does, while it builds), else made here.
if [ -n "${VIGIL_CHROOT_TARBALL:-}" ] && [ -s "$VIGIL_CHROOT_TARBALL" ]; then
  mkdir "$root"
  tar -C "$root" -xf "$VIGIL_CHROOT_TARBALL"
else
  make_clean_root "$root"
fi
find "$root" -path "$root/proc" -prune -o -print | sed "s|^$root||" | sort > "$work/before"
cp "$packages"/vigil_*.deb "$packages"/libvigil-client-dev_*.deb "$root/tmp/"

if in_root sh -c 'dpkg -i /tmp/*.deb' > "$work/install.log" 2>&1; then ok "install"
else cat "$work/install.log"; bad "install"; exit 1; fi
[ -x "$root/etc/init.d/vigild" ] && ok "/etc/init.d/vigild" || bad "no /etc/init.d/vigild"
links=$(rc_links)
if [ "$links" = "rc0.d/K01vigild rc1.d/K01vigild rc2.d/K01vigild rc3.d/K01vigild rc4.d/K01vigild rc5.d/K01vigild rc6.d/K01vigild " ]
then ok "registered, disabled: $links"; else bad "rc links after install: '$links'"; fi

status=0
in_root /etc/init.d/vigild status >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] && ok "init script status: 3, not running" || bad "init script status: $status, not 3"

in_root update-rc.d vigild enable >/dev/null 2>&1 || true
links=$(rc_links)
case "$links" in
  *rc2.d/S01vigild*) ok "enabled: $links" ;;
  *) bad "rc links once enabled: '$links'" ;;
esac

if in_root dpkg --purge vigil libvigil-client-dev > "$work/purge.log" 2>&1; then ok "purge"
else cat "$work/purge.log"; bad "purge"; fi
rm -f "$root"/tmp/*.deb
find "$root" -path "$root/proc" -prune -o -print | sed "s|^$root||" | sort > "$work/after"
left=$(comm -13 "$work/before" "$work/after" | grep -v '^/var/lib/dpkg/\|^/var/log/\|^/var/cache/' || true)
[ -z "$left" ] && ok "purged: no file left behind" || bad "left behind: $left"
status_line=$(in_root dpkg-query -W -f='${db:Status-Abbrev}' vigil 2>/dev/null || true)
[ -z "$status_line" ] || [ "$status_line" = "un " ] && ok "vigil is unknown to dpkg" || bad "dpkg still has vigil: '$status_line'"
exit $fail
