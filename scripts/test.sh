#!/usr/bin/env bash
# Sets up, builds and runs every test, then the robustness checks and the arm64 cross build.
# Each step ends with a line saying how long it took.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
step() {  # NAME COMMAND...
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "-- $name: $((SECONDS - start)) s"
}
step "set up and build" "$root/scripts/setup.sh"
# Every package the build, the scripts and the tests use must be listed.
step "package check" "$root/scripts/check_packages.sh" "$root/build"
step "tests" ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
# Sanitizer build and its tests, short fuzz runs, valgrind memcheck.
step "robustness checks" "$root/scripts/robustness.sh" "$root/build"
# The portable build: an arm64 cross build, its tests under qemu-user
# (BRELO_ARM64=0 leaves it out).
[ "${BRELO_ARM64:-1}" = 0 ] || step "arm64 cross build" "$root/scripts/cross_arm64.sh" "$root/build"
