#!/usr/bin/env bash
# The layer rule: platform < console, host < bank < sysop < shell. No layer
# includes one above it, console and host do not include each other, and
# only tests (*_test.cc) and the test support in src/testing include
# src/testing. Prints every include that breaks the rule.
#
#   scripts/check_layers.sh [SRC_DIR]
set -uo pipefail
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"

allowed() {  # the layers a layer's own code may include
  case "$1" in
    platform) echo "platform" ;;
    console) echo "platform console" ;;
    host) echo "platform host" ;;
    bank) echo "platform console host bank" ;;
    sysop) echo "platform console host bank sysop" ;;
    shell) echo "platform console host bank sysop shell" ;;
    testing) echo "platform console host bank sysop shell testing" ;;
    *) echo "" ;;
  esac
}

broken=0
for dir in "$src"/*/; do
  layer="$(basename "$dir")"
  ok="$(allowed "$layer")"
  if [ -z "$ok" ]; then
    echo "check_layers.sh: src/$layer is no known layer"
    broken=1
    continue
  fi
  for file in "$dir"*.h "$dir"*.cc; do
    [ -e "$file" ] || continue
    permitted="$ok"
    case "$file" in *_test.cc) permitted="$ok testing" ;; esac
    while IFS= read -r line; do
      number="${line%%:*}"
      included="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)\/.*/\1/p' <<<"${line#*:}")"
      [ -n "$included" ] || continue
      if ! grep -qw -- "$included" <<<"$permitted"; then
        echo "src/$layer/$(basename "$file"):$number: $layer includes $included"
        broken=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file")
  done
done
[ "$broken" = 0 ] && echo "check_layers.sh: every include keeps to the layers"
exit "$broken"
