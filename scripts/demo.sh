#!/usr/bin/env bash
# Builds the tool and describes the bundled sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lumtool
# A page the tool cannot describe reports its error in place and makes the
# exit status 1; the demo shows every file all the same.
./build/default/lumtool info samples/* || true
