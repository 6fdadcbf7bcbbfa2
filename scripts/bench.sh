#!/usr/bin/env bash
# Builds the benchmarks in a Release tree of their own (build-bench/ at the top
# of the repository), runs every bench/*_bench program with --table, and
# prints one Markdown table of all their figures, with the date, the core
# count and the CPU model above it. Each figure line a benchmark prints is
#   FIGURE<TAB>name<TAB>value<TAB>reference<TAB>reference value<TAB>unit
# and the ratio is value / reference value. Progress goes to stderr.
# node_load_bench runs twice, its host directory on the build tree's disk
# and on tmpfs (/dev/shm); session_bench runs again from a second tree,
# build-bench-static/, with the door linked statically (TOLVAR_STATIC); and
# with valgrind installed a short session's instructions are counted
# against the minimal program's.
#   scripts/bench.sh            (from any directory)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-bench"
static="$top/build-bench-static"
jobs=$(nproc)

cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake -S "$top" -B "$static" -DCMAKE_BUILD_TYPE=Release -DTOLVAR_STATIC=ON >/dev/null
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
  cmake --build "$static" -j "$jobs" --target session_bench >&2
fi

figures=$(mktemp)
output=$(mktemp)
trap 'rm -f "$figures" "$output"' EXIT
failed=()
silent=()
# run NAME [ENV=VALUE...] -- PROGRAM ARGS...
run() {
  local name=$1 status=0
  shift
  echo "bench.sh: running $name" >&2
  env "$@" >"$output" || status=$?
  if [ "$status" -ne 0 ]; then
    failed+=("$name (exit $status)")
  elif ! grep -a '^FIGURE	' "$output" >>"$figures"; then
    silent+=("$name")
  fi
}
for name in "${names[@]}"; do
  if [ "$name" = node_load_bench ]; then
    run "$name (disk)" TMPDIR="$build" "$build/$name" --table --label "build dir's disk"
    if [ -d /dev/shm ]; then
      run "$name (tmpfs)" TMPDIR=/dev/shm "$build/$name" --table --label tmpfs
    fi
  else
    run "$name" "$build/$name" --table
  fi
  if [ "$name" = session_bench ]; then
    run "$name (static)" "$static/$name" --table --label "TOLVAR_STATIC"
  fi
done

# Instructions of a short session (main screen, Quit) and of the minimal
# program, counted by callgrind: a figure the machine's load does not move.
if command -v valgrind >/dev/null && [ -x "$build/tolvar-fixture" ]; then
  echo "bench.sh: counting instructions" >&2
  host=$(mktemp -d)
  count() {
    local log="$host/log" status=0
    (cd "$host" && printf 'q\r' | LC_ALL=C valgrind --tool=callgrind \
      --callgrind-out-file=/dev/null "$@" >/dev/null 2>"$log") || status=$?
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$log"
    return "$status"
  }
  # Each painting of the short session alone: callgrind dumps its counts
  # when the renderer is asked to paint and when the bytes go out, so the
  # count between the two is the painting's. The first is the main screen
  # on a terminal that shows nothing, the last (at exit) one where nothing
  # changed.
  paintings() {
    (cd "$host" && printf 'q\r' | LC_ALL=C valgrind --tool=callgrind \
      --dump-before='tolvar::FrameRenderer::Paint(*&)' --dump-before='tolvar::OutputLine::Write*' \
      --callgrind-out-file="$host/paint.out" "$build/tolvar" bbs >/dev/null 2>/dev/null)
    local previous="" file trigger
    for file in $(printf '%s\n' "$host"/paint.out.* | sort -V); do
      trigger=$(grep -a '^desc: Trigger' "$file")
      case "$trigger" in
      *OutputLine*) [ "$previous" = paint ] && sed -n 's/^summary: //p' "$file" ;;
      esac
      case "$trigger" in *FrameRenderer*) previous=paint ;; *) previous=other ;; esac
    done
  }
  if "$build/tolvar-fixture" "$host/bbs" >/dev/null && door=$(count "$build/tolvar" bbs) &&
    minimal=$(count "$build/bench_minimal_program") && [ -n "$door" ] && [ -n "$minimal" ]; then
    printf 'FIGURE\tinstructions of a short session (callgrind)\t%s\tminimal C++ program\t%s\tinstructions\n' \
      "$door" "$minimal" >>"$figures"
    counts=$(paintings | tr '\n' ' ')
    read -r -a painted <<<"$counts"
    if [ ${#painted[@]} -ge 2 ]; then
      printf 'FIGURE\tinstructions of the first main screen painting (callgrind)\t%s\ttarget\t500000\tinstructions\n' \
        "${painted[0]}" >>"$figures"
      printf 'FIGURE\tinstructions of a painting where nothing changed (callgrind)\t%s\ttarget\t5000\tinstructions\n' \
        "${painted[${#painted[@]} - 1]}" >>"$figures"
    else
      failed+=("callgrind paintings")
    fi
  else
    failed+=("callgrind count")
  fi
  rm -rf "$host"
fi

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
