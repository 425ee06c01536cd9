#!/usr/bin/env bash
# Sets up, builds and classifies the sample input; prints the three probabilities.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" --brelo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && "$root/build/model/brelo" "$root/build/sample.txt" && echo "probabilities: $(cat dense.out)")
