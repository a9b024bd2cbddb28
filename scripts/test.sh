#!/usr/bin/env bash
# Builds and runs every test: once in the warnings-as-errors build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer; installs the first build
# and builds callers against it; then a bounded fuzz run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
for preset in ci asan; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
  ctest --preset "$preset"
done
# The warnings-as-errors build installed into a scratch prefix, used through
# find_package and pkg-config.
bash scripts/check-install.sh build/ci
# A short fuzz run of every target: the same inputs on every machine.
LUM_FUZZ_RUNS=5000 LUM_FUZZ_JOBS="$(nproc)" bash fuzz/run
