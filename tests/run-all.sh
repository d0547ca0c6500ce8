#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, from a fresh Debian 12 machine: installs what it
# needs, then builds and tests
#   1. the host build (unit tests, sandbox system tests, benchmarks built),
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the threaded parts under ThreadSanitizer,
#   4. the armhf device build, its unit tests under qemu-arm,
#   5. the emulated board: that build on a real ARM kernel (sim/board).
# Stops at the first stage that fails. Pass stage names to run only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tests/install-deps.sh

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(default asan tsan armhf board)

for stage in "${stages[@]}"; do
  echo "==== stage: $stage"
  cmake --preset "$stage" -G Ninja >/dev/null
  cmake --build --preset "$stage" -j "$jobs"
  ctest --preset "$stage" -j "$jobs"
done
echo "==== all stages passed: ${stages[*]}"
