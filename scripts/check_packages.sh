#!/usr/bin/env bash
# Fails, naming each, when a Debian package the project uses is in neither
# scripts/packages-build.txt nor packages-test.txt, nor pulled in by a package
# they list. What the project uses is read off the machine, not kept by hand:
# the files the build recorded in its CMake cache (compilers, libraries,
# package configurations, the programs the tests and cpack run), the headers
# its compiler read (its depfiles), the programs the scripts require (their
# require_programs lines) and the Python modules the project's Python
# imports, each mapped to its package by dpkg -S. Packages every Debian
# system has (Essential: yes) are left out.
# Two checks: packages-build.txt alone must bring what a build without tests
# needs, configured as scripts/setup.sh --brelo does it, all of it built and
# packaged by cpack -G DEB (the README promises both after the first
# command); both lists must bring everything else.
# Usage: scripts/check_packages.sh [BUILD]   (default build/, configured with its tests and built)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build}
cache=$build/CMakeCache.txt
python=/usr/bin/python3
# BRELO_PACKAGE_LISTS: another folder holding the two lists (for its test).
lists=${BRELO_PACKAGE_LISTS:-$root/scripts}
[ -f "$cache" ] || { echo "Error: $cache is missing: configure the build first (scripts/setup.sh)." >&2; exit 2; }
build=$(cd "$build" && pwd)

declare -A reason  # package -> the first thing found that needs it, for the check at hand
unowned=()  # "what (why)" for things no package owns

needed=()  # "PATH<tab>WHY", resolved in one dpkg query by ownersOfNeeded
needs() { needed+=("$1"$'\t'"$2"); }

