#!/usr/bin/env bash
# Builds the tool and describes the bundled sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target lumtool
./build/default/lumtool info samples/*
