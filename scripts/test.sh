#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh"
ctest --test-dir "$root/build" --output-on-failure -j"$(nproc)"
# Sanitizer build and its tests, short fuzz runs, valgrind memcheck.
"$root/scripts/robustness.sh" "$root/build"