# Fills reason from needed. A path counts as given and with symbolic links
# resolved; dpkg still records some files under /bin and /lib although they
# live in /usr.
ownersOfNeeded() {
  local entry i candidate package found packages file
  declare -A owner=()
  local paths=() whys=() resolved=() candidates=()
  for entry in "${needed[@]}"; do
    paths+=("${entry%%$'\t'*}") whys+=("${entry#*$'\t'}")
  done
  [ ${#paths[@]} -gt 0 ] || return 0
  mapfile -t resolved < <(readlink -m -- "${paths[@]}")
  for i in "${!paths[@]}"; do
    candidates+=("${paths[i]}" "${paths[i]#/usr}" "${resolved[i]}" "${resolved[i]#/usr}")
  done
  # "a:amd64, b: PATH" -> "a b<tab>PATH"
  while IFS=$'\t' read -r packages file; do
    owner[$file]=$packages
  done < <(dpkg-query -S "${candidates[@]}" 2>/dev/null | grep -v '^diversion ' |
    sed -E -e 's/^([^/]*): /\1\t/' -e 's/:[a-z0-9]+(,|\t)/\1/g' -e 's/, / /g')
  for i in "${!paths[@]}"; do
    found=""
    for candidate in "${paths[i]}" "${paths[i]#/usr}" "${resolved[i]}" "${resolved[i]#/usr}"; do
      found=${owner[$candidate]:-}
      [ -z "$found" ] || break
    done
    [ -n "$found" ] || { unowned+=("${paths[i]} (${whys[i]})"); continue; }
    for package in $found; do
      [ -n "${reason[$package]:-}" ] || reason[$package]="${whys[i]}: ${paths[i]}"
    done
  done
  needed=()
}

# The headers a build's compiler read outside the project: the depfiles of
# the objects its compile_commands.json names (a target dropped since leaves
# its depfiles behind). Makefiles keep them, ninja takes them in, and what
# all leaves out has none.
compiledNeeds() {  # BUILD_DIR WHY
  local header depfile depfiles=() missing=0
  while read -r depfile; do
    if [ -f "$depfile" ]; then depfiles+=("$depfile"); else missing=$((missing + 1)); fi
  done < <(awk '/"directory":/ { split($0, field, "\""); dir = field[4] }
      /"command":/ && match($0, / -o [^ ]+ /) { print dir "/" substr($0, RSTART + 4, RLENGTH - 5) ".d" }' \
      "$1/compile_commands.json")
  if [ ${#depfiles[@]} -eq 0 ]; then
    [ $missing -eq 0 ] || echo "Warn: no object of $1 has a depfile (not built, or not a Makefiles build): its headers are not counted"
    return 0
  fi
  while read -r header; do
    needs "$header" "$2"
  done < <(cat "${depfiles[@]}" | tr -s ' \\\n' '\n' | awk -v source="$root/" -v built="$1/" \
    '/^\// && !/:$/ && index($0, source) != 1 && index($0, built) != 1' | sort -u)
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

# The packages of the headers the project includes only behind
# __has_include: used where present, and a build goes without them.
optionalPackages() {
  find "$root" \( -path "$root/.git" -o -path "$root/build*" \) -prune -o \( -name '*.h' -o -name '*.cpp' \) -print0 |
    xargs -0 cat | { grep -oE '__has_include\(<[^>]+>\)' || true; } | sed -E 's|.*<(.*)>.*|*/include/\1|' |
    sort -u | { xargs -r dpkg-query -S 2>/dev/null || true; } | { grep -v '^diversion ' || true; } |
    sed -e 's/: .*//' -e 's/, /\n/g' -e 's/:[a-z0-9]*$//mg' | sort -u | tr '\n' ' '
}

# Reports each package in reason that LISTS... do not bring, but those in
# optional; clears reason.
optional=""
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
    [[ "$brought" == *" $package "* || "$essential" == *" $package "* || " $optional " == *" $package "* ]] && continue
    echo "Error: package $package is used but not brought by ${names[*]} (${reason[$package]})" >&2
    status=1
  done
  checked=$((checked + ${#reason[@]}))
  reason=()
}
checked=0

# The build without tests lives in BUILD, so that a later check rebuilds only
# what changed; one check at a time builds it.
brelo_only=$build/packages-build-only
mkdir -p "$brelo_only"
exec 9>"$brelo_only.lock"
flock 9
log=$brelo_only/check.log
succeeds() {  # WHAT COMMAND...: fails the check, with the first errors, when COMMAND does
  local what=$1
  shift
  "$@" >"$log" 2>&1 && return
  echo "Error: $what failed (whole log: $log):" >&2
  { grep -m 5 -E 'error:|Error' "$log" || tail -n 5 "$log"; } >&2
  exit 1
}
# The packages and cpack's staging are about 900 MB, and only their making
# is checked.
packageDebs() (cd "$brelo_only" && cpack -G DEB && rm -rf _CPack_Packages ./*.deb)
# Packaging takes seconds (it compresses the parameters three times over):
# again only when what it packages changed since it last succeeded.
packaged=$brelo_only/packaged.stamp
packagesStale() {
  [ ! -f "$packaged" ] || [ -n "$(find "$brelo_only" \( -name CMakeFiles -o -name _CPack_Packages \) -prune -o \
    -type f -newer "$packaged" \( -name '*.a' -o -name cmake_install.cmake -o -name 'CPack*Config.cmake' \
    -o -perm -u+x \) -print -quit)" ]
}
# The Python module is built where pybind11 is found, which the build list
# does not bring: this build goes without it, as the first command's would.
succeeds "configuring without tests" cmake -G "Unix Makefiles" -S "$root" -B "$brelo_only" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_TESTING=OFF -DBRELO_BENCHMARKS=OFF -DBRELO_PYTHON_MODULE=OFF
succeeds "building all without tests" cmake --build "$brelo_only" -j"$(nproc)"
if packagesStale; then
  succeeds "cpack -G DEB without tests" packageDebs
  touch "$packaged"
fi
cacheNeeds "$brelo_only/CMakeCache.txt" "$brelo_only"
compiledNeeds "$brelo_only" "the build without tests compiles with it"
optional=$(optionalPackages)
checkAgainst "$lists"/packages-build.txt
optional=""

cacheNeeds "$cache" "$build"
compiledNeeds "$build" "the build compiles with it"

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
# Modules, and packages by their folders (python/brelo).
own = {os.path.basename(os.path.dirname(path)) if os.path.basename(path) == "__init__.py"
       else os.path.splitext(os.path.basename(path))[0] for path in sys.argv[1:]}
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
