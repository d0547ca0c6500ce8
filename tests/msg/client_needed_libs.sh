#!/bin/sh
# SPDX-License-Identifier: MIT
# vigilctl is plain C at heart: its dynamic build must need the C library
# only, not libstdc++ (which a device image may not carry).
# usage: client_needed_libs.sh VIGILCTL
set -u
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "vigilctl needs: ${needed:-nothing (static)}"
case $needed in
  *libstdc++*) echo "FAIL: vigilctl needs libstdc++" >&2; exit 1 ;;
esac
