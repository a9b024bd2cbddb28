#!/usr/bin/env bash
# The full crash sweep: every write of each writer's representative run is a
# kill point (CI runs about 50 of them per writer), with 50 random moments
# per writer, and every cut of the recorded durable runs. Prints the points
# per writer.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset ci >/dev/null
cmake --build --preset ci -j 3 --target lum_tests lumtool >/dev/null
LUM_CRASH_SWEEP=1 build/ci/tests/lum_tests --gtest_filter='Crash.*'
