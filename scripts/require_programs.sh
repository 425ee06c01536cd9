# Sourced by the scripts: require_programs NAME... and require_files PATH...
# stop with one line naming what is missing. scripts/check_packages.sh reads
# these lines to learn what the scripts run.
require_programs() {
  local program missing=()
  for program in "$@"; do
    command -v "$program" >/dev/null || missing+=("$program")
  done
  [ ${#missing[@]} -eq 0 ] || missingRequirement "${missing[@]}"
}

require_files() {
  local file missing=()
  for file in "$@"; do
    [ -f "$file" ] || missing+=("$file")
  done
  [ ${#missing[@]} -eq 0 ] || missingRequirement "${missing[@]}"
}

missingRequirement() {
  echo "Error: ${0##*/} needs $*, not found: scripts/setup.sh installs what the tests need." >&2
  exit 1
}
