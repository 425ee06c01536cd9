#!/usr/bin/env bash
# The build on 64-bit Arm: a cross build with Debian's g++-aarch64-linux-gnu
# in build-arm64/, run under qemu-user. The thread pool, operator, kernel and
# network-graph tests and the embedded parameters' tests run there, the
# network's 172 node outputs against the plain loops under every kernel table
# (the neon level's among them) in both arithmetics, and on several thread
# counts; then one classification of the sample, whose output must be the
# plain build's byte for byte, with the neon kernels named in its profile.
# Usage: scripts/cross_arm64.sh [PLAIN_BUILD]   (default build/)
# The plain build gives the parameter blob to embed (the stand-in generator
# takes a minute under qemu) and the reference classification.
# Left out under qemu: the network runs of NetworkRun and RunStorage (some
# 100 s of CPU each; the classification runs the whole network once) and the
# storage test of the network's fast paths (two runs of one table, no
# kernel compared), the scan of every parameter for six decimals (the blob
# is the plain build's), and Transpose's death tests, which start the test
# program again and so need qemu registered with binfmt_misc.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
plain=${1:-$root/build}
cross=${BRELO_ARM64_BUILD:-$root/build-arm64}
toolchain=$root/cmake/aarch64_linux_gnu.cmake
source "$root/scripts/require_programs.sh"
require_programs aarch64-linux-gnu-g++ qemu-aarch64 ninja
require_files /usr/src/googletest/CMakeLists.txt
jobs=$(nproc)
tests=(conv_test conv_followers_test maxpool_test batchnorm_test elementwise_ops_test matmul_softmax_test
       shape_ops_test broadcast_test thread_pool_test threaded_operators_test kernels_test kernels_elementwise_test
       windowed_operator_test network_graph_test embedded_parameters_test kernel_setting_test)
filter='-*TransposeDeathTest.*:EmbeddedParameters.EveryFloatIsASixDecimalNumber'
# The network's runs, the longest (minutes each under qemu), one process
# each: by log name, the tests of network_fast_paths_test it runs.
network=("network_oracles NetworkFastPaths.EveryNodeOutputMatchesThePlainLoops" "network_threads NetworkThreads.*")

echo "== arm64 cross build (build-arm64), tests under qemu"
# GoogleTest from Debian's sources, built once with the cross compiler.
gtest=$cross/googletest
if [ ! -f "$gtest/install/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -G Ninja -S /usr/src/googletest -B "$gtest/build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest/install" >/dev/null
  cmake --build "$gtest/build" -j"$jobs" >/dev/null
  cmake --install "$gtest/build" >/dev/null
fi
cmake -G Ninja -S "$root" -B "$cross/brelo" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DEigen3_DIR=/usr/share/eigen3/cmake -DGTest_DIR="$gtest/install/lib/cmake/GTest" \
  -DBRELO_PARAMS="$plain/model/parameters.bin" -DBRELO_PREP=OFF -DBRELO_ONNX=OFF >/dev/null
cmake --build "$cross/brelo" -j"$jobs" --target "${tests[@]}" network_fast_paths_test brelo sample >/dev/null
# The sample is made by the arm64 build's own tool, under qemu.
cmp "$cross/brelo/sample.txt" "$plain/sample.txt"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
runTest() {  # log name, test program, gtest filter; the log and, if it fails, a mark in $work
  (cd "$work" && qemu-aarch64 "$2" --gtest_filter="$3" >"$work/$1.log" 2>&1) || touch "$work/$1.failed"
}
export -f runTest
export work
program() { find "$cross/brelo/tests" -name "$1" -type f; }
# The network's runs first, so that the short tests fill the other CPUs.
{
  for run in "${network[@]}"; do
    read -r name runs <<<"$run"
    echo "$name $(program network_fast_paths_test) $runs"
  done
  for test in "${tests[@]}"; do
    echo "$test $(program "$test") $filter"
  done
} | xargs -P "$jobs" -L 1 bash -c 'runTest "$1" "$2" "$3"' run
passed=0
failed=0
for test in "${network[@]%% *}" "${tests[@]}"; do
  log=$work/$test.log
  if [ ! -f "$log" ] || [ -f "$work/$test.failed" ]; then
    [ -f "$log" ] && cat "$log"
    echo "arm64 $test: failed"
    failed=$((failed + 1))
    continue
  fi
  count=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\.$/\1/p' "$log")
  echo "arm64 $test: ${count:-0} passed"
  passed=$((passed + ${count:-0}))
done

# One classification of the sample on two threads: the bits of the plain
# build's single-threaded run on x86, by the neon kernels, as its profile says.
mkdir "$work/x86" "$work/arm64"
(cd "$work/x86" && "$plain/model/brelo" "$plain/sample.txt" >stdout 2>stderr)
status=0
(cd "$work/arm64" && BRELO_THREADS=2 BRELO_PROFILE=profile.json qemu-aarch64 "$cross/brelo/model/brelo" \
  "$plain/sample.txt" >stdout 2>stderr) || status=$?
if [ "$status" -eq 0 ] && cmp -s "$work/x86/dense.out" "$work/arm64/dense.out" &&
   cmp -s "$work/x86/stdout" "$work/arm64/stdout" && [ ! -s "$work/arm64/stderr" ] &&
   grep -q '"name":"kernels".*"isa":"neon"' "$work/arm64/profile.json"; then
  echo "arm64 classification of the sample: $(cat "$work/arm64/dense.out"), the x86 bits, neon kernels"
  passed=$((passed + 1))
else
  echo "arm64 classification of the sample: status $status, dense.out $(cat "$work/arm64/dense.out" 2>/dev/null)," \
    "x86 $(cat "$work/x86/dense.out"), kernels $(grep -o '"name":"kernels"[^}]*' "$work/arm64/profile.json" 2>/dev/null)"
  cat "$work/arm64/stderr"
  failed=$((failed + 1))
fi
echo "arm64: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
