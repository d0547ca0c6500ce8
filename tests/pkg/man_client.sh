#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# vigil-client(3) describes every function the installed client header
# declares: each is named in NAME, has its prototype in SYNOPSIS and a
# subsection of its own, so a function added to the header without its
# page fails here.
#   usage: man_client.sh HEADER MAN_PAGE
set -u
header=${1:?usage: man_client.sh HEADER MAN_PAGE}
page=${2:?usage: man_client.sh HEADER MAN_PAGE}
functions=$(sed -nE '/^static/!s/^[A-Za-z_][A-Za-z0-9_ ]*[ *]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/p' "$header")
[ -n "$functions" ] || { echo "FAIL: no function found in $header" >&2; exit 1; }
name_line=$(sed -n '/^\.SH NAME/{n;p;}' "$page")
status=0
for fn in $functions; do
  grep -qE "(^|[ ,])$fn(,| |$)" <<<"$name_line" || { echo "FAIL: $fn is not in NAME of $page" >&2; status=1; }
  grep -qE "^\.BI \"[^\"]*[ *]$fn\(" "$page" || { echo "FAIL: $fn has no prototype in SYNOPSIS of $page" >&2; status=1; }
  grep -qx "\.SS $fn" "$page" || { echo "FAIL: $fn has no subsection in $page" >&2; status=1; }
done
[ "$status" = 0 ] && echo "PASS: $(wc -w <<<"$functions") functions of ${header##*/} described"
exit "$status"
