#!/usr/bin/env bash
# Formats the project's C++ sources and headers (the public headers have no
# extension) with .clang-format and clang-format 14.
# Usage: scripts/format.sh           rewrites them in place
#        scripts/format.sh --check   changes nothing: lists each file it would change with the number of its
#                                    lines that would change, and fails if there is any
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
format=${CLANG_FORMAT:-clang-format-14}
mapfile -t files < <( (git ls-files '*.cpp' '*.h'; git ls-files include | grep -v '\.') | sort -u)
if [ "${1:-}" != --check ]; then
  "$format" -i --style=file "${files[@]}"
  exit 0
fi
total=0
for file in "${files[@]}"; do
  lines=$("$format" --style=file "$file" | diff --unchanged-line-format= --old-line-format='%L' --new-line-format= "$file" - |
          wc -l || true)
  if [ "$lines" -gt 0 ]; then
    echo "$file: $lines"
    total=$((total + lines))
  fi
done
echo "$total lines would change"
[ "$total" -eq 0 ]
