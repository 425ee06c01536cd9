#!/usr/bin/env bash
# Fails, naming each, when a Debian package the project uses is in neither
# scripts/packages-build.txt nor packages-test.txt, nor pulled in by a package
# they list. What the project uses is read off the machine, not kept by hand:
# the files the build recorded in its CMake cache (compilers, libraries,
# package configurations, the programs the tests run), the programs the
# scripts require (their require_programs lines) and the Python modules the
# project's Python imports, each mapped to its package by dpkg -S. Packages
# every Debian system has (Essential: yes) are left out.
# Two checks: packages-build.txt alone must bring what configuring brelo
# without tests needs (a throwaway configure, as scripts/setup.sh --brelo does
# it); both lists must bring everything else.
# Usage: scripts/check_packages.sh [BUILD]   (default build/, configured with its tests)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cache=$build/CMakeCache.txt
python=/usr/bin/python3
# BRELO_PACKAGE_LISTS: another folder holding the two lists (for its test).
lists=${BRELO_PACKAGE_LISTS:-$root/scripts}
[ -f "$cache" ] || { echo "Error: $cache is missing: configure the build first (scripts/setup.sh)." >&2; exit 2; }

declare -A reason  # package -> the first thing found that needs it, for the check at hand
unowned=()  # "what (why)" for things no package owns

needed=()  # "PATH<tab>WHY", resolved in one dpkg query by ownersOfNeeded
needs() { needed+=("$1"$'\t'"$2"); }

# Fills reason from needed. A path counts as given and with symbolic links
# resolved; dpkg still records some files under /bin and /lib although they
# live in /usr.
ownersOfNeeded() {
  local entry path why candidate package found
  declare -A owner=()
  local candidates=()
  for entry in "${needed[@]}"; do
    path=${entry%%$'\t'*}
    candidates+=("$path" "${path#/usr}" "$(readlink -f "$path")")
    candidates+=("${candidates[-1]#/usr}")
  done
  while read -r line; do
    owner[${line#*: }]=$(echo "${line%%: *}" | sed -e 's/, /\n/g' -e 's/:[a-z0-9]*$//mg')
  done < <(dpkg-query -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion ')
  for entry in "${needed[@]}"; do
    path=${entry%%$'\t'*} why=${entry#*$'\t'} found=""
    for candidate in "$path" "${path#/usr}" "$(readlink -f "$path")" "$(readlink -f "$path" | sed 's|^/usr||')"; do
      found=${owner[$candidate]:-}
      [ -z "$found" ] || break
    done
    [ -n "$found" ] || { unowned+=("$path ($why)"); continue; }
    for package in $found; do
      [ -n "${reason[$package]:-}" ] || reason[$package]="$why: $path"
    done
  done
  needed=()
}

# A cache: every recorded file, and the configuration files of the packages
# found by their *_DIR. Directories such as /usr/include name no package.
cacheNeeds() {  # CACHE BUILD_DIR
  local key value name config
  while IFS='=' read -r key value; do
    name=${key%%:*}
    [[ "$value" == /* ]] || continue
    case "$value" in "$root" | "$root"/* | "$2" | "$2"/*) continue ;; esac
    if [ -f "$value" ]; then
      needs "$value" "$name"
    elif [ -d "$value" ] && [[ "$name" == *_DIR ]]; then
      for config in "$value"/*onfig.cmake; do
        [ -f "$config" ] && needs "$config" "$name"
      done
    fi
  done < <(grep -E '^[A-Za-z0-9_]+:(FILEPATH|PATH|INTERNAL)=' "$1")
}

# Reports each package in reason that LISTS... do not bring; clears reason.
status=0
essential=" $(dpkg-query -W -f='${Package} ${Essential}\n' | awk '$2 == "yes" { print $1 }' | tr '\n' ' ') "
checkAgainst() {
  ownersOfNeeded
  local listed brought package names=()
  listed=$(grep -hvE '^(#|$)' "$@")
  brought=" $(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $listed 2>/dev/null | grep -v '^ ' | tr -d '<>' | tr '\n' ' ') "
  for file in "$@"; do names+=("${file##*/}"); done
  for package in $(printf '%s\n' "${!reason[@]}" | sort); do
    [ -z "${BRELO_PACKAGES_VERBOSE:-}" ] || echo "  $package (${reason[$package]})"
    [[ "$brought" == *" $package "* || "$essential" == *" $package "* ]] && continue
    echo "Error: package $package is used but not brought by ${names[*]} (${reason[$package]})" >&2
    status=1
  done
  checked=$((checked + ${#reason[@]}))
  reason=()
}
checked=0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$root" -B "$work" -DBUILD_TESTING=OFF -DBRELO_BENCHMARKS=OFF >"$work.log" 2>&1 ||
  { echo "Error: configuring without tests failed:" >&2; tail -n 5 "$work.log" >&2; rm -f "$work.log"; exit 1; }
rm -f "$work.log"
cacheNeeds "$work/CMakeCache.txt" "$work"
checkAgainst "$lists"/packages-build.txt

cacheNeeds "$cache" "$build"

# What the scripts require: their require_programs and require_files lines,
# expanded as the scripts would expand them.
while IFS=$'\t' read -r kind what; do
  if [ "$kind" = program ]; then
    if path=$(command -v "$what"); then needs "$path" "a script runs $what"; else unowned+=("$what (a script runs it; not found)"); fi
  elif [ -f "$what" ]; then
    needs "$what" "a script reads it"
  else
    unowned+=("$what (a script reads it; not found)")
  fi
done < <(grep -hE '^ *require_(programs|files) ' "$root"/scripts/* "$root"/.ci/* | sort -u | while read -r line; do
  (
    require_programs() { printf 'program\t%s\n' "$@"; }
    require_files() { printf 'file\t%s\n' "$@"; }
    eval "$line"
  )
done)

# The Python modules the project's Python imports (read by its own parser),
# as Debian's python3 finds them; the project's own modules and those built
# into the interpreter name no file.
while IFS=$'\t' read -r module file; do
  if [ -z "$file" ]; then
    unowned+=("Python module $module (imported; not found by $python)")
  else
    needs "$file" "Python imports $module"
  fi
done < <(find "$root" \( -path "$root/.git" -o -path "$root/build*" -o -name node_modules \) -prune -o -name '*.py' -print0 |
  xargs -0 "$python" -c '
import ast, importlib.util, os, sys
own = {os.path.splitext(os.path.basename(path))[0] for path in sys.argv[1:]}
for path in sys.argv[1:]:
    for node in ast.walk(ast.parse(open(path).read(), path)):
        names = [a.name for a in node.names] if isinstance(node, ast.Import) else \
                [node.module] if isinstance(node, ast.ImportFrom) and node.module and not node.level else []
        for name in names:
            top = name.split(".")[0]
            if top in own:
                continue
            found = importlib.util.find_spec(top)
            origin = found.origin if found else ""
            if origin in ("built-in", "frozen"):
                continue
            print("%s\t%s" % (top, origin or ""))
' | sort -u)

checkAgainst "$lists"/packages-build.txt "$lists"/packages-test.txt
# Found, but from no package (a fresh machine would lack it), or not found at all.
for thing in "${unowned[@]}"; do
  case "$thing" in
    *"not found"*) echo "Error: ${thing}: its package cannot be told" >&2; status=1 ;;
    *) echo "Warn: ${thing} belongs to no Debian package" ;;
  esac
done
[ $status -ne 0 ] || echo "packages: the $checked packages that the build, the scripts and the Python use are brought by the lists"
exit $status
