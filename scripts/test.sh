#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every check: the layer
# rule and every test (unit, screen, multi-process and the end-to-end runs of
# the door in tmux), then the lint (when clang-format and clang-tidy are
# installed). Any finding of the lint fails the run, as a failing test does.
# --no-lint leaves the lint out, for a quick run of a few tests while working
# (CI always lints). Other arguments go to ctest:
#
#   scripts/test.sh [--no-lint] [CTEST-ARGUMENTS...]   e.g. --no-lint -L bank
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
lint_wanted=1
ctest_arguments=()
for argument in "$@"; do
  if [ "$argument" = --no-lint ]; then
    lint_wanted=0
  else
    ctest_arguments+=("$argument")
  fi
done
. scripts/build_dir.sh
tolvar_fresh_if_moved build "$root"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DTOLVAR_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "${ctest_arguments[@]}"
if [ "$lint_wanted" = 0 ]; then
  echo "test.sh: lint left out (--no-lint)"
  exit 0
fi
lint=0
scripts/lint.sh build >build/lint.log 2>&1 || lint=$?
# What the lint skipped (a tool not installed, units not compiled here).
grep '^lint.sh:' build/lint.log || true
if [ "$lint" != 0 ]; then
  echo "test.sh: the lint found problems, see build/lint.log ($(grep -cE '(warning|error):' build/lint.log) diagnostics)"
  exit 1
fi
