#!/usr/bin/env bash
# Runs COMMAND (default scripts/classify-sample.sh) in a minimal Debian 12 root
# made by mmdebstrap from the package registry, on a fresh clone of this
# checkout's HEAD: what a new user's machine does, so that a missing install
# step fails here whatever this machine has. Needs root. The root is unmounted
# and removed afterwards, whatever happens.
# Usage: scripts/fresh_root.sh [COMMAND]   (BRELO_FRESH_CPUS=0,1 pins it, e.g. to two CPUs)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
command=${1:-scripts/classify-sample.sh}
source "$root/scripts/require_programs.sh"
require_programs mmdebstrap git chroot mount umount
fail() { echo "Error: fresh root: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "making a root needs root privileges"

base=$(mktemp -d "${TMPDIR:-/tmp}/brelo-fresh-root.XXXXXX")
fresh=$base/root
mounted=()
cleanup() {
  local at
  for at in "${mounted[@]}"; do umount -R "$at" 2>/dev/null || umount -lR "$at" 2>/dev/null || true; done
  # Only remove the root once nothing of the host is mounted inside it.
  if ! grep -q " $fresh/" /proc/mounts; then rm -rf "$base"; else echo "Warn: fresh root: $fresh still has mounts; left in place"; fi
}
trap cleanup EXIT

echo "== fresh root: mmdebstrap --variant=apt bookworm"
mirror=http://deb.debian.org/debian
mmdebstrap --variant=apt bookworm "$fresh" "deb $mirror bookworm main" "deb $mirror bookworm-updates main" \
  "deb $mirror-security bookworm-security main" </dev/null >"$base/mmdebstrap.log" 2>&1 ||
  fail "mmdebstrap could not make the root: $(tail -n 2 "$base/mmdebstrap.log" | tr '\n' ' ')"
# This network's name servers and the certificate authorities of its own
# (a TLS proxy, say): what a machine set up on this network would have.
cp /etc/resolv.conf "$fresh/etc/resolv.conf"
mkdir -p "$fresh/usr/local/share/ca-certificates"
cp -r /usr/local/share/ca-certificates/. "$fresh/usr/local/share/ca-certificates/" 2>/dev/null || true
# Where any user can reach it: some tests run the programs as nobody.
mkdir -p "$fresh/work"
git clone -q "$root" "$fresh/work/project" || fail "cannot clone $root into the root"
git -C "$fresh/work/project" checkout -q "$(git -C "$root" rev-parse HEAD)"
for fs in proc sys dev; do
  mount --rbind "/$fs" "$fresh/$fs" || fail "cannot mount /$fs in the root"
  mounted+=("$fresh/$fs")
  mount --make-rslave "$fresh/$fs"
done

echo "== fresh root: $command"
pin=()
[ -z "${BRELO_FRESH_CPUS:-}" ] || pin=(taskset -c "$BRELO_FRESH_CPUS")
start=$(date +%s)
status=0
# The log outlives the root.
log=${TMPDIR:-/tmp}/brelo-fresh-root-$(git -C "$root" rev-parse --short HEAD).log
# Nothing of this shell's environment goes in.
"${pin[@]}" env -i HOME=/root TERM=dumb LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  chroot "$fresh" /bin/bash -c "cd /work/project && $command" >"$log" 2>&1 || status=$?
elapsed=$(($(date +%s) - start))
if [ "$status" -ne 0 ]; then
  tail -n 60 "$log"
  fail "'$command' exited with status $status after $elapsed s (whole log: $log)"
fi
tail -n 5 "$log"
echo "fresh root: '$command' passed in $elapsed s"
