#!/usr/bin/env bash
# Sets up, builds and runs every test, then the robustness checks and the arm64 cross build.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
# Every package the build, the scripts and the tests use must be listed.
"$root/scripts/check_packages.sh" "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
# Sanitizer build and its tests, short fuzz runs, valgrind memcheck.
"$root/scripts/robustness.sh" "$root/build"
# The portable build: an arm64 cross build, its tests under qemu-user
# (BRELO_ARM64=0 leaves it out).
[ "${BRELO_ARM64:-1}" = 0 ] || "$root/scripts/cross_arm64.sh" "$root/build"
