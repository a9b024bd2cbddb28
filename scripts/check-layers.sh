#!/usr/bin/env bash
# Fails when an include in src/ points up or across the layers:
#   include/ (the public header) <- platform <- frame <- tiff, block, formats
#   <- tiff/pages <- the rows file at the top of src/.
# Formats never include one another's folders.
set -euo pipefail
cd "$(dirname "$0")/../src"
level() {
  case "$1" in
    platform) echo 0 ;;
    frame) echo 1 ;;
    tiff | block | formats) echo 2 ;;
    tiff/pages) echo 3 ;;
    .) echo 4 ;;
    *) echo "unknown folder $1" >&2; exit 2 ;;
  esac
}
bad=0
while IFS= read -r file; do
  from=$(dirname "$file"); from=${from#./}
  while IFS= read -r target; do
    [ "$target" = "lum.h" ] && continue
    if [[ "$target" != */* ]]; then
      if [ ! -e "$from/$target" ]; then echo "$file: \"$target\" is not beside it"; bad=1; fi
      continue
    fi
    to=$(dirname "$target")
    [ "$to" = "$from" ] && continue
    if [ "$(level "$to")" -ge "$(level "$from")" ]; then
      echo "$file includes \"$target\": $to is not below $from"
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
done < <(find . -name '*.cpp' -o -name '*.h' | sed 's|^\./||' | sort)
if [ "$bad" -ne 0 ]; then exit 1; fi
echo "layers: every include points down"
