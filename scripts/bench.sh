#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own (build-bench/ at the top
# of the repository), runs every bench/*_bench program with --table, and
# prints one Markdown table of all their figures, with the date, the core
# count and the CPU model above it. Each figure line a benchmark prints is
#   FIGURE<TAB>name<TAB>value<TAB>reference<TAB>reference value<TAB>unit
# and the ratio is value / reference value. Progress goes to stderr.
#   scripts/bench.sh            (from any directory)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
jobs=$(nproc)

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
# Only the benchmarks the tree defines: one that needs Google Benchmark is
# left out of it when that library is missing.
defined=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \([^ ]*\).*/\1/p')
names=()
for source in "$top"/bench/*_bench.cc; do
  [ -e "$source" ] || continue
  name=$(basename "$source" .cc)
  if grep -qx "$name" <<<"$defined"; then
    names+=("$name")
  else
    echo "bench.sh: $name is not built here (Google Benchmark missing?)" >&2
  fi
done
if [ ${#names[@]} -gt 0 ]; then
  cmake --build "$build" -j "$jobs" --target "${names[@]}" >&2
fi

figures=$(mktemp)
output=$(mktemp)
trap 'rm -f "$figures" "$output"' EXIT
failed=()
silent=()
for name in "${names[@]}"; do
  echo "bench.sh: running $name" >&2
  status=0
  "$build/$name" --table >"$output" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
  elif ! grep -a '^FIGURE	' "$output" >>"$figures"; then
    silent+=("$name")
  fi
done

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)
echo "Date: $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "Cores (nproc): $(nproc)"
echo "CPU: ${cpu:-unknown}"
echo
echo "| Figure | Value | Reference | Reference value | Ratio | Unit |"
echo "|---|---:|---|---:|---:|---|"
awk -F '\t' '{
  ratio = ($5 + 0 != 0) ? sprintf("%.2f", $3 / $5) : "n/a"
  printf "| %s | %s | %s | %s | %s | %s |\n", $2, $3, $4, $5, ratio, $6
}' "$figures"
if [ ${#silent[@]} -gt 0 ]; then
  echo
  echo "No figures from: ${silent[*]}"
fi
if [ ${#failed[@]} -gt 0 ]; then
  echo
  echo "Failed: ${failed[*]}"
  exit 1
fi
