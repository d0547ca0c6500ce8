# SPDX-License-Identifier: MIT
# Sourced by each board test, with its arguments ARMHF_BUILD WORK_DIR ...:
# the board's helpers, the build tree and a fresh work folder for the disks
# and console logs.
set -euo pipefail
board=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../sim/board" && pwd)
. "$board/lib.sh"
build=$1 work=$2
rm -rf "$work" && mkdir -p "$work"
