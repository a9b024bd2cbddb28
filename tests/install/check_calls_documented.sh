#!/usr/bin/env bash
# check_calls_documented.sh HEADER DOC: every call HEADER declares with
# LUM_API has its own heading in DOC, so a new call cannot ship undocumented.
set -euo pipefail
header=$1 doc=$2
declared=$(grep -oE '^LUM_API[^(;]*\(' "$header" |
           sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*\($/\1/' | sort -u)
missing=""
for call in $declared; do
  grep -qE "^#+ .*\`$call(\(|\`)" "$doc" || missing="$missing $call"
done
if [ -n "$missing" ]; then
  echo "declared in $(basename "$header") but without a heading in $(basename "$doc"):$missing" >&2
  exit 1
fi
echo "$(echo "$declared" | wc -l) calls documented"
