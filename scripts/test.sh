#!/usr/bin/env bash
# Builds everything and runs every test: unit, screen, multi-process and the
# end-to-end runs of the door in tmux.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
