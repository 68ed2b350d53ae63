#!/usr/bin/env bash
# Side by side, with wall time and peak memory (/usr/bin/time -v):
#   the app's fingerprint of a 256 MiB file   vs  openssl dgst -sha256
#   GameShell upload of a new 256 MiB save    vs  openssl dgst -sha256 followed by cp
# Usage: bench/upload/compare.sh [BUILD_DIR]   (default build/release; size via SIZE_MIB)
set -euo pipefail
build=$(realpath "${1:-build/release}")
size_mib=${SIZE_MIB:-256}
work=$(mktemp -d "${TMPDIR:-/tmp}/gameshell-upload-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/saves" "$work/copy"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/saves/save.dat"
head -c 65536 /dev/urandom >"$work/saves/save.png"
save="$work/saves/save.dat"

# Runs "$@" under /usr/bin/time -v; prints NAME, seconds and peak resident MiB.
measure() {
  local name=$1
  shift
  /usr/bin/time -v -o "$work/time.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || {
    echo "$name failed:" >&2
    cat "$work/err.txt" >&2
    exit 1
  }
  local wall rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/time.txt")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/time.txt")
  awk -v n="$name" -v w="$wall" -v r="$rss" 'BEGIN { printf "%-44s %10s  %8.1f MiB\n", n, w, r / 1024 }'
}

echo "file: ${size_mib} MiB of random bytes; build: $build"
printf '%-44s %10s  %12s\n' "what" "wall" "peak RSS"
measure "sha256HexString (fingerprint_file)" "$build/bench/upload/fingerprint_file" "$save"
ours=$(cut -d' ' -f1 "$work/out.txt")
measure "openssl dgst -sha256" openssl dgst -sha256 -r "$save"
theirs=$(cut -d' ' -f1 "$work/out.txt")
[[ "$ours" == "$theirs" ]] || { echo "digests differ: $ours vs $theirs" >&2; exit 1; }

measure "GameShell upload (new save, SQLite store)" \
  env GAMESHELL_CLOUD_DIR="$work/cloud" GAMESHELL_CLOUD_ACCOUNT=bench \
  "$build/GameShell.app/GameShell" upload "$work/saves" save.dat save.png
grep -q "Upload completed successfully." "$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
measure "openssl dgst -sha256 + cp" \
  sh -c 'openssl dgst -sha256 -r "$1" >/dev/null && cp "$1" "$2"' sh "$save" "$work/copy/save.dat"
