#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the release tarball of a commit with git archive: the same bytes
# each time it is made from that commit, on any machine with the same gzip
# (tar entries carry the commit's time, fixed modes, no gzip name or time).
#
# usage: dist/release-tarball.sh [--output DIR] [REF]
#   REF     the tag or commit (default: the tag vVERSION of the version in
#           CMakeLists.txt when it exists, else HEAD)
#   --output  where the tarball goes (default: the current folder)
# Writes NAME.tar.gz, whose files lie under NAME/: vigil-VERSION for the
# commit tagged vVERSION, vigil-VERSION-gCOMMIT for any other commit, and
# prints its path and SHA-256 (what a recipe that downloads it records).
set -euo pipefail
usage() { sed -n '6,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; }
output=.
ref=
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help) usage; exit 0 ;;
    --output) [ $# -ge 2 ] || { usage >&2; exit 2; }; output=$2; shift 2 ;;
    --output=*) output=${1#--output=}; shift ;;
    -*) echo "release-tarball: unknown option '$1'" >&2; usage >&2; exit 2 ;;
    *) [ -z "$ref" ] || { usage >&2; exit 2; }; ref=$1; shift ;;
  esac
done
mkdir -p "$output"
output=$(cd "$output" && pwd)
cd "$(dirname "${BASH_SOURCE[0]}")/.."

version_at() {
  git show "$1:CMakeLists.txt" | sed -n 's/^project(vigil VERSION \([0-9.]*\).*/\1/p'
}
if [ -z "$ref" ]; then
  ref=HEAD
  tag=v$(version_at HEAD)
  git rev-parse -q --verify "refs/tags/$tag" >/dev/null && ref=$tag
fi
commit=$(git rev-parse --verify "$ref^{commit}")
version=$(version_at "$commit")
[ -n "$version" ] || { echo "release-tarball: no project version in $ref:CMakeLists.txt" >&2; exit 1; }
name=vigil-$version
tagged=$(git rev-parse -q --verify "refs/tags/v$version^{commit}" || true)
[ "$tagged" = "$commit" ] || name=$name-g$(git rev-parse --short=12 "$commit")

tarball=$output/$name.tar.gz
# The user's git settings must not change the bytes: fixed umask, the
# commit's own attributes only.
git -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix="$name/" "$commit" |
  gzip -9n > "$tarball.new"
mv "$tarball.new" "$tarball"
echo "$tarball"
sha256sum "$tarball" | cut -d' ' -f1
