#!/usr/bin/env bash
# Runs one example on copies of the samples and checks what it made: the
# pages' stored bytes against the sources' (lumtool dump), page counts and
# decoding by libtiff's tools where they are installed.
#   check_example.sh EXAMPLE BIN_DIR LUMTOOL SAMPLES SCRATCH
set -euo pipefail
example=$1 bin=$2 lumtool=$3 samples=$4 scratch=$5
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

fail() { echo "FAIL: $*" >&2; exit 1; }

# Page $2 of file $1 holds the same stored bytes as page $4 of file $3.
same_page() {
  "$lumtool" dump "$1" "$2" -o a.bin --force >/dev/null
  "$lumtool" dump "$3" "$4" -o b.bin --force >/dev/null
  cmp -s a.bin b.bin || fail "$1 page $2 differs from $3 page $4"
}

# lumtool info of file $1 has a line matching $2 (read whole first: grep -q
# would stop early and break the pipe).
info_has() {
  local info
  info=$("$lumtool" info "$1")
  grep -q -- "$2" <<<"$info"
}

# The file has $2 pages, for libtiff too, which decodes them without a complaint.
pages_are() {
  info_has "$1" ", $2 page" || fail "$1: not $2 pages"
  if command -v tiffinfo >/dev/null; then
    local dirs
    dirs=$(tiffinfo "$1" 2>/dev/null | grep -c '^TIFF Directory') || true
    [ "$dirs" = "$2" ] || fail "$1: libtiff sees $dirs pages"
    local complaints
    complaints=$(tiffinfo -D "$1" 2>&1 >/dev/null | grep -v 'Unknown field with tag 3293') || true
    [ -z "$complaints" ] || fail "$1: libtiff complains: $complaints"
  fi
  return 0
}

g4=$samples/bilevel-g4-3pages.tif
gray=$samples/gray-palette-packbits-be.tif
rgb=$samples/rgb-lzw-be.tif

case $example in
merge_tiff)
  "$bin/merge_tiff" merged.tif "$g4" "$gray" "$rgb"
  pages_are merged.tif 6
  n=0
  for src in "$g4:3" "$gray:2" "$rgb:1"; do
    for ((p = 1; p <= ${src##*:}; p++)); do
      n=$((n + 1))
      same_page merged.tif $n "${src%:*}" $p
    done
  done
  # Strips stay strips: page 3's five, page 6's four.
  for s in 1 5; do
    "$lumtool" dump merged.tif 3 --strip $s -o a.bin --force >/dev/null
    "$lumtool" dump "$g4" 3 --strip $s -o b.bin --force >/dev/null
    cmp -s a.bin b.bin || fail "strip $s of page 3"
  done
  info_has merged.tif 'PageName           page 3' || fail "texts not carried"
  # An existing output is never overwritten.
  if "$bin/merge_tiff" merged.tif "$g4" 2>err.txt; then fail "merged over an existing file"; fi
  grep -q EEXIST err.txt || fail "no EEXIST: $(cat err.txt)"
  ;;
split_tiff)
  "$bin/split_tiff" "$g4" page >list.txt
  [ "$(wc -l <list.txt)" = 3 ] || fail "not 3 files: $(cat list.txt)"
  for p in 1 2 3; do
    pages_are page-$p.tif 1
    same_page page-$p.tif 1 "$g4" $p
  done
  info_has page-3.tif 'strips             5' || fail "page 3 lost its strips"
  ;;
index_tree)
  mkdir -p tree/a/b tree/c
  cp "$g4" tree/a/b/fax.TIF
  cp "$gray" tree/c/two.tiff
  cp "$rgb" tree/one.tif
  cp "$samples/rgb.bmp" tree/c/picture.bmp
  printf 'not an image' >tree/c/notes.tif
  # More broken TIFF files (a header, no directory) than the table has slots.
  mkdir tree/broken
  for ((i = 0; i < 30; i++)); do printf 'II*\0\010\0\0\0' >tree/broken/$i.tif; done
  set +e
  "$bin/index_tree" tree >out.txt 2>err.txt
  status=$?
  set -e
  [ $status = 1 ] || fail "exit $status with broken files"
  [ "$(grep -c 'broken/' err.txt)" = 30 ] || fail "broken files: $(cat err.txt)"
  grep -q ENFILE err.txt && fail "the descriptor table filled up"
  grep -q 'fax.TIF: index added' out.txt || fail "fax.TIF: $(cat out.txt)"
  grep -q 'two.tiff: index added' out.txt || fail "two.tiff: $(cat out.txt)"
  grep -q 'one.tif: one page, unchanged' out.txt || fail "one.tif: $(cat out.txt)"
  grep -q 'notes.tif: not TIFF' out.txt || fail "notes.tif: $(cat out.txt)"
  grep -q 'picture' out.txt err.txt && fail "picture.bmp touched"
  for p in 1 2 3; do same_page tree/a/b/fax.TIF $p "$g4" $p; done
  pages_are tree/a/b/fax.TIF 3
  # A second walk finds the indexes valid.
  rm -r tree/broken
  "$bin/index_tree" tree >again.txt
  [ "$(grep -c 'has an index, unchanged' again.txt)" = 2 ] || fail "second walk: $(cat again.txt)"
  ;;
*)
  fail "no example $example"
  ;;
esac
echo "ok: $example"
