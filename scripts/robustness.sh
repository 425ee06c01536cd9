#!/usr/bin/env bash
# Checks beyond the plain test run: clang's warnings on every file of the
# plain build (syntax only, as errors), the whole suite and one classification of
# the sample under AddressSanitizer and UndefinedBehaviorSanitizer
# (build-asan/), the threaded tests and a threaded classification under
# ThreadSanitizer (build-tsan/), a short fuzz run of every target
# (build-fuzz/), and valgrind memcheck of the executable on its reading paths.
# Usage: scripts/robustness.sh [PLAIN_BUILD]   (default build/, for clang and valgrind)
# BRELO_FUZZ_SECONDS (default 30) sets the fuzz time per target;
# BRELO_VALGRIND_FULL=1 forces, =0 skips, the valgrind run of the full sample
# (by default it runs when a plain run of the sample takes under 2 s).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
plain=${1:-$root/build}
asan=${BRELO_ASAN_BUILD:-$root/build-asan}
tsan=${BRELO_TSAN_BUILD:-$root/build-tsan}
source "$root/scripts/require_programs.sh"
require_programs valgrind clang++
jobs=$(nproc)
# "== NAME" opens a section; the next one, and the end, say how long it took.
sectionName="" sectionStart=$SECONDS
section() {
  [ -z "$sectionName" ] || echo "-- $sectionName: $((SECONDS - sectionStart)) s"
  sectionName=$1 sectionStart=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# -O1 with line tables compiles in a third of the time of -O2 -g and still
# names file and line in every report; the benchmarks are never run here.
sanitized=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" -DBRELO_BENCHMARKS=OFF)

# A second compiler's warnings, as errors, for the cost of parsing alone.
section "clang warnings (the plain build's files, syntax only)"
"$root/scripts/clang_warnings.py" "$plain" "$jobs"

section "sanitizers: address, undefined (build-asan)"
cmake -S "$root" -B "$asan" "${sanitized[@]}" -DBRELO_SANITIZE=ON >/dev/null
cmake --build "$asan" -j"$jobs" >/dev/null
# Reports go to files, so that tests comparing standard error stay exact; a
# failed malloc must return null as it does in the plain build, and its
# warning is the only line allowed in those files.
mkdir "$work/reports"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:allocator_may_return_null=1:log_path=$work/reports/asan
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:log_path=$work/reports/ubsan
# The slow and cross-check labels (the whole network under every table, the
# memory plan's runs under every table, ONNX Runtime) add many minutes on two
# cores here, and so do the tests below that
# only repeat whole classifications (some 9 to 190 s each under the
# sanitizers; the profile's test runs five): the plain build runs them all,
# the sanitized classification below runs the whole network once, and
# ThreadSanitizer runs the classifiers on two threads. The bad-input rows
# kept run the network too, once each on a path of their own (a result
# written, an unwritable folder, a full device, an output that is not a
# number).
heavy='BreloClassify\.EveryImageGetsTheBitsOfBreloPrepAndBrelo|^run_profile$'
heavy+='|ClassifierTest\.(ARefusedInputLeavesTheNextCallRight|EveryCallGivesTheBitsOfAFreshRun|ClassifiersOnTwoThreadsAtOnce'
heavy+='|AnOutputThatIsNotANumberIsAnErrorAndTheNextCallIsRight)'
heavy+='|Rows/BadInput\.ExitStatusMessagesAndResult/(ReferenceSetting|ThreadSetting|ArithmeticSetting|MoreValues|CrLf'
heavy+='|OneValuePerLine|AllValuesOnOneLine|DenseOutIsADirectory|EveryValueAtMinusTheFloatLimit'
heavy+='|ValuesAlternatingAtTheFloatLimits)'
ctest --test-dir "$asan" --output-on-failure -j"$jobs" -LE "slow|crosscheck" -E "$heavy" ||
  { cat "$work"/reports/* 2>/dev/null; exit 1; }
mkdir "$work/asan"
status=0
(cd "$work/asan" && "$asan/model/brelo" "$asan/sample.txt" >stdout 2>stderr) || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/asan/stderr" ]; then
  echo "sanitized classification: status $status"; cat "$work/asan/stderr"; exit 1
fi
reports=$(cat "$work"/reports/* 2>/dev/null | grep -v '^==[0-9]*==WARNING: AddressSanitizer failed to allocate' || true)
if [ -n "$reports" ]; then
  echo "sanitizer reports:"; echo "$reports"; exit 1
fi
echo "sanitized classification of the sample: $(cat "$work/asan/dense.out"); no sanitizer report" \
  "($(cat "$work"/reports/* 2>/dev/null | wc -l) expected failed-allocation warnings)"

section "sanitizer: thread (build-tsan)"
# Only what runs threads: the pool's tests, the split operators, the network
# on several thread counts, classifiers on threads of their own, and the
# executables.
cmake -S "$root" -B "$tsan" "${sanitized[@]}" -DBRELO_TSAN=ON >/dev/null
cmake --build "$tsan" -j"$jobs" --target thread_pool_test threaded_operators_test network_fast_paths_test classifier_test \
  parameter_file_test brelo brelo-classify sample >/dev/null
mkdir "$work/tsan" "$work/tsan-reports"
tsanReports() { cat "$work"/tsan-reports/* 2>/dev/null || true; }
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:log_path=$work/tsan-reports/tsan
for test in tensor/thread_pool_test operators/threaded_operators_test; do
  "$tsan/tests/$test" >"$work/tsan/${test##*/}.log" 2>&1 || { cat "$work/tsan/${test##*/}.log"; tsanReports; exit 1; }
done
"$tsan/tests/model/network_fast_paths_test" --gtest_filter='NetworkThreads.*' >"$work/tsan/network.log" 2>&1 ||
  { cat "$work/tsan/network.log"; tsanReports; exit 1; }
"$tsan/tests/model/classifier_test" --gtest_filter='*TwoThreads*' >"$work/tsan/classifier.log" 2>&1 ||
  { cat "$work/tsan/classifier.log"; tsanReports; exit 1; }
"$tsan/tests/model/parameter_file_test" --gtest_filter='*TwoThreads*' >"$work/tsan/parameter_file.log" 2>&1 ||
  { cat "$work/tsan/parameter_file.log"; tsanReports; exit 1; }
# Two classifications at once sharing a pool of two threads.
example=$root/examples/hills.png
BRELO_THREADS=2 "$tsan/tools/classify/brelo-classify" -j 2 "$example" "$example" "$example" >"$work/tsan/classify.log" 2>&1 ||
  { cat "$work/tsan/classify.log"; tsanReports; exit 1; }
status=0
(cd "$work/tsan" && BRELO_THREADS=4 "$tsan/model/brelo" "$tsan/sample.txt" >stdout 2>stderr) || status=$?
if [ "$status" -ne 0 ] || [ -s "$work/tsan/stderr" ]; then
  echo "classification under ThreadSanitizer: status $status"; cat "$work/tsan/stderr"; tsanReports; exit 1
fi
if [ -n "$(tsanReports)" ]; then
  echo "ThreadSanitizer reports:"; tsanReports; exit 1
fi
unset TSAN_OPTIONS
echo "thread pool, operator, network and classifier thread tests under ThreadSanitizer passed; brelo-classify -j 2" \
  "on a shared pool; classification of the sample on 4" \
  "threads: $(cat "$work/tsan/dense.out"); no report"

section "fuzzing (build-fuzz)"
"$root/scripts/fuzz.sh" all "${BRELO_FUZZ_SECONDS:-30}"

section "valgrind memcheck"
brelo=$plain/model/brelo
memcheck() {  # expected status, then the arguments
  local expected=$1 status=0
  shift
  (cd "$work/vg" && valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
     --errors-for-leak-kinds=definite,indirect --track-origins=yes "$brelo" "$@" >/dev/null 2>"$work/vg.err") ||
    status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "memcheck brelo $*: status $status, expected $expected"; cat "$work/vg.err"; exit 1
  fi
  echo "memcheck brelo ${*:-(no argument)}: status $status, no error, nothing lost"
}
mkdir "$work/vg"
printf '0.5 0.25\n1 x 2\n' >"$work/vg/short.txt"
head -c 1800000 "$plain/sample.txt" | head -n -1 >"$work/vg/cut.txt"
memcheck 1
memcheck 2 missing.txt
memcheck 2 short.txt
memcheck 2 cut.txt
full=${BRELO_VALGRIND_FULL:-auto}
if [ "$full" = auto ]; then
  start=$(date +%s%N)
  (cd "$work/vg" && "$brelo" "$plain/sample.txt" >/dev/null)
  elapsed=$((($(date +%s%N) - start) / 1000000))
  full=0
  [ "$elapsed" -lt 2000 ] && full=1
  echo "a plain classification takes $elapsed ms: full run under valgrind $([ $full = 1 ] && echo yes || echo skipped)"
fi
if [ "$full" = 1 ]; then
  memcheck 0 "$plain/sample.txt"
fi
section ""
