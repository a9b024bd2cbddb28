#!/usr/bin/env bash
# lumtool check against tiffinfo -D (which reads every strip) over the same
# tree of multi-page G4 files: files and pages per second, median of REPS
# runs, warm cache.
#
#   bench/check_bench.sh [FILES] [PAGES_PER_FILE] [REPS]   (default 40 50 5)
set -euo pipefail
cd "$(dirname "$0")/.."
files=${1:-40} per=${2:-50} reps=${3:-5}
for tool in /usr/bin/tiffcp /usr/bin/tiffinfo; do
  [ -x "$tool" ] || { echo "check_bench: $tool missing (scripts/install-deps.sh)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import PIL' 2>/dev/null || { echo "check_bench: python3-pil missing" >&2; exit 1; }
cmake --preset default >/dev/null
cmake --build --preset default -j 3 --target lumtool >/dev/null
lumtool=build/default/lumtool
work=$(mktemp -d "${TMPDIR:-/tmp}/lum-check-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Ten letter-size text pages at fax resolution, drawn by Pillow (its own
# bitmap font, 60 lines of words) and stored as G4; then each file a run of
# them, joined by tiffcp.
/usr/bin/python3 - "$work" <<'PY'
import random, sys
from PIL import Image, ImageDraw, ImageFont
words = ("the of and to in is for archive record page scan letter invoice account "
         "number date signed received office please reply reference").split()
font = ImageFont.load_default()
for k in range(10):
    rnd = random.Random(k)
    small = Image.new("1", (576, 733), 1)
    draw = ImageDraw.Draw(small)
    for line in range(60):
        draw.text((20, 10 + line * 12), " ".join(rnd.choice(words) for _ in range(12)), font=font, fill=0)
    small.resize((1728, 2200), Image.NEAREST).save(f"{sys.argv[1]}/p{k}.tif", compression="group4",
                                                   dpi=(204, 196))
PY
mkdir "$work/tree"
for f in $(seq 1 "$files"); do
  list=()
  for p in $(seq 1 "$per"); do list+=("$work/p$(( (f + p) % 10 )).tif"); done
  /usr/bin/tiffcp -c g4 "${list[@]}" "$work/tree/f$f.tif"
done
pages=$((files * per))
bytes=$(du -sb "$work/tree" | cut -f1)

# Median wall time of a command over the tree, in milliseconds.
median_ms() {
  local times=()
  for _ in $(seq 1 "$reps"); do
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1 || true
    t1=$(date +%s%N)
    times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}
"$lumtool" check --strict "$work"/tree/*.tif >/dev/null || { echo "check_bench: the tree does not check clean" >&2; exit 1; }
lum_ms=$(median_ms "$lumtool" check "$work"/tree/*.tif)
peer_ms=$(median_ms /usr/bin/tiffinfo -D "$work"/tree/*.tif)
awk -v f="$files" -v p="$pages" -v b="$bytes" -v l="$lum_ms" -v t="$peer_ms" -v r="$reps" 'BEGIN {
  printf "tree: %d files, %d G4 pages, %.1f MB; median of %d runs\n", f, p, b / 1e6, r
  printf "lumtool check    %9.1f ms  %8.0f files/s  %9.0f pages/s\n", l, f * 1000 / l, p * 1000 / l
  printf "tiffinfo -D      %9.1f ms  %8.0f files/s  %9.0f pages/s\n", t, f * 1000 / t, p * 1000 / t
  printf "ratio            %9.1fx\n", t / l
}'
