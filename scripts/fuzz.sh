#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and fuzzes them.
# Usage: scripts/fuzz.sh [TARGET|all] [SECONDS] [libFuzzer options...]
#   TARGET: tensor_reader, driver_input or image_conversion (default all, run side by side)
#   SECONDS: per target (default 600); e.g. scripts/fuzz.sh tensor_reader 3600 -jobs=4
# The corpus grows in build-fuzz/corpus/TARGET (seeded from fuzz/corpus/TARGET);
# a failing input is written to build-fuzz/artifacts/ and replayed with
#   build-fuzz/fuzz/TARGET_fuzzer FILE
# With -jobs, each job logs to build-fuzz/jobs/TARGET/fuzz-N.log.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BRELO_FUZZ_BUILD:-$root/build-fuzz}
which=${1:-all}
seconds=${2:-600}
shift $(($# > 2 ? 2 : $#))
targets=(tensor_reader driver_input image_conversion)
[ "$which" = all ] || targets=("$which")

source "$root/scripts/require_programs.sh"
require_programs clang clang++
require_files "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a)"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBRELO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/%/_fuzzer}" >/dev/null

mkdir -p "$build/artifacts"
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  # -jobs writes fuzz-N.log into the working folder: one folder per target,
  # or the targets' jobs write into each other's logs.
  rm -rf "$build/jobs/$target"
  mkdir -p "$build/jobs/$target"
  # Pictures need more room than text to reach their decoders' deeper parts,
  # and one that takes seconds is a failure, not a wait (the target fails one
  # of 2 s of CPU itself; the timeout catches one that never ends).
  maxLen=4096 timeout=1200
  [ "$target" = image_conversion ] && maxLen=16384 timeout=10
  (cd "$build/jobs/$target" &&
    exec "$build/fuzz/${target}_fuzzer" -max_total_time="$seconds" -max_len=$maxLen -timeout=$timeout \
      -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-" "$@" "$build/corpus/$target" "$root/fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1) &
  pids+=($!)
done
failed=0
shopt -s nullglob
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  # The -jobs parent repeats each finished job's log in its own.
  logs=("$build/jobs/$target"/fuzz-*.log)
  [ ${#logs[@]} -gt 0 ] || logs=("$build/$target.log")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${logs[@]}" | awk '{n += $1} END {print n + 0}')
  cov=$(grep -aho 'cov: [0-9]* ft: [0-9]*' "${logs[@]}" | sort -t' ' -k2,2n -k4,4n | tail -1)
  if [ $status -eq 0 ]; then
    echo "fuzz $target: $execs executions in ${seconds} s, $cov, corpus $(ls "$build/corpus/$target" | wc -l) files, no failure"
  else
    failed=1
    echo "fuzz $target: FAILED (logs ${logs[*]})"
    for log in "${logs[@]}"; do grep -av '^INFO\|^#' "$log" | tail -40; done
  fi
done
exit $failed
