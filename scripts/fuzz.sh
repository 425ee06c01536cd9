#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and fuzzes them.
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS] [libFuzzer options...]
#   TARGET: tensor_reader or driver_input (default all, run side by side)
#   SECONDS: per target (default 600); e.g. scripts/fuzz.sh tensor_reader 3600 -jobs=4
# The corpus grows in build-fuzz/corpus/TARGET (seeded from fuzz/corpus/TARGET);
# a failing input is written to build-fuzz/artifacts/ and replayed with
#   build-fuzz/fuzz/TARGET_fuzzer FILE
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BRELO_FUZZ_BUILD:-$root/build-fuzz}
which=${1:-all}
seconds=${2:-600}
shift $(($# > 2 ? 2 : $#))
targets=(tensor_reader driver_input)
[ "$which" = all ] || targets=("$which")

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRELO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" "$@" "$build/corpus/$target" "$root/fuzz/corpus/$target" \
    >"$build/$target.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  if wait "${pids[$i]}"; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$target.log")
    echo "fuzz $target: $execs executions in ${seconds} s, corpus $(ls "$build/corpus/$target" | wc -l) files, no failure"
  else
    failed=1
    echo "fuzz $target: FAILED (log $build/$target.log)"
    grep -v '^INFO\|^#' "$build/$target.log" | tail -40
  fi
done
exit $failed
