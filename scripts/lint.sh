#!/usr/bin/env bash
# Checks the format (clang-format) of src/, bench/ and fuzz/, and looks for
# bugs and needless copies (clang-tidy, with .clang-tidy's checks) in every
# one of their sources the build compiles. Each tool that is not installed is
# skipped with a note. Reformatting is left to the author: this only reports,
# and exits non-zero when either tool finds anything.
#
#   scripts/lint.sh [BUILD_DIR]   the build's compile_commands.json (default build)
#
# The fuzz harnesses are built only by a clang build of their own
# (-DTOLVAR_FUZZ=ON), so an ordinary build has no compile commands for them:
# they are then format-checked only.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cd "$root"
patterns=('src/*.cc' 'src/*.h' 'bench/*.cc' 'bench/*.h' 'fuzz/*.cc' 'fuzz/*.h')
mapfile -t sources < <(git ls-files "${patterns[@]}" 2>/dev/null ||
  find src bench fuzz -name '*.cc' -o -name '*.h')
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
  # Only the units this build compiles: clang-tidy needs their flags.
  compiled="$(sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$build/compile_commands.json")"
  units=()
  uncompiled=()
  for source in "${sources[@]}"; do
    [[ "$source" == *.cc ]] || continue
    if grep -qxF "$root/$source" <<<"$compiled"; then
      units+=("$source")
    else
      uncompiled+=("$source")
    fi
  done
  if [ "${#uncompiled[@]}" -gt 0 ]; then
    echo "lint.sh: clang-tidy skipped ${uncompiled[*]} (not compiled in $build)"
  fi
  # Warnings are errors here, as in the build; headers of bench/ as well.
  printf '%s\n' "${units[@]}" |
    xargs -r -P "$(nproc)" -n 1 clang-tidy -p "$build" --quiet --warnings-as-errors='*' \
      --header-filter='(src|bench)/.*' 2>/dev/null ||
    status=1
fi
exit "$status"
