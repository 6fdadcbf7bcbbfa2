#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every check: the layer
# rule and every test (unit, screen, multi-process and the end-to-end runs of
# the door in tmux), then the lint (when clang-format and clang-tidy are
# installed). Extra arguments go to ctest.
#
# The lint's findings fail the run only with TOLVAR_STRICT_LINT=1, until the
# tree has been formatted once.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
. scripts/build_dir.sh
tolvar_fresh_if_moved build "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVAR_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
if ! scripts/lint.sh build >build/lint.log 2>&1; then
  echo "test.sh: the lint found problems, see build/lint.log ($(grep -cE '(warning|error):' build/lint.log) diagnostics)"
  [ "${TOLVAR_STRICT_LINT:-0}" = 1 ] && exit 1
fi
grep '^lint.sh:' build/lint.log || true
