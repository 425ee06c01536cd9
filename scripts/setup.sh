#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks (only what is missing), then
# configures and builds the project in build/.
# Usage: scripts/setup.sh [--brelo] [CMAKE_ARGS...]
#   --brelo   only what brelo needs: the packages of packages-build.txt, and
#             the programs brelo, brelo-prep and brelo-classify and the sample
#             (no tests, no benchmarks)
#   otherwise also packages-test.txt, and every target.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lists=("$root/scripts/packages-build.txt" "$root/scripts/packages-test.txt")
configure=(-DBUILD_TESTING=ON -DBRELO_BENCHMARKS=ON)
targets=()
if [ "${1:-}" = --brelo ]; then
  shift
  lists=("$root/scripts/packages-build.txt")
  configure=(-DBUILD_TESTING=OFF -DBRELO_BENCHMARKS=OFF)
  targets=(--target brelo brelo-prep brelo-classify sample)
fi

# A package counts as present when it is installed or an installed package
# provides it (NodeSource's nodejs provides npm, and conflicts with Debian's).
present=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' 2>/dev/null |
  awk '$1 == "ii" { $1 = ""; print }' | sed -e 's/([^)]*)//g' -e 's/,/ /g' | tr -s ' \n' '  ') "
missing=()
while read -r package; do
  case "$package" in '' | '#'*) continue ;; esac
  [[ "$present" == *" $package "* ]] || missing+=("$package")
done < <(cat "${lists[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release "${configure[@]}" "$@" >/dev/null
cmake --build "$root/build" -j"$(nproc)" "${targets[@]}"
