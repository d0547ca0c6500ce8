#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# dist/release-tarball.sh makes the same bytes twice from one commit, even
# when the second run has another umask, time zone, clock second and git
# settings that would change an archive (tar.umask, core.autocrlf); the
# tarball holds every file of the commit under vigil-VERSION[-gCOMMIT]/ and
# goes where --output says, relative to the caller's folder.
# Skips outside a git work tree (a build from the release tarball itself).
set -euo pipefail
source_dir=${1:?usage: release_tarball_test.sh SOURCE_DIR VERSION}
version=${2:?usage: release_tarball_test.sh SOURCE_DIR VERSION}
command -v git >/dev/null && git -C "$source_dir" rev-parse --verify -q HEAD >/dev/null ||
  { echo "skip: $source_dir is not a git work tree"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; fail=1; }

commit=$(git -C "$source_dir" rev-parse HEAD)
(cd "$work" && "$source_dir/dist/release-tarball.sh" --output a "$commit" > a.out)
sleep 1  # another second on the clock for anything that stamps the time
printf '[tar]\n\tumask = 0077\n[core]\n\tautocrlf = true\n' > "$work/gitconfig"
(umask 077; TZ=Pacific/Chatham GIT_CONFIG_GLOBAL=$work/gitconfig \
  "$source_dir/dist/release-tarball.sh" --output "$work/b" "$commit" > "$work/b.out")

a=$(sed -n 1p "$work/a.out") b=$(sed -n 1p "$work/b.out")
if [ -f "$work/a/${a##*/}" ]; then ok "written where --output a said: a/${a##*/}"
else bad "not written into a/ of the caller's folder, but to $a"; fi
if cmp -s "$a" "$b"; then ok "made twice, the same bytes: ${a##*/}"; else bad "two runs differ: $a $b"; fi
sum=$(sha256sum "$a" | cut -d' ' -f1)
if [ "$(sed -n 2p "$work/a.out")" = "$sum" ]; then ok "prints its SHA-256"; else bad "printed SHA-256 is not the tarball's"; fi

name=$(basename "$a" .tar.gz)
case "$name" in
  "vigil-$version"|"vigil-$version-g"*) ok "named $name" ;;
  *) bad "name $name is not vigil-$version[-gCOMMIT]" ;;
esac
tar -tzf "$a" | grep -v '/$' | sed "s|^$name/||" | sort > "$work/listed"
git -C "$source_dir" ls-tree -r --name-only "$commit" | sort > "$work/committed"
if cmp -s "$work/listed" "$work/committed"; then ok "holds the commit's $(wc -l < "$work/committed") files under $name/"
else bad "files differ from the commit:"; diff "$work/committed" "$work/listed" | head -n 10; fi
tar -xzf "$a" -C "$work" "$name/CMakeLists.txt"
if git -C "$source_dir" show "$commit:CMakeLists.txt" | cmp -s - "$work/$name/CMakeLists.txt"; then
  ok "contents are the commit's"; else bad "CMakeLists.txt differs from the commit's"; fi
exit $fail
