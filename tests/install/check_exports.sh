#!/usr/bin/env bash
# check_exports.sh LIBRARY HEADER: the dynamic symbols LIBRARY defines are
# exactly the calls HEADER declares with LUM_API, none missing, none more.
set -euo pipefail
library=$1 header=$2
declared=$(grep -oE '^LUM_API[^(;]*\(' "$header" |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | sort -u)
exported=$(nm -D --defined-only "$library" | awk '{ sub(/@.*/, "", $NF); print $NF }' | sort -u)
if [ -z "$declared" ]; then
  echo "no LUM_API declarations in $header" >&2
  exit 1
fi
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported"))
[ -z "$missing" ] || echo "declared in $(basename "$header") but not exported:" $missing >&2
[ -z "$extra" ] || echo "exported but not declared in $(basename "$header"):" $extra >&2
[ -z "$missing$extra" ] && echo "$(echo "$declared" | wc -l) calls exported, as declared"
