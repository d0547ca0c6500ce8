#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The whole test suite, from a fresh Debian 12 machine: installs what it
# needs, then builds and tests
#   1. the host build (unit tests, sandbox system tests, benchmarks built),
#   2. the same under AddressSanitizer + UndefinedBehaviorSanitizer,
#   3. the threaded parts under ThreadSanitizer,
#   4. the armhf device build, its unit tests under qemu-arm,
#   5. the fuzz targets (clang, libFuzzer): the corpus replayed, then each
#      target fuzzed for $FUZZ_SECONDS seconds (default 60).
# Stops at the first stage that fails. Pass stage names to run only those.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tests/install-deps.sh

jobs=$(nproc)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(default asan tsan armhf fuzz)

for stage in "${stages[@]}"; do
  echo "==== stage: $stage"
  cmake --preset "$stage" -G Ninja >/dev/null
  cmake --build --preset "$stage" -j "$jobs"
  ctest --preset "$stage" -j "$jobs"
  [ "$stage" != fuzz ] || tests/fuzz/run.sh
done
echo "==== all stages passed: ${stages[*]}"
