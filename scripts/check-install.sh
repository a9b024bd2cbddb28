#!/usr/bin/env bash
# scripts/check-install.sh [BUILD]: installs the build in BUILD (default
# build/ci) into a scratch prefix and uses it as a caller would: the tool run
# from the prefix, and one program built through find_package(lum) (shared
# and static) and through pkg-config with plain cc. Each program describes
# two bundled samples; their lines are checked here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/ci}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name liblum.so.1 -print -quit)")
[ -d "$libdir" ] || fail "no liblum.so.1 installed"

# The release as lum.h states it, the one thing everything else must carry.
release=
for part in MAJOR MINOR PATCH; do
  n=$(sed -n "s/^#define LUM_VERSION_$part \([0-9]*\)$/\1/p" "$prefix/include/lum.h")
  [ -n "$n" ] || fail "installed lum.h lacks LUM_VERSION_$part"
  release=${release:+$release.}$n
  number=$(( ${number:-0} * 100 + n ))
done

[ "$(readlink "$libdir/liblum.so")" = liblum.so.1 ] || fail "liblum.so does not name liblum.so.1"
[ "$(readlink "$libdir/liblum.so.1")" = "liblum.so.$release" ] || fail "liblum.so.1 is not release $release"
[ -f "$libdir/liblum.a" ] || fail "no liblum.a installed"
got=$(env -u LD_LIBRARY_PATH "$prefix/bin/lumtool" --version) || fail "the installed lumtool does not run"
[ "$got" = "lumtool $release" ] || fail "lumtool --version says '$got'"
completion=$prefix/share/bash-completion/completions/lumtool
[ -f "$completion" ] || fail "no bash completion installed"
bash -c "source '$completion' && complete -p lumtool" >/dev/null || fail "the bash completion does not load"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion lum)" = "$release" ] || fail "lum.pc is not release $release"

samples=("$root/samples/bilevel-g4-3pages.tif" "$root/samples/two-pages.dcx")
expected="lum $release, run time $number
bilevel-g4-3pages.tif: format 3, 3 pages, page 1 96 x 40
two-pages.dcx: format 9, 2 pages, page 1 20 x 12"
check() {
  local got
  got=$(env -u LD_LIBRARY_PATH "$1" "${samples[@]}") || fail "$(basename "$1") failed"
  [ "$got" = "$expected" ] || fail "$(basename "$1") printed:"$'\n'"$got"$'\n'"expected:"$'\n'"$expected"
}

cmake -S "$root/tests/install/find_package" -B "$work/find_package" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/find_package" >/dev/null
check "$work/find_package/consumer_shared"
check "$work/find_package/consumer_static"

# shellcheck disable=SC2046 # pkg-config's flags are words
${CC:-cc} -std=c11 -Wall -Wextra -Werror -o "$work/consumer_pc" "$root/tests/install/consumer.c" \
    $(pkg-config --cflags --libs lum) -Wl,-rpath,"$(pkg-config --variable=libdir lum)"
check "$work/consumer_pc"
echo "check-install: release $release installed and used through find_package and pkg-config"
