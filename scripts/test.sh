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
# The Python module, as the warnings-as-errors build made it, against
# Debian's interpreter; then once through pip in a scratch venv, offline,
# over the same static library.
PYTHONPATH="$PWD/build/ci/python" LUMTOOL="$PWD/build/ci/lumtool" /usr/bin/python3 -m pytest -q python/tests
venv="$(mktemp -d)"
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
LUM_STATIC_LIBRARY="$PWD/build/ci/liblum.a" "$venv/bin/pip" install -q --no-build-isolation --no-index ./python
sample="$PWD/samples/two-pages.dcx"
(cd "$venv" && bin/python -c 'import lum, sys; assert lum.identify(sys.argv[1]) == ("dcx", 2)' "$sample")
(cd "$venv" && bin/python -m lum.batch info "$sample" --workers 1 --no-progress >/dev/null)
