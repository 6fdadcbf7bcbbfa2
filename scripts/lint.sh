#!/usr/bin/env bash
# Checks the format (clang-format) and looks for bugs and needless copies
# (clang-tidy, with .clang-tidy's checks) in src/. Each tool that is not
# installed is skipped with a note. Reformatting is left to the author:
# this only reports.
#
#   scripts/lint.sh [BUILD_DIR]   the build's compile_commands.json (default build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
mapfile -t sources < <(git ls-files 'src/*.cc' 'src/*.h' 2>/dev/null || find src -name '*.cc' -o -name '*.h')
status=0

if command -v clang-format >/dev/null; then
  clang-format --dry-run --Werror "${sources[@]}" || status=1
else
  echo "lint.sh: clang-format not installed, format check skipped (apt-get install clang-format)"
fi

if ! command -v clang-tidy >/dev/null; then
  echo "lint.sh: clang-tidy not installed, skipped (apt-get install clang-tidy)"
elif [ ! -f "$build/compile_commands.json" ]; then
  echo "lint.sh: no $build/compile_commands.json, clang-tidy skipped (configure the build first)"
else
  mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cc$')
  # Warnings are errors here, as in the build.
  printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -n 8 clang-tidy -p "$build" --quiet --warnings-as-errors='*' 2>/dev/null ||
    status=1
fi
exit "$status"
