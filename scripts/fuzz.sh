#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang in build-fuzz/ and runs each one
# for SECONDS (default 300), one after another, from its committed seeds and
# what earlier runs found (kept in build-fuzz/fuzz/corpus/<harness>/).
# A crashing or hanging input is written to build-fuzz/fuzz/fuzz-artifacts/;
# the script then fails and names it.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-300}"
case "$seconds" in ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;; esac
command -v clang++ >/dev/null || { echo "clang++ is missing: apt-get install clang" >&2; exit 2; }

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
      -DTOLVAR_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target tolvar_fuzzers

# harness:max_len, as fuzz/CMakeLists.txt gives them to the CTest runs.
harnesses=(key_decoder:4096 session:525 file_readers:8192 audit:16384)
out=build-fuzz/fuzz
failed=()
for entry in "${harnesses[@]}"; do
  name="${entry%%:*}"
  max_len="${entry##*:}"
  mkdir -p "$out/corpus/$name" "$out/fuzz-artifacts"
  dictionary=()
  [ -f "fuzz/$name.dict" ] && dictionary=(-dict="fuzz/$name.dict")
  echo "== $name: $seconds s"
  if ! "$out/fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=10 \
        -print_final_stats=1 "${dictionary[@]}" -artifact_prefix="$out/fuzz-artifacts/$name-" \
        "$out/corpus/$name" "fuzz/corpus/$name" 2>"$out/$name.log"; then
    failed+=("$name")
  fi
  grep -E '^stat::number_of_executed_units|^stat::new_units_added' "$out/$name.log" || true
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]} (logs in $out/<harness>.log, inputs in $out/fuzz-artifacts/)" >&2
  exit 1
fi
