#!/usr/bin/env bash
# scripts/check_packages.sh on this build: it passes with the lists as they
# are, and fails, naming the package, when one line it needs is gone, from
# either list: what configuring needs, what only the compiler reads
# (libstb-dev's header) and what cpack runs (dpkg-dev, file).
# Usage: check_packages_test.sh SOURCE BUILD WORK
set -uo pipefail
source=$1 build=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
failures=0 removed=0
check() {  # LIST LINE: removes LINE from LIST (none: nothing), runs the check
  local list=$1 line=$2 status
  cp "$source"/scripts/packages-build.txt "$source"/scripts/packages-test.txt "$work"/
  [ "$line" = none ] || { sed -i "/^$line\$/d" "$work/$list"; removed=$((removed + 1)); }
  BRELO_PACKAGE_LISTS=$work "$source/scripts/check_packages.sh" "$build" >"$work/out" 2>&1
  status=$?
  if [ "$line" = none ]; then
    [ $status -eq 0 ] || { echo "FAIL: the lists as they are: status $status"; cat "$work/out"; failures=$((failures + 1)); }
  elif [ $status -eq 0 ] || ! grep -q "^Error: package $line is used" "$work/out"; then
    echo "FAIL: without $line in $list: status $status"; cat "$work/out"; failures=$((failures + 1))
  fi
}
# list                line
check packages-build.txt none
check packages-build.txt libeigen3-dev
check packages-build.txt cmake
check packages-build.txt libgif-dev  # libjpeg62-turbo-dev comes with libtiff-dev
check packages-build.txt dpkg-dev
check packages-build.txt file
check packages-test.txt  libgtest-dev
check packages-test.txt  git
check packages-test.txt  valgrind
check packages-test.txt  python3-onnx
check packages-test.txt  libclang-rt-14-dev
check packages-test.txt  libstb-dev
check packages-test.txt  pybind11-dev
check packages-test.txt  python3-pytest
[ $failures -eq 0 ] && echo "check_packages: passes as listed, fails naming each of $removed removed lines"
exit $((failures > 0))
